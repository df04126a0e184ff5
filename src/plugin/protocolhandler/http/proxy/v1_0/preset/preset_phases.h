// The current-preset switch over many devices at once: the request record
// and the three phases (open the display effect, set the preset, close the
// effect with what opening gave), each on every device at once, each ended
// before the next. No framework here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "tandrel/common/list.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::proxy::v1_0 {

struct PostPreset {
  tandrel::List<std::string> DeviceList;
  int16_t SequenceNumber = 0;
  tandrel::List<std::string> ScreenIdList;
  bool operator==(const PostPreset&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceList", &PostPreset::DeviceList),
                        json::Field("sequenceNumber", &PostPreset::SequenceNumber),
                        json::Field("screenIdList", &PostPreset::ScreenIdList));
  }
};

inline constexpr std::string_view kOpenEffectPath = "/api/v1/preset/opendisplayeffect";
inline constexpr std::string_view kSetPresetPath = "/api/v1/preset/current/screens/update";
inline constexpr std::string_view kCloseEffectPath = "/api/v1/preset/closedisplayeffect";

struct PresetPhaseHooks {
  // POSTs a body to a device's path: the answer's data as JSON text, or the
  // failure. The body stays alive until it returns: one body serves every
  // device of a phase without a copy each.
  std::function<vyx::Result<std::string>(const std::string& deviceKey, std::string_view path, std::string_view body)>
      post;
  // Whether a key may be sent to (a device of the device table).
  std::function<bool(const std::string& deviceKey)> sendable;
  // Runs the tasks of one phase at once and returns when all have ended.
  std::function<void(std::vector<std::function<void()>> tasks)> runAll;
  // Log lines: error true for failures.
  std::function<void(bool error, const std::string& line)> log;
};

// Runs the three phases over `devices` (repeats included); the open and set
// bodies are `body`, a device's close body what its open answered. A device
// whose open failed gets no close. Failures are logged, never returned.
void RunPresetPhases(const std::vector<std::string>& devices, const std::string& body, const PresetPhaseHooks& hooks);

}  // namespace pylora::proxy::v1_0
