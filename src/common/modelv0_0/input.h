// The input answers of an older-protocol ("V1.0") device: test pattern and
// display mode, the status of one source, the input group of the screen.
#pragma once

#include <cstdint>

#include "common/json/json.h"

namespace pylora::modelv0_0::input {

// Display modes.
inline constexpr uint8_t Normal = 0, BlackScreen = 1, Freeze = 2;

struct Parameters {
  uint16_t Red = 0;
  uint16_t Green = 0;
  uint16_t Blue = 0;
  uint16_t Gray = 0;
  uint8_t GridWidth = 0;
  uint8_t MoveSpeed = 0;
  uint16_t GradientStretch = 0;
  uint8_t State = 0;
  bool operator==(const Parameters&) const = default;
  static constexpr auto JsonFields() {
    using P = Parameters;
    return json::Fields(json::Field("red", &P::Red), json::Field("green", &P::Green), json::Field("blue", &P::Blue),
                        json::Field("gray", &P::Gray), json::Field("gridWidth", &P::GridWidth),
                        json::Field("moveSpeed", &P::MoveSpeed), json::Field("gradientStretch", &P::GradientStretch),
                        json::Field("state", &P::State));
  }
};
PYLORA_JSON_CODEC(Parameters);

struct TxTestPattern {
  uint8_t Mode = 0;
  input::Parameters Parameters;
  bool operator==(const TxTestPattern&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("mode", &TxTestPattern::Mode),
                        json::Field("parameters", &TxTestPattern::Parameters));
  }
};
PYLORA_JSON_CODEC(TxTestPattern);

// The answer of "/api/v1/device/input/".
struct InputInfo {
  TxTestPattern TestPattern;
  uint8_t DisplayMode = Normal;
  bool operator==(const InputInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("testPattern", &InputInfo::TestPattern),
                        json::Field("displayMode", &InputInfo::DisplayMode));
  }
};
PYLORA_JSON_CODEC(InputInfo);

// The answer of "/api/v1/device/input/<id>/status".
struct SourceStatusInfo {
  uint8_t SourceStatus = 0;
  bool operator==(const SourceStatusInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("sourceStatus", &SourceStatusInfo::SourceStatus));
  }
};
PYLORA_JSON_CODEC(SourceStatusInfo);

// The answer of "/api/v1/device/screen/input".
struct InputGroupInfo {
  uint8_t GroupId = 0;
  bool operator==(const InputGroupInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("groupId", &InputGroupInfo::GroupId)); }
};
PYLORA_JSON_CODEC(InputGroupInfo);

}  // namespace pylora::modelv0_0::input
