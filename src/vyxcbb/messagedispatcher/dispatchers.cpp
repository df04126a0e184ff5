#include "vyxcbb/messagedispatcher/dispatchers.h"

#include <algorithm>
#include <mutex>

#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace vyx {

namespace {
FastMessagePtr NewMessage(uint32_t type, uint32_t code, std::any data, const std::string& source) {
  FastMessagePtr m = AllocMessage();
  m->SetType(type);
  m->SetCode(code);
  m->SetData(std::move(data));
  m->SetSource(source);
  m->SetDstNodeID(0);
  m->SetSrcNodeID(0);
  return m;
}

HandleResult AnswerLifecycle(const MessagePtr& message) {
  if (message && message->GetType() == SystemMessage) return HandleResult();
  return ErrMessageTypeNotDefined;
}
}  // namespace

FastMessagePtr CommandDispatcherImpl::AllocCommand(uint32_t code, std::any data, const std::string& source) {
  return NewMessage(CommandMessage, code, std::move(data), source);
}

Error CommandDispatcherImpl::RegisterHandler(uint32_t code, const std::string& objectName) {
  if (objectName.empty()) return ErrObjectEmpty;
  std::unique_lock lock(mu_);
  if (handlers_.count(code)) return ErrCommandExists;
  handlers_[code] = objectName;
  return {};
}

Error CommandDispatcherImpl::UnregisterHandler(uint32_t code, const std::string& objectName) {
  if (objectName.empty()) return ErrObjectEmpty;
  std::unique_lock lock(mu_);
  auto it = handlers_.find(code);
  if (it == handlers_.end()) return ErrCommandNotExists;
  if (it->second != objectName) return ErrUnregisterNameNotMatch;
  handlers_.erase(it);
  return {};
}

HandleResult CommandDispatcherImpl::SendCommand(const FastMessagePtr& command, Timeout timeout) {
  if (!command) return ErrCommandMessageIsNil;
  if (command->GetType() != CommandMessage) return ErrCommandTypeInvalid;
  std::string target;
  {
    std::shared_lock lock(mu_);
    auto it = handlers_.find(command->GetCode());
    if (it == handlers_.end()) {
      return Error::Wrap(ErrCommandNotExists, fmt::format("{} : Code={}", ErrCommandNotExists, command->GetCode()));
    }
    target = it->second;
  }
  command->SetTargets({std::move(target)});
  return SendMessage(command, timeout);
}

HandleResult CommandDispatcherImpl::SendRemoteCommand(uint32_t nodeId, const FastMessagePtr& command, Timeout timeout) {
  if (!command) return ErrCommandMessageIsNil;
  if (command->GetType() != CommandMessage) return ErrCommandTypeInvalid;
  command->SetDstNodeID(nodeId);
  return GetObjectManager().SendRemoteMessage(command, timeout);
}

HandleResult CommandDispatcherImpl::HandleMessage(const MessagePtr& message) { return AnswerLifecycle(message); }

FastMessagePtr EventDispatcherImpl::AllocEvent(uint32_t code, std::any data, const std::string& source) {
  return NewMessage(EventMessage, code, std::move(data), source);
}

Error EventDispatcherImpl::RegisterHandler(uint32_t code, const std::string& objectName) {
  if (objectName.empty()) return ErrEventObjectEmpty;
  std::unique_lock lock(mu_);
  auto& list = subscribers_[code];
  if (std::find(list.begin(), list.end(), objectName) != list.end()) return ErrObjectExists;
  list.push_back(objectName);
  return {};
}

Error EventDispatcherImpl::UnregisterHandler(uint32_t code, const std::string& objectName) {
  if (objectName.empty()) return ErrEventObjectEmpty;
  std::unique_lock lock(mu_);
  auto it = subscribers_.find(code);
  if (it == subscribers_.end()) return ErrEventNotExists;
  auto pos = std::find(it->second.begin(), it->second.end(), objectName);
  if (pos == it->second.end()) return ErrObjectNotExists;
  it->second.erase(pos);
  return {};
}

Result<std::vector<std::string>> EventDispatcherImpl::Subscribers(const FastMessagePtr& event) {
  if (!event) return ErrEventMessageIsNil;
  if (event->GetType() != EventMessage) return ErrEventTypeInvalid;
  std::shared_lock lock(mu_);
  auto it = subscribers_.find(event->GetCode());
  if (it == subscribers_.end()) return std::vector<std::string>();
  return it->second;
}

// An event nobody subscribed to reaches nobody and is no failure; under the
// default policy subscribers' errors are not reported to the raiser.
Error EventDispatcherImpl::SendEvent(const FastMessagePtr& event, MessagePolicy policy) {
  auto subs = Subscribers(event);
  if (!subs.ok()) return subs.error();
  if (subs.value().empty()) return {};
  event->SetTargets(std::move(subs.value()));
  return MulticastLocalMessage(event, policy);
}

Error EventDispatcherImpl::PostEvent(const FastMessagePtr& event) {
  auto subs = Subscribers(event);
  if (!subs.ok()) return subs.error();
  if (subs.value().empty()) return {};
  event->SetTargets(std::move(subs.value()));
  return MulticastLocalMessageAsync(event);
}

Error EventDispatcherImpl::PostRemoteEvent(uint32_t nodeId, const FastMessagePtr& event) {
  if (!event) return ErrEventMessageIsNil;
  if (event->GetType() != EventMessage) return ErrEventTypeInvalid;
  event->SetDstNodeID(nodeId);
  return GetObjectManager().PostRemoteMessage(event);
}

HandleResult EventDispatcherImpl::HandleMessage(const MessagePtr& message) { return AnswerLifecycle(message); }

void RegisterMessageDispatcherPlugin() {
  PluginInfo p{"go.vyx.messagedispatcher",
               "1.0.0",
               {{kCommandDispatcherId, "1.0.0", MakeCreator<CommandDispatcherImpl>(), ""},
                {kEventDispatcherId, "1.0.0", MakeCreator<EventDispatcherImpl>(), ""}}};
  if (Error e = RegisterPlugin(p)) ReportRegisterPluginError(e);
}

}  // namespace vyx
