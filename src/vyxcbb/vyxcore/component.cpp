#include "vyxcbb/vyxcore/component.h"

#include <mutex>
#include <vector>

#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/core.h"

namespace vyx {

HandleResult Component::HandleMessage(const MessagePtr& message) {
  if (!message) return ErrVYXMessageNullPtr;
  switch (message->GetType()) {
    case SystemMessage:
      return OnSystemMessage(message);
    case CommandMessage:
      return Lookup(tablesMu_, commands_, message->GetCode(), message, ErrCommandCodeNotDefined);
    case EventMessage:
      return Lookup(tablesMu_, events_, message->GetCode(), message, ErrMessageTypeNotDefined);
    default:
      return ErrMessageTypeNotDefined;
  }
}

HandleResult Component::Lookup(std::shared_mutex& mu, const std::map<uint32_t, Handler>& table,
                               uint32_t code, const MessagePtr& message, const Error& unknown) {
  Handler handler;
  {
    std::shared_lock lock(mu);
    auto it = table.find(code);
    if (it == table.end()) return unknown;
    handler = it->second;  // called outside the lock: handlers re-enter their object
  }
  return handler(message);
}

Error Component::OnSystemMessage(const MessagePtr& message) {
  switch (message->GetCode()) {
    case SystemObjectInit: {
      const std::string* parm = message->DataAs<std::string>();
      return OnObjectInit(parm ? *parm : std::string());
    }
    case SystemReady:
      if (Error e = PrepareIdentity()) return e;
      return OnReady();
    case SystemRun:
      return OnRun();
    case SystemShutdown:
      OnShutdown();
      return {};
    default:
      return {};
  }
}

Error Component::OnObjectInit(const std::string&) { return {}; }

Error Component::PrepareIdentity(std::string_view loggerFailure) {
  Result<std::string> name = GetObjectName(this);
  if (!name.ok()) return Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
  objectName_ = name.value();
  Result<LoggerPtr> logger = GetLoggerManager().GetLogger(componentId_, objectName_);
  if (!logger.ok()) return Error::Wrap(logger.error(), fmt::format("{}, err: {}", loggerFailure, logger.error()));
  logger_ = logger.value();
  return {};
}

LoggerPtr Component::Log() const { return logger_ ? logger_ : DefaultLogger(); }

void Component::AddCommandHandler(uint32_t code, Handler handler) {
  std::unique_lock lock(tablesMu_);
  commands_[code] = std::move(handler);
}

void Component::AddEventHandler(uint32_t code, Handler handler) {
  std::unique_lock lock(tablesMu_);
  events_[code] = std::move(handler);
}

Error Component::RegisterHandlers(CommandDispatcher* commands, EventDispatcher* events) {
  std::vector<uint32_t> commandCodes, eventCodes;
  {
    std::shared_lock lock(tablesMu_);
    for (const auto& [code, h] : commands_) commandCodes.push_back(code);
    for (const auto& [code, h] : events_) eventCodes.push_back(code);
  }
  if (commands != nullptr) {
    for (uint32_t code : commandCodes) {
      if (Error e = commands->RegisterHandler(code, objectName_)) {
        return Error::Wrap(e, fmt::format("command registerHandler failed, err: {}", e));
      }
    }
  }
  if (events != nullptr) {
    for (uint32_t code : eventCodes) {
      if (Error e = events->RegisterHandler(code, objectName_)) {
        return Error::Wrap(e, fmt::format("event registerHandler failed, err: {}", e));
      }
    }
  }
  return {};
}

}  // namespace vyx
