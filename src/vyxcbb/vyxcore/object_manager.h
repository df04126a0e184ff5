#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vyxcbb/vyxapi/object.h"
#include "vyxcbb/vyxcore/bounded_queue.h"

namespace vyx {

// Knows every created object, binds names to them and delivers messages.
class ObjectManager final : public Object, public IObjectManager {
 public:
  static constexpr size_t defaultJobChannelLen = 256;
  static constexpr size_t defaultHandlerListLen = 256;

  ObjectManager();
  ~ObjectManager() override;

  Error BroadcastLocalMessage(const MessagePtr& message, MessagePolicy policy, Timeout timeout) override;
  Error BroadcastLocalMessageAsync(const MessagePtr& message) override;
  Error BroadcastRemoteMessageAsync(const MessagePtr& message) override;
  ObjectPtr FindObject(const std::string& name) override;
  std::vector<ObjectPtr> FindObjectByInfo(const std::map<std::string, std::string>& info) override;
  std::vector<std::string> FindObjectNameByComponentID(const std::string& componentId) override;
  Result<std::vector<uint32_t>> GetGroupMembers(uint32_t groupId) override;
  std::vector<ObjectInfoPtr> GetObjectInfo() override;
  Result<std::string> GetObjectName(const Object* object) override;
  Result<VYXSwitchState> GetSwitchState(VYXSwitch sw) override;
  Error InitObjectInfo(const std::string& componentId, const ObjectPtr& object) override;
  Error JoinGroup(uint32_t groupId) override;
  Error LeaveGroup(uint32_t groupId) override;
  Error MulticastLocalMessage(const MessagePtr& message, MessagePolicy policy, Timeout timeout) override;
  Error MulticastLocalMessageAsync(const MessagePtr& message) override;
  Error MulticastRemoteMessage(const MessagePtr& message, Timeout timeout) override;
  Error MulticastRemoteMessageAsync(const MessagePtr& message) override;
  Error PostMessage(const MessagePtr& message) override;
  Error PostRemoteMessage(const MessagePtr& message) override;
  Error RegisterObject(const std::string& name, const ObjectPtr& object) override;
  HandleResult SendMessage(const MessagePtr& message, Timeout timeout) override;
  HandleResult SendRemoteMessage(const MessagePtr& message, Timeout timeout) override;
  Error Switch(VYXSwitch sw, VYXSwitchState state) override;
  Error UnregisterObject(const Object* object) override;

  // Forgets every object but `keep`, emptying injected fields first.
  void ResetForTests(const Object* keep);

 private:
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;
  struct Job {
    EntryPtr entry;
    MessagePtr message;
  };

  EntryPtr FindEntry(const std::string& name);
  static HandleResult Deliver(const Entry& entry, const MessagePtr& message);
  Error DeliverAll(std::vector<EntryPtr> entries, const MessagePtr& message, MessagePolicy policy);
  Error Queue(std::vector<EntryPtr> entries, const MessagePtr& message);
  Result<std::shared_ptr<IMessageRelayer>> Relayer();
  void DeliveryLoop();

  std::shared_mutex mu_;
  std::unordered_map<std::string, EntryPtr> byName_;
  std::vector<EntryPtr> list_;
  std::unordered_map<const Object*, EntryPtr> byObject_;
  std::shared_ptr<IMessageRelayer> relayer_;
  std::atomic<VYXSwitch> switches_{0};

  BoundedQueue<Job> jobs_{defaultJobChannelLen};
  // Jobs queued by the delivery task itself when the queue is full: it must
  // never wait for room that only it can make.
  std::mutex overflowMu_;
  std::deque<Job> overflow_;
  std::thread deliveryTask_;
};

}  // namespace vyx
