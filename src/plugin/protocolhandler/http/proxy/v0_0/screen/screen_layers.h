// How an older device's screen becomes the current screen description:
// working and layout modes from the cached device mode, the curtain's
// values on a single canvas, and the two layer sets. No framework here.
#pragma once

#include <cstdint>

#include "common/modelv0_0/screen.h"
#include "common/modelv0_0/screen_convert.h"
#include "tandrel/common/geometry.h"
#include "tandrel/common/screen.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::proxy::v0_0 {

// Layer ids of open curtain layers carry this bit.
inline constexpr uint64_t kOpenLayerIdBit = 65536;

// Working mode 0 for a sender, 1 otherwise; layout 1x1 for a sender, free
// for a video controller; any other device mode fails with "WorkMode not
// exist" and leaves the screen as it was.
vyx::Error ApplyScreenModes(const modelv0_0::ModeInfo& mode, tandrel::screen::Screen* screen);

// The curtain's size and frame rates on the screen's only canvas.
void ApplyCurtain(const modelv0_0::screen::Curtain& curtain, tandrel::screen::Screen* screen);

// An open curtain layer placed on the canvas at `canvasPosition`.
tandrel::screen::Layer ConvertOpenLayer(const modelv0_0::screen::Layer& layer, tandrel::Point canvasPosition);

// The two layer sets, in this order: working mode 0 (layout 1x1) holding
// only the default layer (id 1 at `defaultPosition`, the curtain's size,
// the input group as source), and working mode 1 (free layout) holding
// every open layer of the curtain, in its order, placed at
// `canvasPosition`; an empty list when none is open.
tandrel::List<tandrel::screen::LayersInWorkingMode> BuildLayerSets(const modelv0_0::screen::Curtain& curtain,
                                                                    tandrel::Point canvasPosition,
                                                                    tandrel::Point defaultPosition, uint16_t source);

}  // namespace pylora::proxy::v0_0
