// Preset renaming (command 105): the new name is checked on every listed
// screen of every listed device first, then the preset is renamed device by
// device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "tandrel/common/list.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxapi/message.h"

namespace pylora {

struct PresetDeviceInfo {
  std::string DeviceKey;
  tandrel::List<std::string> ScreenIDList;
  bool operator==(const PresetDeviceInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceKey", &PresetDeviceInfo::DeviceKey),
                        json::Field("screenIDList", &PresetDeviceInfo::ScreenIDList));
  }
};

// The data of command 105.
struct PresetNameInfo {
  std::vector<PresetDeviceInfo> Params;
  int16_t SequenceNumber = 0;
  std::string Name;
  bool operator==(const PresetNameInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("params", &PresetNameInfo::Params),
                        json::Field("sequenceNumber", &PresetNameInfo::SequenceNumber),
                        json::Field("name", &PresetNameInfo::Name));
  }
};

// Body of the name check sent to a device.
struct PresetCheckNameInfo {
  std::string ScreenID;
  int16_t SequenceNumber = 0;
  std::string Name;
  bool operator==(const PresetCheckNameInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenID", &PresetCheckNameInfo::ScreenID),
                        json::Field("sequenceNumber", &PresetCheckNameInfo::SequenceNumber),
                        json::Field("name", &PresetCheckNameInfo::Name));
  }
};

// Body of the rename sent to a device.
struct PresetInfo {
  tandrel::List<std::string> ScreenIDList;
  int16_t SequenceNumber = 0;
  std::string Name;
  bool operator==(const PresetInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenIDList", &PresetInfo::ScreenIDList),
                        json::Field("sequenceNumber", &PresetInfo::SequenceNumber),
                        json::Field("name", &PresetInfo::Name));
  }
};

namespace project {

struct PresetRenamer {
  std::chrono::nanoseconds timeout{0};
  // True when the key names a device of the device table; no request goes
  // to any other address.
  std::function<bool(const std::string& deviceKey)> isOnline;

  // The reply of command 105 (code, no data) and its error.
  vyx::HandleResult Run(const PresetNameInfo& info, vyx::ILogger& log) const;
};

}  // namespace project
}  // namespace pylora
