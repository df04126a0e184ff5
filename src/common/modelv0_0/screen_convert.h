// The working settings of an older device's screen and the conversion of
// its screen into the current screen model.
#pragma once

#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/modelv0_0/screen.h"
#include "common/util/types_geometry.h"
#include "tandrel/common/device.h"
#include "tandrel/common/screen.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::modelv0_0 {

// The working settings of an older device's screen; in memory only (its
// JSON keys are the field names).
struct ModeInfo {
  std::string ScreenID;
  bool LowDelay = false;
  tandrel::device::EDeviceMode DeviceWorkMode = tandrel::device::InvalidDeviceMode;

  tandrel::screen::WorkingMode GetScreenWorkingMode() const;
  // FreeLayout with InvalidParam "WorkMode not exist" for a mode other than
  // sender or video controller.
  vyx::Result<tandrel::screen::LayoutMode> GetScreenLayoutMode() const;
  tandrel::screen::DelayMode GetScreenDelayMode() const;

  bool operator==(const ModeInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ScreenID", &ModeInfo::ScreenID), json::Field("LowDelay", &ModeInfo::LowDelay),
                        json::Field("DeviceWorkMode", &ModeInfo::DeviceWorkMode));
  }
};
PYLORA_JSON_CODEC(ModeInfo);

// What an older device stores in its screen's "expendInfo".
struct ExpendInfo {
  bool IsAllowSingleDev = false;
  types::Point ScenePos;
  bool operator==(const ExpendInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("isAllowSingleDev", &ExpendInfo::IsAllowSingleDev),
                        json::Field("scenePos", &ExpendInfo::ScenePos));
  }
};
PYLORA_JSON_CODEC(ExpendInfo);

struct ExpendPosition {
  bool IsAllowSingleDev = false;
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const ExpendPosition&) const = default;
};

// The screen's expansion settings; all zero when "expendInfo" is absent or
// not such a record.
ExpendPosition ParseScreenExpendInfo(const screen::Screen& screen);

// One canvas per sub-screen, holding only its rectangle size, cabinets and
// cabinet groups. A list the older screen lacks stays absent.
tandrel::List<tandrel::screen::Canvas> ConvertToTandrelCanvasInfo(const tandrel::List<screen::SubScreen>& subScreens);

// The older screen as a current screen named "Screen1". A single canvas is
// placed at the expansion position.
tandrel::screen::Screen ConvertToTandrelScreenInfo(const screen::Screen& screen);

}  // namespace pylora::modelv0_0
