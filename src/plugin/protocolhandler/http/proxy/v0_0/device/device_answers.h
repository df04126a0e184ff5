// The answers the device handler builds for older-protocol devices from
// their older records: the output card with its supported canvas sizes,
// the device settings, the system versions. No framework here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/model/ports.h"
#include "common/modelv0_0/device.h"
#include "tandrel/common/cards.h"
#include "tandrel/common/device.h"
#include "tandrel/common/device_state.h"

namespace pylora::proxy::v0_0 {

// The one output card of an older device.
inline constexpr uint32_t kOlderCardModelId = 5141;

// The canvas sizes a model supports, each with the highest frame rate the
// curtain capacity allows: 60 x capacity / (width x height) in single
// precision, lowered to the largest table rate strictly below it (kept as
// computed when none is). An unknown model supports none.
std::vector<tandrel::device::CanvasSizeInfo> SupportedCanvasSizes(uint16_t modelId, float maxCurtainCapacity);

// The output card: network (type 0) and optical (type 1) ports in their
// order, both lists present even when empty; other types are left out.
// The canvas's size list is left unset.
tandrel::output::OutputCard BuildOutputCard(const std::vector<model::PortsPara>& ports);

// The settings answer: the older record's values and the display mode;
// every other field zero (the time switch included).
tandrel::device::DeviceVariableInfo BuildDeviceVariableInfo(const modelv0_0::device::DeviceVariableInfo& info,
                                                            uint8_t displayMode);

// The answer of "/api/v1/device/hw/versions".
using SystemVersionsAnswer = std::vector<std::map<std::string, std::vector<nlohmann::json>>>;

// The versions under "Controller and System" of the second object, element
// by element: a key present sets its field (to "" when not text), an absent
// one keeps what an earlier element set. `skipped` is told of every
// element that is not an object.
tandrel::device::ControlSystemInfo MergeSystemVersions(const SystemVersionsAnswer& answer,
                                                       const std::function<void()>& skipped);

}  // namespace pylora::proxy::v0_0
