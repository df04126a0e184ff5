// The progress poll of an older device's firmware upgrade: once per
// interval it asks the device for its state and pushes each new state,
// until a final state or the whole limit. No framework here: the poll and
// the push are given.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "common/modelv0_0/device.h"
#include "tandrel/common/device.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::proxy::v0_0 {

struct UpgradeTimings {
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds limit{600000};
};

class UpgradeProgress {
 public:
  using Poll = std::function<vyx::Result<modelv0_0::device::UpgradeStatus>()>;
  // Sends one push; its failure is only logged.
  using Push = std::function<vyx::Error(const tandrel::device::UpgradeProcess&)>;

  UpgradeProgress(std::string deviceKey, UpgradeTimings timings, Poll poll, Push push, vyx::LoggerPtr log)
      : key_(std::move(deviceKey)),
        timings_(timings),
        poll_(std::move(poll)),
        push_(std::move(push)),
        log_(std::move(log)) {}

  // Polls until the device reports success (2), a failed download (4) or
  // failure (-1), or until the limit, which pushes (0, -1, "device
  // upgradeTimeoutTicker"). A repeated restart state (1) is pushed once.
  // Ticks that pass while a poll runs give one poll, not several. A stop
  // request ends it at once, without a push.
  void Run(std::stop_token stop);

 private:
  void Send(const modelv0_0::device::UpgradeStatus& status);

  std::string key_;
  UpgradeTimings timings_;
  Poll poll_;
  Push push_;
  vyx::LoggerPtr log_;
};

}  // namespace pylora::proxy::v0_0
