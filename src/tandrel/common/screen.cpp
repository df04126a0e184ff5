#include "tandrel/common/screen.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "common/util/unique_index.h"
#include "common/util/uuid.h"
#include "tandrel/common/logfacade.h"

namespace pylora::tandrel::screen {

namespace {

// Plain records print as their values in braces, without field names.
std::string Text(const tandrel::Point& p) { return fmt::format("{{{} {}}}", p.x, p.y); }
std::string Text(const tandrel::Size& s) { return fmt::format("{{{} {}}}", s.width, s.height); }
std::string Text(const Color& c) { return fmt::format("{{{} {} {}}}", c.R, c.G, c.B); }
std::string Text(const PageInfo& p) {
  return fmt::format("{{{} {} {}}}", p.PageID, p.PageName, p.IsShow ? "true" : "false");
}
template <class T>
std::string Text(const T& v)
  requires requires { v.String(); }
{
  return v.String();
}
std::string Text(uint64_t v) { return std::to_string(v); }

template <class T>
std::string ListText(const List<T>& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& e : Items(list)) {
    if (!first) out.push_back(' ');
    first = false;
    out += Text(e);
  }
  out.push_back(']');
  return out;
}

std::string LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// ---- text forms ----

std::string TScreenGroup::String() const {
  return fmt::format("ScreenGroupID:{}, Name:{}, IsShow:{}, Oridinal:{}", ID, Name, IsShow, Ordinal);
}

std::string CabinetInfo::String() const {
  return fmt::format("ID:{},OutputID:{},PageID:{}, Angle:{:f}, ConnectID:{}, Pos:{},Size:{}", ID, OutputID, PageID,
                     Angle, ConnectID, Text(Position), Text(Size));
}

std::string CabinetsGroupInfo::String() const {
  return fmt::format("GroupID:{}, GroupName:{},Angle:{:f}, CabinetIDs:{}, GroupColor:{}", GroupID, GroupName, Angle,
                     ListText(CabinetIDs), Text(GroupColor));
}

std::string Canvas::String() const {
  return fmt::format("canvasID:{},Cabinets:{},Groups：{},Pos:{},InputID：{},Size:{},RectSize:{}", CanvasID,
                     ListText(Cabinets), ListText(Groups), Text(Position), InputID, Text(Size), Text(RectSize));
}

std::string Screen::String() const {
  return fmt::format(
      "ScreenID:{}, ScreenName:{}, ScreenIndex:{}, ScreenTime:{},Pos:{}, LayoutMode:{}, LowLatency:{}, "
      "WorkingMode:{}, Canvases:{} PageInfo:{}, ScreenGroupID:{}",
      ScreenID, ScreenName, ScreenIndex, CreateTime, Text(Position), static_cast<int>(LayoutMode), LowLatency,
      static_cast<int>(WorkingMode), ListText(Canvases), ListText(PageInfos), ScreenGroupID);
}

// ---- clones ----

CabinetsGroupInfo CabinetsGroupInfo::Clone() const {
  CabinetsGroupInfo out = *this;
  if (!out.CabinetIDs) out.CabinetIDs.emplace();
  return out;
}

Layer Layer::Clone() const {
  Layer out;
  out.LayerID = LayerID;
  out.LayerIndex = LayerIndex;
  out.CanvasId = CanvasId;
  out.Index = Index;
  out.Source = Source;
  out.Position = Position;
  out.ZOrder = ZOrder;
  out.Lock = Lock;
  out.Border = Border;
  out.Cut = Cut;
  out.Scaler = Scaler;
  out.SourceSize = SourceSize;
  out.FollowState = FollowState;
  out.LayerInCanvasId = LayerInCanvasId;
  out.GridId = GridId;
  return out;
}

Canvas Canvas::Clone() const {
  Canvas out = *this;
  if (Groups) {
    out.Groups->clear();
    for (const auto& g : *Groups) out.Groups->push_back(g.Clone());
  }
  return out;
}

Screen Screen::Clone() const {
  Screen out = *this;
  if (Canvases) {
    out.Canvases->clear();
    for (const auto& c : *Canvases) out.Canvases->push_back(c.Clone());
  }
  out.LayersInWorkingMode.emplace();
  for (const auto& entry : Items(LayersInWorkingMode)) {
    logfacade::Debugf("screen Clone s.LayersInWorkingMode=%+v", entry.Layers);
    screen::LayersInWorkingMode copy;
    copy.WorkingMode = entry.WorkingMode;
    copy.LayerLayoutMode = entry.LayerLayoutMode;
    if (entry.Layers) {
      copy.Layers.emplace();
      for (size_t i = 0; i < entry.Layers->size(); ++i) {
        copy.Layers->push_back((*entry.Layers)[i].Clone());
        logfacade::Debugf("screen Clone newLayers.IntersectLayers[%d]=%+v", i, copy.Layers->back());
      }
    }
    out.LayersInWorkingMode->push_back(std::move(copy));
  }
  logfacade::Debugf("screen Clone screen.LayersInWorkingMode=%+v", out.LayersInWorkingMode);
  return out;
}

// ---- canvas ----

std::vector<uint64_t> Canvas::CabinetsID() const {
  std::vector<uint64_t> ids;
  for (const auto& c : Items(Cabinets)) ids.push_back(c.ID);
  return ids;
}

tandrel::Point Canvas::GetLineStartPoint(uint8_t lineID) const {
  for (const auto& line : Items(LayoutLines)) {
    if (line.LineID == lineID) return line.StartPoint;
  }
  return {};
}

// ---- screen ----

void Screen::NewScreenBaseInfo(const std::string& screenID) {
  if (screenID.empty()) ScreenID = CreateUUID();
  CreateTime = LocalTimeNow();
  Canvases.emplace();
  LayersInWorkingMode = std::vector<screen::LayersInWorkingMode>{
      {SendOnly, OneTimesOne, std::nullopt},
      {AllInOne, FreeLayout, std::nullopt},
  };
}

const Canvas* Screen::GetCanvas(uint16_t canvasID) const {
  for (const auto& c : Items(Canvases)) {
    if (c.CanvasID == canvasID) return &c;
  }
  return nullptr;
}

Canvas* Screen::GetCanvas(uint16_t canvasID) {
  return const_cast<Canvas*>(static_cast<const Screen*>(this)->GetCanvas(canvasID));
}

std::vector<uint16_t> Screen::GetCanvasIDs() const {
  std::vector<uint16_t> ids;
  for (const auto& c : Items(Canvases)) ids.push_back(c.CanvasID);
  return ids;
}

std::vector<CanvasHWInfo> Screen::GetCanvasHWInfo() const {
  std::vector<CanvasHWInfo> out;
  for (const auto& c : Items(Canvases)) out.push_back({c.CanvasID, c.OutputCardID, c.CanvasSerialNum});
  return out;
}

std::vector<uint8_t> Screen::GetOutputCardIDs() const {
  std::vector<uint8_t> ids;
  for (const auto& c : Items(Canvases)) ids.push_back(c.OutputCardID);
  return ids;
}

std::vector<uint64_t> Screen::GetScreenCabinets() const {
  std::vector<uint64_t> ids;
  for (const auto& c : Items(Canvases)) {
    for (const auto& cab : Items(c.Cabinets)) ids.push_back(cab.ID);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

vyx::Result<tandrel::Size> Screen::GetOutputSize(uint16_t canvasID) const {
  if (const Canvas* c = GetCanvas(canvasID)) return c->Size;
  logfacade::Errorf("GetOutPutSize error, canvasId:%d", canvasID);
  return vyx::Result<tandrel::Size>(tandrel::Size{}, OrvikErr(ResponseErr, "GetOutputSize not find canvasId"));
}

DelayMode Screen::GetDelayMode() const {
  switch (WorkingMode) {
    case SendOnly:
      return LowLatency ? NoDelay : RemoveLayerDelay;
    case AllInOne:
      return LowLatency ? RemoveTransmitDelay : TwoFrameDelay;
    default:
      logfacade::Infof("out of range, lowLatency enable:%t, workingMode:%d", LowLatency,
                       static_cast<int>(WorkingMode));
      return TwoFrameDelay;
  }
}

const Layer* Screen::GetLayer(uint64_t layerID) const {
  for (const auto& entry : Items(LayersInWorkingMode)) {
    for (const auto& l : Items(entry.Layers)) {
      if (l.LayerID == layerID) return &l;
    }
  }
  return nullptr;
}

Layer* Screen::GetLayer(uint64_t layerID) {
  return const_cast<Layer*>(static_cast<const Screen*>(this)->GetLayer(layerID));
}

const screen::LayersInWorkingMode* Screen::GetWorkingModeData(screen::WorkingMode mode) const {
  for (const auto& entry : Items(LayersInWorkingMode)) {
    if (entry.WorkingMode == mode) return &entry;
  }
  return nullptr;
}

screen::LayersInWorkingMode* Screen::GetWorkingModeData(screen::WorkingMode mode) {
  return const_cast<screen::LayersInWorkingMode*>(static_cast<const Screen*>(this)->GetWorkingModeData(mode));
}

std::vector<Layer> Screen::GetLayers(screen::WorkingMode mode) const {
  const auto* entry = GetWorkingModeData(mode);
  if (entry == nullptr || !entry->Layers) return {};
  return *entry->Layers;
}

screen::LayoutMode Screen::GetLayerLayoutMode(screen::WorkingMode mode) const {
  const auto* entry = GetWorkingModeData(mode);
  return entry != nullptr ? entry->LayerLayoutMode : FreeLayout;
}

std::pair<std::vector<Layer>, screen::LayoutMode> Screen::GetSendOnlyLayerInCanvas(uint16_t canvasID) const {
  const auto* entry = GetWorkingModeData(SendOnly);
  if (entry == nullptr) return {{}, OneTimesOne};
  std::vector<Layer> layers;
  for (const auto& l : Items(entry->Layers)) {
    if (l.LayerInCanvasId == canvasID) layers.push_back(l);
  }
  return {std::move(layers), entry->LayerLayoutMode};
}

uint16_t Screen::GenerateLayerIndex(screen::WorkingMode mode, uint16_t maxLayerNum) const {
  std::vector<uint16_t> used;
  for (const auto& l : GetLayers(mode)) used.push_back(static_cast<uint16_t>(l.LayerIndex - 1));
  return static_cast<uint16_t>(CreatUniqueIndex(maxLayerNum, used) + 1);
}

// ---- screens of a device ----

std::string ScreensInfo::GetScreenIDByCanvasID(uint16_t canvasID) const {
  for (const auto& s : Items(Screens)) {
    if (s.GetCanvas(canvasID) != nullptr) return s.ScreenID;
  }
  return {};
}

std::string ScreensInfo::GetScreenIDByOutputCardID(uint8_t cardID) const {
  for (const auto& s : Items(Screens)) {
    for (const auto& c : Items(s.Canvases)) {
      if (c.OutputCardID == cardID) return s.ScreenID;
    }
  }
  return {};
}

const Screen* ScreensInfo::GetScreenInfoByID(const std::string& screenID) const {
  for (const auto& s : Items(Screens)) {
    if (s.ScreenID == screenID) return &s;
  }
  return nullptr;
}

Screen* ScreensInfo::GetScreenInfoByID(const std::string& screenID) {
  return const_cast<Screen*>(static_cast<const ScreensInfo*>(this)->GetScreenInfoByID(screenID));
}

std::vector<std::string> ScreensInfo::GetScreenIdList() const {
  std::vector<std::string> ids;
  for (const auto& s : Items(Screens)) ids.push_back(s.ScreenID);
  return ids;
}

std::vector<uint64_t> ScreensInfo::GetScreenCabinets(const std::string& screenID) const {
  std::vector<uint64_t> ids;
  for (const auto& s : Items(Screens)) {
    if (s.ScreenID != screenID) continue;
    for (const auto& c : Items(s.Canvases)) {
      for (const auto& cab : Items(c.Cabinets)) ids.push_back(cab.ID);
    }
  }
  return ids;
}

std::vector<uint16_t> ScreensInfo::GetCanvasIDsInScreen(const std::string& screenID) const {
  std::vector<uint16_t> ids;
  for (const auto& s : Items(Screens)) {
    if (s.ScreenID != screenID) continue;
    for (const auto& c : Items(s.Canvases)) ids.push_back(c.CanvasID);
  }
  return ids;
}

std::vector<uint8_t> ScreensInfo::GetOutputCardIDs(const std::string& screenID) const {
  std::vector<uint8_t> ids;
  for (const auto& s : Items(Screens)) {
    if (s.ScreenID == screenID) ids = s.GetOutputCardIDs();  // the last such screen answers
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

std::vector<CanvasHWInfo> ScreensInfo::GetCanvasHWInfo(const std::string& screenID) const {
  const Screen* s = GetScreenInfoByID(screenID);
  return s != nullptr ? s->GetCanvasHWInfo() : std::vector<CanvasHWInfo>{};
}

std::vector<Canvas> ScreensInfo::GetCanvas(const std::string& screenID) const {
  std::vector<Canvas> out;
  for (const auto& s : Items(Screens)) {
    if (s.ScreenID != screenID) continue;
    out.assign(Items(s.Canvases).begin(), Items(s.Canvases).end());  // the last such screen answers
  }
  return out;
}

tandrel::Point ScreensInfo::GetMixPositionCanvas(const std::string& screenID) const {
  std::vector<Canvas> canvases = GetCanvas(screenID);
  if (canvases.empty()) return {};
  tandrel::Point p = canvases.front().Position;
  for (const auto& c : canvases) {
    p.x = std::min(p.x, c.Position.x);
    p.y = std::min(p.y, c.Position.y);
  }
  return p;
}

uint8_t ScreensInfo::CreatScreenSyncIndex(uint8_t maxScreenNum) const {
  std::vector<uint16_t> used;
  for (const auto& s : Items(Screens)) used.push_back(s.ScreenIndex);
  return static_cast<uint8_t>(CreatUniqueIndex(maxScreenNum, used));
}

}  // namespace pylora::tandrel::screen
