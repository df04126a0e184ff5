#include "vyxcbb/vyxcore/object_manager.h"

#include <algorithm>
#include <cstdlib>

#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxapi/inject.h"
#include "vyxcbb/vyxcore/core.h"

namespace vyx {

struct ObjectManager::Entry final : IObjectInfo {
  std::string name;
  std::string componentId;
  ObjectPtr object;
  IMessageHandler* handler = nullptr;  // kept alive by `object`

  const std::string& GetComponentID() const override { return componentId; }
  const std::string& GetName() const override { return name; }
  ObjectPtr GetObject() const override { return object; }
};

ObjectManager::ObjectManager() {
  list_.reserve(defaultHandlerListLen);
  deliveryTask_ = std::thread([this] { DeliveryLoop(); });
}

ObjectManager::~ObjectManager() {
  jobs_.Close();
  if (deliveryTask_.joinable()) deliveryTask_.join();
}

void ObjectManager::DeliveryLoop() {
  for (;;) {
    std::optional<Job> job;
    {
      std::lock_guard lock(overflowMu_);
      if (!overflow_.empty()) {
        job = std::move(overflow_.front());
        overflow_.pop_front();
      }
    }
    if (!job) job = jobs_.Pop();
    if (!job) break;
    try {
      (void)Deliver(*job->entry, job->message);
    } catch (const std::exception& e) {
      DefaultLogger()->Error("queued delivery to [{}] failed: {}", job->entry->name, e.what());
    } catch (...) {
      DefaultLogger()->Error("queued delivery to [{}] failed", job->entry->name);
    }
  }
}

HandleResult ObjectManager::Deliver(const Entry& entry, const MessagePtr& message) {
  if (entry.handler == nullptr) return ErrVYXMessageHandlerNotFound;
  return entry.handler->HandleMessage(message);
}

ObjectManager::EntryPtr ObjectManager::FindEntry(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

Error ObjectManager::DeliverAll(std::vector<EntryPtr> entries, const MessagePtr& message, MessagePolicy policy) {
  if (!message) return ErrVYXMessageNullPtr;
  if (policy & ReverseOrder) std::reverse(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    // A missing target fails in its place, so the receivers before it still
    // get the message; objects without a message entry take no part.
    if (entry == nullptr) {
      if (policy & BreakOnError) return ErrVYXTargetNotFound;
      continue;
    }
    if (entry->handler == nullptr) continue;
    HandleResult r = Deliver(*entry, message);
    if ((policy & BreakOnError) && !r.ok()) return r.error();
  }
  return {};
}

Error ObjectManager::Queue(std::vector<EntryPtr> entries, const MessagePtr& message) {
  if (!message) return ErrVYXMessageNullPtr;
  for (auto& entry : entries) {
    if (entry == nullptr || entry->handler == nullptr) continue;
    Job job{std::move(entry), message};
    if (std::this_thread::get_id() == deliveryTask_.get_id()) {
      if (!jobs_.TryPush(job)) {
        std::lock_guard lock(overflowMu_);
        overflow_.push_back(std::move(job));
      }
      continue;
    }
    if (!jobs_.Push(std::move(job))) return ErrVYXRunFailed;
  }
  return {};
}

Error ObjectManager::BroadcastLocalMessage(const MessagePtr& message, MessagePolicy policy, Timeout) {
  std::vector<EntryPtr> entries;
  {
    std::shared_lock lock(mu_);
    entries = list_;
  }
  return DeliverAll(std::move(entries), message, policy);
}

Error ObjectManager::BroadcastLocalMessageAsync(const MessagePtr& message) {
  std::vector<EntryPtr> entries;
  {
    std::shared_lock lock(mu_);
    entries = list_;
  }
  return Queue(std::move(entries), message);
}

Error ObjectManager::MulticastLocalMessage(const MessagePtr& message, MessagePolicy policy, Timeout) {
  if (!message) return ErrVYXMessageNullPtr;
  std::vector<EntryPtr> entries;
  for (const auto& name : message->GetTargets()) entries.push_back(FindEntry(name));
  return DeliverAll(std::move(entries), message, policy);
}

Error ObjectManager::MulticastLocalMessageAsync(const MessagePtr& message) {
  if (!message) return ErrVYXMessageNullPtr;
  std::vector<EntryPtr> entries;
  for (const auto& name : message->GetTargets()) entries.push_back(FindEntry(name));
  return Queue(std::move(entries), message);
}

Error ObjectManager::PostMessage(const MessagePtr& message) {
  if (!message) return ErrVYXMessageNullPtr;
  if (message->GetTargets().size() != 1) return ErrVYXTargetsMismatch;
  EntryPtr e = FindEntry(message->GetTargets().front());
  if (e == nullptr) return ErrVYXObjectNotFound;
  if (e->handler == nullptr) return ErrVYXMessageHandlerNotFound;
  return Queue({std::move(e)}, message);
}

HandleResult ObjectManager::SendMessage(const MessagePtr& message, Timeout) {
  if (!message) return ErrVYXMessageNullPtr;
  if (message->GetTargets().size() != 1) {
    DefaultLogger()->Error("{} : message Targets only one", ErrVYXTargetsMismatch);
    return ErrVYXTargetsMismatch;
  }
  if (message->GetDstNodeID() != 0) return ErrVYXDstIDMismatch;
  EntryPtr e = FindEntry(message->GetTargets().front());
  if (e == nullptr) return ErrVYXObjectNotFound;
  return Deliver(*e, message);
}

ObjectPtr ObjectManager::FindObject(const std::string& name) {
  EntryPtr e = FindEntry(name);
  return e ? e->object : nullptr;
}

std::vector<ObjectPtr> ObjectManager::FindObjectByInfo(const std::map<std::string, std::string>&) {
  return {};  // objects carry no searchable information in this system
}

std::vector<std::string> ObjectManager::FindObjectNameByComponentID(const std::string& componentId) {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  for (const auto& e : list_) {
    if (e->componentId == componentId && !e->name.empty()) names.push_back(e->name);
  }
  return names;
}

std::vector<ObjectInfoPtr> ObjectManager::GetObjectInfo() {
  std::shared_lock lock(mu_);
  return {list_.begin(), list_.end()};
}

Result<std::string> ObjectManager::GetObjectName(const Object* object) {
  if (object == nullptr) return ErrVYXParamNullPtr;
  std::shared_lock lock(mu_);
  auto it = byObject_.find(object);
  if (it == byObject_.end()) return ErrVYXObjectNotFound;
  return it->second->name;
}

Error ObjectManager::InitObjectInfo(const std::string& componentId, const ObjectPtr& object) {
  if (object == nullptr) return ErrVYXObjectNullPtr;
  std::unique_lock lock(mu_);
  if (auto it = byObject_.find(object.get()); it != byObject_.end()) {
    // A component that hands out one shared instance is made again: same object, same record.
    return it->second->componentId == componentId ? Error() : ErrVYXObjectAdyExist;
  }
  auto e = std::make_shared<Entry>();
  e->componentId = componentId;
  e->object = object;
  e->handler = dynamic_cast<IMessageHandler*>(object.get());
  byObject_[object.get()] = e;
  list_.push_back(std::move(e));
  return {};
}

Error ObjectManager::RegisterObject(const std::string& name, const ObjectPtr& object) {
  if (name.empty()) return ErrVYXParamInvalid;
  if (object == nullptr) return ErrVYXObjectNullPtr;
  std::unique_lock lock(mu_);
  if (auto n = byName_.find(name); n != byName_.end()) {
    return n->second->object == object ? Error() : ErrVYXObjectAdyExist;
  }
  // Entries are never changed once handed out: naming one replaces it.
  auto e = std::make_shared<Entry>();
  e->name = name;
  e->object = object;
  e->handler = dynamic_cast<IMessageHandler*>(object.get());
  auto it = byObject_.find(object.get());
  if (it != byObject_.end()) {
    if (!it->second->name.empty()) return ErrVYXObjectAdyExist;  // one name per object
    e->componentId = it->second->componentId;
    std::replace(list_.begin(), list_.end(), it->second, e);
    it->second = e;
  } else {
    byObject_[object.get()] = e;
    list_.push_back(e);
  }
  byName_[name] = e;
  return {};
}

Error ObjectManager::UnregisterObject(const Object* object) {
  if (object == nullptr) return ErrVYXObjectNullPtr;
  std::unique_lock lock(mu_);
  auto it = byObject_.find(object);
  if (it == byObject_.end()) return ErrVYXObjectNotFound;
  EntryPtr e = it->second;
  byObject_.erase(it);
  if (!e->name.empty()) {
    auto n = byName_.find(e->name);
    if (n != byName_.end() && n->second == e) byName_.erase(n);
  }
  list_.erase(std::remove(list_.begin(), list_.end(), e), list_.end());
  return {};
}

void ObjectManager::ResetForTests(const Object* keep) {
  std::vector<EntryPtr> dropped;
  {
    std::unique_lock lock(mu_);
    for (auto& e : list_) {
      if (e->object.get() != keep) dropped.push_back(e);
    }
    list_.erase(std::remove_if(list_.begin(), list_.end(), [&](const EntryPtr& e) { return e->object.get() != keep; }),
                list_.end());
    for (auto it = byName_.begin(); it != byName_.end();) {
      it = it->second->object.get() != keep ? byName_.erase(it) : std::next(it);
    }
    for (auto it = byObject_.begin(); it != byObject_.end();) {
      it = it->first != keep ? byObject_.erase(it) : std::next(it);
    }
    relayer_.reset();
  }
  for (auto& e : dropped) {
    if (auto* inj = dynamic_cast<Injectable*>(e->object.get())) inj->ResetInjections();
  }
}

// Remote delivery: the relayer named by VYX_MESSAGE_RELAY, cached unless the
// relayer-debug switch is on.
Result<std::shared_ptr<IMessageRelayer>> ObjectManager::Relayer() {
  Result<VYXSwitchState> state = GetSwitchState(SwitchMessageRelayerDebug);
  if (!state.ok()) {
    DefaultLogger()->Error("messagerelayer call GetSwitchState error {}", state.error());
    return state.error();
  }
  if (state.value() == SwitchOff) {
    std::shared_lock lock(mu_);
    if (relayer_) return relayer_;
  }
  std::string name = GetEnvController().Get("VYX_MESSAGE_RELAY");
  if (name.empty()) return ErrVYXInvalidEnv;
  ObjectPtr obj = FindObject(name);
  if (!obj) return ErrVYXMessageRelayerNotFound;
  auto relayer = std::dynamic_pointer_cast<IMessageRelayer>(obj);
  if (!relayer) return ErrVYXBadObjType;
  if (state.value() == SwitchOff) {
    std::unique_lock lock(mu_);
    relayer_ = relayer;
  }
  return relayer;
}

Error ObjectManager::BroadcastRemoteMessageAsync(const MessagePtr& message) {
  auto r = Relayer();
  return r.ok() ? r.value()->BroadcastMessageAsync(message) : r.error();
}
Result<std::vector<uint32_t>> ObjectManager::GetGroupMembers(uint32_t groupId) {
  auto r = Relayer();
  if (!r.ok()) return r.error();
  return r.value()->GetGroupMembers(groupId);
}
Error ObjectManager::JoinGroup(uint32_t groupId) {
  auto r = Relayer();
  return r.ok() ? r.value()->JoinGroup(groupId) : r.error();
}
Error ObjectManager::LeaveGroup(uint32_t groupId) {
  auto r = Relayer();
  return r.ok() ? r.value()->LeaveGroup(groupId) : r.error();
}
Error ObjectManager::MulticastRemoteMessage(const MessagePtr& message, Timeout) {
  auto r = Relayer();
  return r.ok() ? r.value()->MulticastMessageAsync(message) : r.error();
}
Error ObjectManager::MulticastRemoteMessageAsync(const MessagePtr& message) {
  auto r = Relayer();
  return r.ok() ? r.value()->MulticastMessageAsync(message) : r.error();
}
Error ObjectManager::PostRemoteMessage(const MessagePtr& message) {
  auto r = Relayer();
  return r.ok() ? r.value()->PostMessage(message) : r.error();
}
HandleResult ObjectManager::SendRemoteMessage(const MessagePtr& message, Timeout timeout) {
  auto r = Relayer();
  if (!r.ok()) return r.error();
  return r.value()->SendMessage(message, timeout);
}

Result<VYXSwitchState> ObjectManager::GetSwitchState(VYXSwitch sw) {
  if (sw == 0) return ErrSwitchInputParamInvalid;
  return (switches_.load() & sw) == sw ? SwitchOn : SwitchOff;
}

Error ObjectManager::Switch(VYXSwitch sw, VYXSwitchState state) {
  if (sw == 0 || (state != SwitchOn && state != SwitchOff)) return ErrSwitchInputParamInvalid;
  if (state == SwitchOn) {
    switches_.fetch_or(sw);
  } else {
    switches_.fetch_and(~sw);
  }
  return {};
}

}  // namespace vyx
