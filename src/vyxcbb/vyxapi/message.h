// Framework messages. A message is filled by its owner and is not changed once
// it has been sent: receivers get a const view.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace vyx {

// Message types.
inline constexpr uint32_t SystemMessage = 0xF0000000;
inline constexpr uint32_t CommandMessage = 0xF0000001;
inline constexpr uint32_t EventMessage = 0xF0000002;

// Lifecycle codes of a SystemMessage, in the order an object receives them.
inline constexpr uint32_t SystemObjectInit = 0xFFFF0002;
inline constexpr uint32_t SystemReady = 0xFFFF0000;
inline constexpr uint32_t SystemRun = 0xFFFF0001;
inline constexpr uint32_t SystemStop = 0xFFFFFFFE;
inline constexpr uint32_t SystemShutdown = 0xFFFFFFFF;

// Delivery policies (bit flags).
using MessagePolicy = int;
inline constexpr MessagePolicy DefaultMsgPolicy = 0;
inline constexpr MessagePolicy BreakOnError = 1;
inline constexpr MessagePolicy ReverseOrder = 2;
// Declared for completeness; delivery treats them like DefaultMsgPolicy.
inline constexpr MessagePolicy AttentionErrorMsg = 512;
inline constexpr MessagePolicy IgnoreErrorMsg = 1024;
inline constexpr MessagePolicy ReverseMsg = 2048;
inline constexpr MessagePolicy InOrderMsg = 4096;

// Object-manager switches.
using VYXSwitch = uint64_t;
inline constexpr VYXSwitch SwitchMessageRelayerDebug = 1;
inline constexpr VYXSwitch SwitchAll = ~VYXSwitch{0};
enum VYXSwitchState : int8_t { SwitchOff = 0, SwitchOn = 1 };

// Read view of a message.
class IMessage {
 public:
  virtual ~IMessage() = default;
  virtual uint32_t GetCode() const = 0;
  virtual const std::any& GetData() const = 0;
  virtual uint32_t GetDstNodeID() const = 0;
  virtual const std::string& GetSource() const = 0;
  virtual uint32_t GetSrcNodeID() const = 0;
  virtual const std::vector<std::string>& GetTargets() const = 0;
  virtual uint32_t GetType() const = 0;

  // The payload as T, or nullptr when it holds something else.
  template <class T>
  const T* DataAs() const {
    return std::any_cast<T>(&GetData());
  }
};

// Commands and events are messages seen through the same view.
using ICommand = IMessage;
using IEvent = IMessage;

// The one message record of the framework.
class FastMessage final : public IMessage {
 public:
  uint32_t GetCode() const override { return code_; }
  const std::any& GetData() const override { return data_; }
  uint32_t GetDstNodeID() const override { return dstNodeID_; }
  const std::string& GetSource() const override { return source_; }
  uint32_t GetSrcNodeID() const override { return srcNodeID_; }
  const std::vector<std::string>& GetTargets() const override { return targets_; }
  uint32_t GetType() const override { return type_; }
  uint64_t GetSendTime() const { return sendTime_; }
  uint64_t GetLiveTime() const { return liveTime_; }

  void SetCode(uint32_t code) { code_ = code; }
  void SetData(std::any data) { data_ = std::move(data); }
  void SetDstNodeID(uint32_t id) { dstNodeID_ = id; }
  void SetSource(std::string source) { source_ = std::move(source); }
  void SetSrcNodeID(uint32_t id) { srcNodeID_ = id; }
  void SetTargets(std::vector<std::string> targets) { targets_ = std::move(targets); }
  void SetType(uint32_t type) { type_ = type; }
  void SetSendTime(uint64_t t) { sendTime_ = t; }
  void SetLiveTime(uint64_t t) { liveTime_ = t; }

  // "dstID=[..]  srcID=[..] type=[..] code=[..] targets=[..] source=[..] data=[..]"
  std::string String() const;
  // Back to the state of a new message.
  void Reset();

 private:
  uint32_t dstNodeID_ = 0;
  std::vector<std::string> targets_;
  uint32_t type_ = 0;
  uint32_t code_ = 0;
  std::any data_;
  uint32_t srcNodeID_ = 0;
  std::string source_;
  uint64_t sendTime_ = 0;
  uint64_t liveTime_ = 0;
};

using MessagePtr = std::shared_ptr<const IMessage>;
using FastMessagePtr = std::shared_ptr<FastMessage>;

// A handler's answer: an optional reply message and an error; either may be
// absent, and a failing handler may still give a reply carrying its code.
using HandleResult = Result<MessagePtr>;

// Natural text form of a payload value, as "%v" prints it.
std::string FormatAny(const std::any& value);

}  // namespace vyx
