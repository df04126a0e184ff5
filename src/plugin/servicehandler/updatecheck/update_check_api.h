// What the device handlers ask the update check (object
// "servicehandler.updatecheck"): whether a device's firmware is the newest.
#pragma once

#include <cstdint>
#include <string>

#include "common/model/device_hw.h"
#include "tandrel/common/device.h"

namespace pylora {

inline constexpr const char* kUpdateCheckObject = "servicehandler.updatecheck";

class IUpdateCheck {
 public:
  virtual ~IUpdateCheck() = default;
  // The state of a device against the stored upgrade descriptions; waits
  // while a fetch of the descriptions is under way.
  virtual model::UpdateState GetDeviceUpdateState(uint16_t modelId, const std::string& hwVersion,
                                                  tandrel::device::EDeviceWorkMode workMode) = 0;
};

}  // namespace pylora
