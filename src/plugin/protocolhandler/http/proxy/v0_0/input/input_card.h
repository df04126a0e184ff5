// An older device's input sources as the one input card of the current
// model. No framework here.
#pragma once

#include <cstdint>
#include <vector>

#include "common/model/ports.h"
#include "tandrel/common/cards.h"

namespace pylora::proxy::v0_0 {

// Sources of this type sit on card 101; all others on card 0.
inline constexpr uint8_t kCard101SourceType = 224;
inline constexpr int64_t kCard101 = 101;

// One source with its status: the older record's values under the same
// keys, the group widened, the light values of the metadata; the HDR
// parameters and what the older record lacks stay zero or null.
tandrel::input::PortParaInfo ConvertInputSource(const model::PortParaInfo& port, uint8_t sourceStatus);

// The card: model 5141, the sources in order ([] when there are none).
tandrel::input::InputCard BuildInputCard(std::vector<tandrel::input::PortParaInfo> sources);

}  // namespace pylora::proxy::v0_0
