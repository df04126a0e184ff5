#include "common/modelv0_0/screen_convert.h"

#include "common/model/orvik_error.h"

namespace pylora::modelv0_0 {

namespace ts = tandrel::screen;
using tandrel::Items;

ts::WorkingMode ModeInfo::GetScreenWorkingMode() const {
  return DeviceWorkMode == tandrel::device::SenderMode ? ts::SendOnly : ts::AllInOne;
}

vyx::Result<ts::LayoutMode> ModeInfo::GetScreenLayoutMode() const {
  switch (DeviceWorkMode) {
    case tandrel::device::SenderMode:
      return ts::OneTimesOne;
    case tandrel::device::VideoController:
      return ts::FreeLayout;
    default:
      return vyx::Result<ts::LayoutMode>(ts::FreeLayout, OrvikErr(InvalidParam, "WorkMode not exist"));
  }
}

ts::DelayMode ModeInfo::GetScreenDelayMode() const {
  switch (DeviceWorkMode) {
    case tandrel::device::SenderMode:
      return LowDelay ? ts::NoDelay : ts::RemoveLayerDelay;
    case tandrel::device::VideoController:
      return LowDelay ? ts::RemoveTransmitDelay : ts::TwoFrameDelay;
    default:
      return ts::NoDelay;
  }
}

ExpendPosition ParseScreenExpendInfo(const screen::Screen& screen) {
  // The value goes through its JSON text, as it is stored as any value.
  ExpendInfo info;
  if (json::Decode(json::Encode(screen.ExpendInfo), &info)) return {};
  return {info.IsAllowSingleDev, info.ScenePos.x, info.ScenePos.y};
}

tandrel::List<ts::Canvas> ConvertToTandrelCanvasInfo(const tandrel::List<screen::SubScreen>& subScreens) {
  if (!subScreens) return std::nullopt;
  std::vector<ts::Canvas> canvases;
  for (const auto& sub : *subScreens) {
    ts::Canvas canvas;
    canvas.RectSize = {sub.RectSize.width, sub.RectSize.height};
    if (sub.Cabinets) canvas.Cabinets.emplace();
    for (const auto& old : Items(sub.Cabinets)) {
      ts::CabinetInfo cab;
      cab.ID = old.ID;
      cab.ConnectID = old.ConnectID;
      cab.OutputID = old.OutputID;
      cab.Angle = old.Angle;
      cab.LockStatus = old.LockStatus;
      cab.Position = {old.Pos.x, old.Pos.y};
      cab.Size = {old.Size.width, old.Size.height};
      canvas.Cabinets->push_back(cab);
    }
    if (sub.Groups) canvas.Groups.emplace();
    for (const auto& old : Items(sub.Groups)) {
      ts::CabinetsGroupInfo group;
      group.GroupID = old.GroupID;
      group.GroupName = old.GroupName;
      group.Angle = old.Angle;
      group.CabinetIDs = old.CabinetIDs;
      // Colours keep their low 32 bits.
      group.GroupColor = {static_cast<uint32_t>(old.GroupColor.R), static_cast<uint32_t>(old.GroupColor.G),
                          static_cast<uint32_t>(old.GroupColor.B)};
      canvas.Groups->push_back(std::move(group));
    }
    canvases.push_back(std::move(canvas));
  }
  return canvases;
}

ts::Screen ConvertToTandrelScreenInfo(const screen::Screen& screen) {
  ts::Screen out;
  out.ScreenID = screen.ScreenUUID;
  out.ScreenName = "Screen1";
  out.CreateTime = screen.ScreenTime;
  out.Position = {screen.Pos.x, screen.Pos.y};
  out.Canvases = ConvertToTandrelCanvasInfo(screen.SubScreens);
  ExpendPosition expend = ParseScreenExpendInfo(screen);
  if (Items(out.Canvases).size() == 1) out.Canvases->front().Position = {expend.X, expend.Y};
  return out;
}

}  // namespace pylora::modelv0_0
