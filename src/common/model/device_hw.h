// What the server keeps about an older-protocol ("V1.0") device's hardware
// and group, and the hardware answers the server builds for such devices.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "tandrel/common/device.h"

namespace pylora::model {

// Whether a device's firmware is the newest one known.
enum UpdateState : uint8_t { Newest = 0, NotNewestCanUpdateDirectly = 1, NotNewestCannotUpdateDirectly = 2 };

// Model and curtain capacity, in memory only (its keys are the field names).
struct HwInfo {
  uint16_t ModelID = 0;
  float MaxCurtainCapacity = 0;
  bool operator==(const HwInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ModelID", &HwInfo::ModelID),
                        json::Field("MaxCurtainCapacity", &HwInfo::MaxCurtainCapacity));
  }
};
PYLORA_JSON_CODEC(HwInfo);

// The device group an older device's screen belongs to.
struct GroupInfo {
  std::string UUID;
  std::string Name;
  bool IsGroup = false;
  bool operator==(const GroupInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("uuid", &GroupInfo::UUID), json::Field("groupName", &GroupInfo::Name),
                        json::Field("isAllowSingleDev", &GroupInfo::IsGroup));
  }
};
PYLORA_JSON_CODEC(GroupInfo);

// The device information with the firmware's update state after its keys.
struct DeviceHwInfo : tandrel::device::DeviceInfo {
  model::UpdateState UpdateState = Newest;
  bool operator==(const DeviceHwInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::EmbedBase<tandrel::device::DeviceInfo>(),
                        json::Field("updateState", &DeviceHwInfo::UpdateState));
  }
};
PYLORA_JSON_CODEC(DeviceHwInfo);

struct Subcard {
  uint8_t ID = 0;
  uint8_t SlotID = 0;
  uint16_t ModelID = 0;
  std::string Version;
  bool operator==(const Subcard&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &Subcard::ID), json::Field("slotId", &Subcard::SlotID),
                        json::Field("modelId", &Subcard::ModelID), json::Field("version", &Subcard::Version));
  }
};
PYLORA_JSON_CODEC(Subcard);

}  // namespace pylora::model
