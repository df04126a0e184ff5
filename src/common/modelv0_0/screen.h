// The single screen of an older-protocol ("V1.0") device: sub-screens with
// their cabinets and cabinet groups, and a curtain with layers.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "common/util/types_geometry.h"
#include "tandrel/common/list.h"

namespace pylora::modelv0_0::screen {

using tandrel::List;

struct CabinetGroupColor {
  int64_t R = 0;
  int64_t G = 0;
  int64_t B = 0;
  bool operator==(const CabinetGroupColor&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("r", &CabinetGroupColor::R), json::Field("g", &CabinetGroupColor::G),
                        json::Field("b", &CabinetGroupColor::B));
  }
};
PYLORA_JSON_CODEC(CabinetGroupColor);

struct InputConfig {
  uint8_t ID = 0;
  types::Point Offset;
  bool operator==(const InputConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &InputConfig::ID), json::Field("offset", &InputConfig::Offset));
  }
};
PYLORA_JSON_CODEC(InputConfig);

struct Canvas {
  types::Size Size;
  bool operator==(const Canvas&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("size", &Canvas::Size)); }
};
PYLORA_JSON_CODEC(Canvas);

struct CabinetInfo {
  uint64_t ID = 0;
  uint32_t ConnectID = 0;
  types::Point Pos;
  types::Size Size;
  uint16_t OutputID = 0;
  float Angle = 0;
  bool LockStatus = false;
  std::string GroupID;
  std::string GroupName;
  CabinetGroupColor GroupColor;
  bool operator==(const CabinetInfo&) const = default;
  static constexpr auto JsonFields() {
    using C = CabinetInfo;
    return json::Fields(json::Field("cabinetID", &C::ID), json::Field("connectID", &C::ConnectID),
                        json::Field("position", &C::Pos), json::Field("size", &C::Size),
                        json::Field("outputID", &C::OutputID), json::Field("angle", &C::Angle),
                        json::Field("lockStatus", &C::LockStatus), json::Field("groupID", &C::GroupID),
                        json::Field("groupName", &C::GroupName), json::Field("groupColor", &C::GroupColor));
  }
};
PYLORA_JSON_CODEC(CabinetInfo);

struct GroupInfo {
  std::string GroupID;
  std::string GroupName;
  CabinetGroupColor GroupColor;
  List<uint64_t> CabinetIDs;
  float Angle = 0;
  bool operator==(const GroupInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("groupID", &GroupInfo::GroupID), json::Field("groupName", &GroupInfo::GroupName),
                        json::Field("groupColor", &GroupInfo::GroupColor),
                        json::Field("cabinetIDs", &GroupInfo::CabinetIDs), json::Field("angle", &GroupInfo::Angle));
  }
};
PYLORA_JSON_CODEC(GroupInfo);

struct SubScreen {
  int64_t ID = 0;
  uint8_t InputID = 0;
  InputConfig Input;
  screen::Canvas Canvas;
  List<CabinetInfo> Cabinets;
  types::Point Pos;
  types::Size RectSize;
  List<GroupInfo> Groups;
  bool operator==(const SubScreen&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("subScreenID", &SubScreen::ID), json::Field("inputID", &SubScreen::InputID),
                        json::Field("input", &SubScreen::Input), json::Field("canvas", &SubScreen::Canvas),
                        json::Field("cabinets", &SubScreen::Cabinets), json::Field("position", &SubScreen::Pos),
                        json::Field("size", &SubScreen::RectSize), json::Field("groups", &SubScreen::Groups));
  }
};
PYLORA_JSON_CODEC(SubScreen);

struct Screen {
  List<SubScreen> SubScreens;
  std::string ScreenUUID;
  std::string CompositeScrName;
  std::string ScreenTime;
  types::Point Pos;
  json::RawMessage ExpendInfo;  // any JSON value, kept as received
  int32_t VersionCode = 0;
  bool operator==(const Screen&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("subScreens", &Screen::SubScreens), json::Field("screenUUID", &Screen::ScreenUUID),
                        json::Field("screenName", &Screen::CompositeScrName),
                        json::Field("screenTime", &Screen::ScreenTime), json::Field("position", &Screen::Pos),
                        json::Field("expendInfo", &Screen::ExpendInfo),
                        json::Field("versionCode", &Screen::VersionCode));
  }
};
PYLORA_JSON_CODEC(Screen);

struct Color {
  uint32_t Red = 0;
  uint32_t Green = 0;
  uint32_t Blue = 0;
  bool operator==(const Color&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("r", &Color::Red), json::Field("g", &Color::Green), json::Field("b", &Color::Blue));
  }
};
PYLORA_JSON_CODEC(Color);

struct Border {
  bool Enable = false;
  uint32_t Width = 0;
  screen::Color Color;
  bool operator==(const Border&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("enable", &Border::Enable), json::Field("width", &Border::Width),
                        json::Field("color", &Border::Color));
  }
};
PYLORA_JSON_CODEC(Border);

struct Cut {
  bool Enable = false;
  types::Rect Rect;
  bool operator==(const Cut&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("enable", &Cut::Enable), json::Field("rect", &Cut::Rect));
  }
};
PYLORA_JSON_CODEC(Cut);

struct Scaler {
  uint32_t Width = 0;
  uint32_t Height = 0;
  bool operator==(const Scaler&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("width", &Scaler::Width), json::Field("height", &Scaler::Height));
  }
};
PYLORA_JSON_CODEC(Scaler);

enum ELayerState : int32_t { LayerClose = 0, LayerOpen = 1 };

struct Layer {
  uint16_t ID = 0;
  uint8_t Source = 0;
  Color BackgroundColor;
  types::Point Position;
  int32_t ZOrder = 0;
  bool Lock = false;
  screen::Border Border;
  screen::Cut Cut;
  screen::Scaler Scaler;
  ELayerState State = LayerClose;
  types::Size SourceSize;
  bool operator==(const Layer&) const = default;
  static constexpr auto JsonFields() {
    using L = Layer;
    return json::Fields(json::Field("id", &L::ID), json::Field("source", &L::Source),
                        json::Field("backgroundColor", &L::BackgroundColor), json::Field("position", &L::Position),
                        json::Field("zOrder", &L::ZOrder), json::Field("lock", &L::Lock),
                        json::Field("border", &L::Border), json::Field("cut", &L::Cut), json::Field("scaler", &L::Scaler),
                        json::Field("state", &L::State));
  }
};
PYLORA_JSON_CODEC(Layer);

// The layer area of the older screen.
struct Curtain {
  types::Size Size;
  float MaxFrameRate = 0;
  float MasterFrameRate = 0;
  List<Layer> Layers;
  bool operator==(const Curtain&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("size", &Curtain::Size), json::Field("maxFrameRate", &Curtain::MaxFrameRate),
                        json::Field("masterFrameRate", &Curtain::MasterFrameRate),
                        json::Field("layers", &Curtain::Layers));
  }
};
PYLORA_JSON_CODEC(Curtain);

}  // namespace pylora::modelv0_0::screen
