// Objects, components, plug-ins and the two registries of the framework core.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/message.h"

namespace vyx {

// Base of everything the framework creates. Interfaces are reached from it
// with std::dynamic_pointer_cast.
class Object {
 public:
  virtual ~Object() = default;
};
using ObjectPtr = std::shared_ptr<Object>;

// An object that can receive framework messages.
class IMessageHandler {
 public:
  virtual ~IMessageHandler() = default;
  virtual HandleResult HandleMessage(const MessagePtr& message) = 0;
};

using Creator = std::function<ObjectPtr()>;

// Component information record.
struct ComponentInfo {
  std::string id;
  std::string version;
  Creator creator;
  std::string catalog;  // only the object manager's record has one ("service")
};

// Plug-in record: a group of components.
struct PluginInfo {
  std::string id;
  std::string version;
  std::vector<ComponentInfo> components;
};

// What the component manager reports of what it holds.
struct ComponentSummary {
  std::string ID;
  std::string Version;
};
struct PluginSummary {
  std::string Path;
  std::string Version;
  std::string ID;
  std::vector<ComponentSummary> ComponentInfo;
};

class IComponentManager {
 public:
  virtual ~IComponentManager() = default;
  virtual ObjectPtr CreateObject(const std::string& componentId) = 0;
  virtual std::vector<std::string> GetComponentIDs() = 0;
  virtual Result<ComponentInfo> GetComponentInfo(const std::string& componentId) = 0;
  virtual std::vector<ComponentSummary> GetEmbeddedComponentInfos() = 0;
  virtual std::vector<PluginSummary> GetPluginInfos() = 0;
  virtual Error LoadPlugin(const std::string& path) = 0;
  virtual Error RegisterComponent(const ComponentInfo& info) = 0;
  virtual Error RegisterComponents(const std::vector<ComponentInfo>& infos) = 0;
  virtual Error RegisterPlugin(const PluginInfo& plugin) = 0;
};

class IObjectInfo {
 public:
  virtual ~IObjectInfo() = default;
  virtual const std::string& GetComponentID() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual ObjectPtr GetObject() const = 0;
};
using ObjectInfoPtr = std::shared_ptr<const IObjectInfo>;

using Timeout = std::chrono::nanoseconds;  // 0 = no limit

class IObjectManager {
 public:
  virtual ~IObjectManager() = default;
  virtual Error BroadcastLocalMessage(const MessagePtr& message, MessagePolicy policy, Timeout timeout) = 0;
  virtual Error BroadcastLocalMessageAsync(const MessagePtr& message) = 0;
  virtual Error BroadcastRemoteMessageAsync(const MessagePtr& message) = 0;
  virtual ObjectPtr FindObject(const std::string& name) = 0;
  virtual std::vector<ObjectPtr> FindObjectByInfo(const std::map<std::string, std::string>& info) = 0;
  virtual std::vector<std::string> FindObjectNameByComponentID(const std::string& componentId) = 0;
  virtual Result<std::vector<uint32_t>> GetGroupMembers(uint32_t groupId) = 0;
  virtual std::vector<ObjectInfoPtr> GetObjectInfo() = 0;
  virtual Result<std::string> GetObjectName(const Object* object) = 0;
  virtual Result<VYXSwitchState> GetSwitchState(VYXSwitch sw) = 0;
  virtual Error InitObjectInfo(const std::string& componentId, const ObjectPtr& object) = 0;
  virtual Error JoinGroup(uint32_t groupId) = 0;
  virtual Error LeaveGroup(uint32_t groupId) = 0;
  virtual Error MulticastLocalMessage(const MessagePtr& message, MessagePolicy policy, Timeout timeout) = 0;
  virtual Error MulticastLocalMessageAsync(const MessagePtr& message) = 0;
  virtual Error MulticastRemoteMessage(const MessagePtr& message, Timeout timeout) = 0;
  virtual Error MulticastRemoteMessageAsync(const MessagePtr& message) = 0;
  virtual Error PostMessage(const MessagePtr& message) = 0;
  virtual Error PostRemoteMessage(const MessagePtr& message) = 0;
  virtual Error RegisterObject(const std::string& name, const ObjectPtr& object) = 0;
  virtual HandleResult SendMessage(const MessagePtr& message, Timeout timeout) = 0;
  virtual HandleResult SendRemoteMessage(const MessagePtr& message, Timeout timeout) = 0;
  virtual Error Switch(VYXSwitch sw, VYXSwitchState state) = 0;
  virtual Error UnregisterObject(const Object* object) = 0;
};

// Remote delivery goes through a relayer object named by VYX_MESSAGE_RELAY.
class IMessageRelayer {
 public:
  virtual ~IMessageRelayer() = default;
  virtual Error BroadcastMessageAsync(const MessagePtr& message) = 0;
  virtual Result<std::vector<uint32_t>> GetGroupMembers(uint32_t groupId) = 0;
  virtual Error JoinGroup(uint32_t groupId) = 0;
  virtual Error LeaveGroup(uint32_t groupId) = 0;
  virtual Error MulticastMessageAsync(const MessagePtr& message) = 0;
  virtual Error PostMessage(const MessagePtr& message) = 0;
  virtual HandleResult SendMessage(const MessagePtr& message, Timeout timeout) = 0;
};

}  // namespace vyx
