// The cabinet topology of a screen as the correction service uses it: the
// devices that carry the screen, their canvases and the cabinets placed on
// them, with the cabinet serial numbers and module flags the devices report.
// In-memory records; their JSON field lists give them a text form for logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "tandrel/common/geometry.h"
#include "tandrel/common/list.h"

namespace pylora::correction {

// ---- a device's cabinet-flags answer, passed on unchanged ----

// One module of a receiving card.
struct JSONModuleFlag {
  std::string ID;
  std::string Flag;
  int64_t X = 0;
  int64_t Y = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BusIndex = 0;
  uint32_t FlashIndex = 0;
  bool BeaconEnable = false;
  bool operator==(const JSONModuleFlag&) const = default;
  static constexpr auto JsonFields() {
    using M = JSONModuleFlag;
    return json::Fields(json::Field("id", &M::ID), json::Field("flag", &M::Flag), json::Field("x", &M::X),
                        json::Field("y", &M::Y), json::Field("width", &M::Width), json::Field("height", &M::Height),
                        json::Field("busIndex", &M::BusIndex), json::Field("flashIndex", &M::FlashIndex),
                        json::Field("beaconEnable", &M::BeaconEnable));
  }
};
PYLORA_JSON_CODEC(JSONModuleFlag);

// One receiving card of a cabinet.
struct JSONRvCardFlag {
  uint64_t ID = 0;
  std::string Flag;
  uint32_t X = 0;
  uint32_t Y = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  tandrel::List<JSONModuleFlag> ModuleFlags;
  bool operator==(const JSONRvCardFlag&) const = default;
  static constexpr auto JsonFields() {
    using R = JSONRvCardFlag;
    return json::Fields(json::Field("id", &R::ID), json::Field("flag", &R::Flag), json::Field("x", &R::X),
                        json::Field("y", &R::Y), json::Field("width", &R::Width), json::Field("height", &R::Height),
                        json::Field("moduleflags", &R::ModuleFlags));
  }
};
PYLORA_JSON_CODEC(JSONRvCardFlag);

// One cabinet: its id and serial number ("flag").
struct JSONCabinetFlag {
  uint64_t ID = 0;
  std::string Flag;
  tandrel::List<JSONRvCardFlag> RecvCardFlags;
  bool operator==(const JSONCabinetFlag&) const = default;
  static constexpr auto JsonFields() {
    using C = JSONCabinetFlag;
    return json::Fields(json::Field("id", &C::ID), json::Field("flag", &C::Flag),
                        json::Field("recvcardflags", &C::RecvCardFlags));
  }
};
PYLORA_JSON_CODEC(JSONCabinetFlag);

// ---- topology ----

// One cabinet placed on a screen.
struct CabinetInfo {
  uint64_t CabinetID = 0;
  std::string CabinetSN;
  tandrel::Size Size;
  tandrel::Point RelativePosition;  // within its canvas
  std::vector<JSONModuleFlag> ModuleInfo;
  tandrel::Point AbsolutePosition;  // from the screen's origin
  uint16_t OutputID = 0;
  uint32_t CabinetIndex = 0;
  std::string DeviceKey;
  std::string ScreenID;
  bool operator==(const CabinetInfo&) const = default;
  static constexpr auto JsonFields() {
    using C = CabinetInfo;
    return json::Fields(json::Field("CabinetID", &C::CabinetID), json::Field("CabinetSN", &C::CabinetSN),
                        json::Field("Size", &C::Size), json::Field("RelativePosition", &C::RelativePosition),
                        json::Field("ModuleInfo", &C::ModuleInfo),
                        json::Field("AbsolutePosition", &C::AbsolutePosition), json::Field("OutputID", &C::OutputID),
                        json::Field("CabinetIndex", &C::CabinetIndex), json::Field("DeviceKey", &C::DeviceKey),
                        json::Field("ScreenID", &C::ScreenID));
  }
};
PYLORA_JSON_CODEC(CabinetInfo);

// One canvas with its matched cabinets.
struct CoeCanvas {
  uint16_t CanvasID = 0;
  tandrel::Point Position;
  std::vector<CabinetInfo> Cabinets;
  tandrel::Size RectSize;
  bool operator==(const CoeCanvas&) const = default;
  static constexpr auto JsonFields() {
    using C = CoeCanvas;
    return json::Fields(json::Field("CanvasID", &C::CanvasID), json::Field("Position", &C::Position),
                        json::Field("Cabinets", &C::Cabinets), json::Field("RectSize", &C::RectSize));
  }
};
PYLORA_JSON_CODEC(CoeCanvas);

// One device's part of a screen.
struct DevScreenCoeInfo {
  std::string DeviceKey;
  std::vector<CoeCanvas> Canvases;
  tandrel::Size RectSize;
  bool operator==(const DevScreenCoeInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DevScreenCoeInfo;
    return json::Fields(json::Field("DeviceKey", &D::DeviceKey), json::Field("Canvases", &D::Canvases),
                        json::Field("RectSize", &D::RectSize));
  }
};
PYLORA_JSON_CODEC(DevScreenCoeInfo);

// The cabinet topology of one screen.
struct ScreenInfos {
  std::string ScreenID;
  std::vector<DevScreenCoeInfo> DevScreenInfos;
  tandrel::Size RectSize;
  bool operator==(const ScreenInfos&) const = default;
  static constexpr auto JsonFields() {
    using S = ScreenInfos;
    return json::Fields(json::Field("ScreenID", &S::ScreenID), json::Field("DevScreenInfos", &S::DevScreenInfos),
                        json::Field("RectSize", &S::RectSize));
  }
};
PYLORA_JSON_CODEC(ScreenInfos);

}  // namespace pylora::correction
