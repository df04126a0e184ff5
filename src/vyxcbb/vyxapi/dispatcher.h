// Command and event dispatchers: commands reach the one object registered for
// their code; events reach every subscriber of theirs.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "vyxcbb/vyxapi/message.h"
#include "vyxcbb/vyxapi/object.h"

namespace vyx {

class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  virtual FastMessagePtr AllocCommand(uint32_t code, std::any data, const std::string& source) = 0;
  virtual Error RegisterHandler(uint32_t code, const std::string& objectName) = 0;
  // Runs the handler on the caller's task and returns its reply and error.
  virtual HandleResult SendCommand(const FastMessagePtr& command, Timeout timeout = {}) = 0;
  virtual HandleResult SendRemoteCommand(uint32_t nodeId, const FastMessagePtr& command, Timeout timeout = {}) = 0;
  virtual Error UnregisterHandler(uint32_t code, const std::string& objectName) = 0;
};

class EventDispatcher {
 public:
  virtual ~EventDispatcher() = default;
  virtual FastMessagePtr AllocEvent(uint32_t code, std::any data, const std::string& source) = 0;
  // Delivers on the framework's delivery task; returns once queued.
  virtual Error PostEvent(const FastMessagePtr& event) = 0;
  virtual Error PostRemoteEvent(uint32_t nodeId, const FastMessagePtr& event) = 0;
  virtual Error RegisterHandler(uint32_t code, const std::string& objectName) = 0;
  // Delivers to every subscriber now, on the caller's task.
  virtual Error SendEvent(const FastMessagePtr& event, MessagePolicy policy = DefaultMsgPolicy) = 0;
  virtual Error UnregisterHandler(uint32_t code, const std::string& objectName) = 0;
};

// Environment variable names of the dispatchers' object names.
inline constexpr const char* VYX_COMMANDDISPATCHER_NAME = "VYX_COMMANDDISPATCHER_NAME";
inline constexpr const char* VYX_EVENTDISPATCHER_NAME = "VYX_EVENTDISPATCHER_NAME";

}  // namespace vyx
