#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxapi/object.h"

namespace vyx {

inline constexpr const char* kCommandDispatcherId = "go.vyx.commandDispatcher";
inline constexpr const char* kEventDispatcherId = "go.vyx.eventDispatcher";

// Errors of the command dispatcher.
inline const Error& ErrCommandExists = Error::Sentinel("command exists error");
inline const Error& ErrCommandNotExists = Error::Sentinel("command not exists error");
inline const Error& ErrCommandTypeInvalid = Error::Sentinel("command message type is error");
inline const Error& ErrCommandMessageIsNil = Error::Sentinel("command message is nil");
inline const Error& ErrObjectEmpty = Error::Sentinel("command objectName empty error");
inline const Error& ErrUnregisterNameNotMatch = Error::Sentinel("command objectName not match error");

// Errors of the event dispatcher.
inline const Error& ErrObjectNotExists = Error::Sentinel("object not exists error");
inline const Error& ErrObjectExists = Error::Sentinel("object exists error");
inline const Error& ErrEventNotExists = Error::Sentinel("event not exists error");
inline const Error& ErrEventTypeInvalid = Error::Sentinel("event message type invalid error");
inline const Error& ErrEventMessageIsNil = Error::Sentinel("event message nil");
inline const Error& ErrEventObjectEmpty = Error::Sentinel("command objectName empty");

class CommandDispatcherImpl final : public Object, public CommandDispatcher, public IMessageHandler {
 public:
  FastMessagePtr AllocCommand(uint32_t code, std::any data, const std::string& source) override;
  Error RegisterHandler(uint32_t code, const std::string& objectName) override;
  HandleResult SendCommand(const FastMessagePtr& command, Timeout timeout) override;
  HandleResult SendRemoteCommand(uint32_t nodeId, const FastMessagePtr& command, Timeout timeout) override;
  Error UnregisterHandler(uint32_t code, const std::string& objectName) override;
  HandleResult HandleMessage(const MessagePtr& message) override;

 private:
  std::shared_mutex mu_;
  std::map<uint32_t, std::string> handlers_;
};

class EventDispatcherImpl final : public Object, public EventDispatcher, public IMessageHandler {
 public:
  FastMessagePtr AllocEvent(uint32_t code, std::any data, const std::string& source) override;
  Error PostEvent(const FastMessagePtr& event) override;
  Error PostRemoteEvent(uint32_t nodeId, const FastMessagePtr& event) override;
  Error RegisterHandler(uint32_t code, const std::string& objectName) override;
  Error SendEvent(const FastMessagePtr& event, MessagePolicy policy) override;
  Error UnregisterHandler(uint32_t code, const std::string& objectName) override;
  HandleResult HandleMessage(const MessagePtr& message) override;

 private:
  Result<std::vector<std::string>> Subscribers(const FastMessagePtr& event);

  std::shared_mutex mu_;
  std::map<uint32_t, std::vector<std::string>> subscribers_;
};

void RegisterMessageDispatcherPlugin();

}  // namespace vyx
