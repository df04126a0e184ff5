// Base of every component: the message-handling convention (lifecycle step,
// command table, event table) and the identity a component learns when it
// gets ready (object name, logger).
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <map>

#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/inject.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxapi/object.h"

namespace vyx {

class Component : public Object, public IMessageHandler, public Injectable {
 public:
  using Handler = std::function<HandleResult(const MessagePtr&)>;

  explicit Component(std::string componentId) : componentId_(std::move(componentId)) {}

  HandleResult HandleMessage(const MessagePtr& message) override;

  const std::string& ComponentId() const { return componentId_; }
  // Set when the component gets ready.
  const std::string& ObjectName() const { return objectName_; }
  // The component's named logger once ready; the default logger before.
  LoggerPtr Log() const;

 protected:
  // The lifecycle step. The default follows the convention: object-init hands
  // the parameter to OnObjectInit; ready learns the name and logger, then
  // calls OnReady; run calls OnRun; shutdown calls OnShutdown.
  virtual Error OnSystemMessage(const MessagePtr& message);
  virtual Error OnObjectInit(const std::string& initParm);
  virtual Error OnReady() { return {}; }
  virtual Error OnRun() { return {}; }
  virtual void OnShutdown() {}

  // Learns the object name and takes the logger (group = component id).
  // Failures read "getObjectName failed, err: ..." and "<loggerFailure>, err: ...".
  Error PrepareIdentity(std::string_view loggerFailure = "getLogger failed");

  void AddCommandHandler(uint32_t code, Handler handler);
  void AddEventHandler(uint32_t code, Handler handler);
  // Registers every code of both tables under the own object name; a null
  // dispatcher skips its table. Errors read "command registerHandler failed,
  // err: ..." or "event registerHandler failed, err: ...".
  Error RegisterHandlers(CommandDispatcher* commands, EventDispatcher* events);

 private:
  static HandleResult Lookup(std::shared_mutex& mu, const std::map<uint32_t, Handler>& table, uint32_t code,
                             const MessagePtr& message, const Error& unknown);

  std::string componentId_;
  std::string objectName_;
  LoggerPtr logger_;
  mutable std::shared_mutex tablesMu_;
  std::map<uint32_t, Handler> commands_;
  std::map<uint32_t, Handler> events_;
};

// Makes a creator for a component type with a default constructor.
template <class T>
Creator MakeCreator() {
  return [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); };
}

}  // namespace vyx
