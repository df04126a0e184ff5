// The simulated devices of a test: each one started on its address, kept
// until the test stops them all or ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "support/devicesim/sim_device.h"

namespace testsupport {

class SimDevices {
 public:
  // A started device; a device that cannot start fails the test.
  devicesim::SimDevice& Start(devicesim::SimDevice::Options options) {
    auto device = std::make_unique<devicesim::SimDevice>(std::move(options));
    EXPECT_FALSE(device->Start()) << "no simulated device on " << device->Ip();
    devices_.push_back(std::move(device));
    return *devices_.back();
  }

  // A started device that answers discovery's reads as `identity` and
  // pings on its channel every `pingInterval`.
  devicesim::SimDevice& StartFindable(devicesim::SimDevice::Options options, const devicesim::Identity& identity,
                                      std::chrono::milliseconds pingInterval) {
    devicesim::SimDevice& device = Start(std::move(options));
    device.ServeDiscovery(identity);
    device.SetChannel({.pingInterval = pingInterval});
    return device;
  }

  // Stops every device and forgets them: their addresses are free again.
  void StopAll() {
    for (auto& device : devices_) device->Stop();
    devices_.clear();
  }

  size_t size() const { return devices_.size(); }
  devicesim::SimDevice& operator[](size_t i) { return *devices_[i]; }

 private:
  std::vector<std::unique_ptr<devicesim::SimDevice>> devices_;
};

}  // namespace testsupport
