// Screens as a device describes them: screen groups, screens, the canvases
// of a screen, the cabinets and cabinet groups on a canvas, layers and
// layout lines, with the operations the server runs on them. Records are
// plain values: a copy shares nothing with its source.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "tandrel/common/geometry.h"
#include "tandrel/common/input.h"
#include "tandrel/common/list.h"
#include "tandrel/common/output.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::tandrel::screen {

using output::WorkingMode;
using output::SendOnly;
using output::AllInOne;
using output::MaxWorkingModeNumber;

enum LayoutMode : uint8_t {
  FreeLayout = 0,
  OneTimesOne = 1,
  TwoTimesOne = 2,
  OneTimesTwo = 3,
  FourTimeOne = 4,
  OneTimesFour = 5,
  OneTimesThree = 6,
};
enum DelayMode : uint8_t { TwoFrameDelay = 0, RemoveLayerDelay = 1, RemoveTransmitDelay = 2, NoDelay = 3 };
enum CanvasBackupType : uint8_t { MasterCanvas = 0, BackupCanvas = 1 };
enum ESizeMode : uint8_t { ECanvasSizeMode_Custom = 0, ECanvasSizeMode_Source = 1, ECanvasSizeMode_Topo = 2 };
enum OutputMode : uint8_t { AdaptiveMode = 0, PixToPixMode = 1 };

// Named values of the device protocol.
inline constexpr uint8_t LayerClose = 0, LayerOpen = 1;
inline constexpr uint8_t FullLayer = 0, FirstLayer = 1, SecondLayer = 2, ThirdLayer = 3, FourthLayer = 4;
inline constexpr uint8_t UnEnable = 0, Enable = 1;
inline constexpr uint8_t ScalerModeVPriority = 0, ScalerModeHPriority = 1;
inline constexpr uint8_t UnknownImage = 0, InputSource = 1, BackgroundImg = 2;
inline constexpr uint8_t Post = 0, Put = 1, Delete = 2, Init = 3, AddCabinet = 4, MoveCabinet = 5, DeleteCabinet = 6,
                         RotateCabinet = 7, CabinetSizeChange = 8;
inline constexpr uint8_t LCTConfiguration = 0, AutoConfigurationBase = 1, AutoConfigurationSenior = 2;
inline constexpr uint8_t InsertTopology = 1, UpdateTopology = 2, DeleteTopology = 3;
inline constexpr uint8_t CreateScreen = 0, DeleteScreen = 1;
inline constexpr uint8_t MoveCanvas = 0, MoveScreen = 1, MoveScreenGroup = 2, MoveProject = 3;
inline constexpr uint8_t ToProject = 0, ToScreenGroup = 1, ToScreen = 2;
inline constexpr uint8_t NonMxtWorkMode = 0, MxtWorkMode = 1;
inline constexpr int32_t DefaultWidth = 1920, DefaultHeight = 1080, DefaultGap = 50;
inline constexpr int64_t MaxLayerZOrder = 2147483647;
inline constexpr uint32_t MinTopologyWidth = 128, PortMaxTopologyNumber = 512, DefaultTopologyWidth = 768,
                          DefaultTopologyHeight = 830;
inline constexpr uint8_t ValidScreenNum = 8;
inline constexpr uint64_t LayerIdTo1000 = 1000;
inline constexpr uint32_t VirtualSingleCardModelID = 4294967295u;

struct Color {
  uint32_t R = 0;
  uint32_t G = 0;
  uint32_t B = 0;
  bool operator==(const Color&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("r", &Color::R), json::Field("g", &Color::G), json::Field("b", &Color::B));
  }
};
PYLORA_JSON_CODEC(Color);

struct TScreenGroup {
  std::string ID;
  std::string Name;
  bool IsShow = false;
  int64_t Ordinal = 0;

  std::string String() const;

  bool operator==(const TScreenGroup&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenGroupID", &TScreenGroup::ID), json::Field("name", &TScreenGroup::Name),
                        json::Field("isShow", &TScreenGroup::IsShow), json::Field("ordinal", &TScreenGroup::Ordinal));
  }
};
PYLORA_JSON_CODEC(TScreenGroup);

struct PageInfo {
  int64_t PageID = 0;
  std::string PageName;
  bool IsShow = false;
  bool operator==(const PageInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("pageID", &PageInfo::PageID), json::Field("pageName", &PageInfo::PageName),
                        json::Field("isShow", &PageInfo::IsShow));
  }
};
PYLORA_JSON_CODEC(PageInfo);

// One cabinet on a canvas.
struct CabinetInfo {
  uint64_t ID = 0;
  uint32_t ConnectID = 0;
  uint16_t OutputID = 0;
  int64_t PageID = 0;
  tandrel::Point Position;
  tandrel::Size Size;
  float Angle = 0;
  bool LockStatus = false;

  CabinetInfo Clone() const { return *this; }
  std::string String() const;

  bool operator==(const CabinetInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("cabinetID", &CabinetInfo::ID), json::Field("connectID", &CabinetInfo::ConnectID),
                        json::Field("outputID", &CabinetInfo::OutputID), json::Field("pageID", &CabinetInfo::PageID),
                        json::Field("position", &CabinetInfo::Position), json::Field("size", &CabinetInfo::Size),
                        json::Field("angle", &CabinetInfo::Angle), json::Field("lockStatus", &CabinetInfo::LockStatus));
  }
};
PYLORA_JSON_CODEC(CabinetInfo);

struct CabinetsGroupInfo {
  std::string GroupID;
  std::string GroupName;
  Color GroupColor;
  List<uint64_t> CabinetIDs;
  float Angle = 0;

  // A copy whose id list is present even when the source has none.
  CabinetsGroupInfo Clone() const;
  std::string String() const;

  bool operator==(const CabinetsGroupInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("groupID", &CabinetsGroupInfo::GroupID),
                        json::Field("groupName", &CabinetsGroupInfo::GroupName),
                        json::Field("groupColor", &CabinetsGroupInfo::GroupColor),
                        json::Field("cabinetIDs", &CabinetsGroupInfo::CabinetIDs),
                        json::Field("angle", &CabinetsGroupInfo::Angle));
  }
};
PYLORA_JSON_CODEC(CabinetsGroupInfo);

struct LayoutLinesInfo {
  uint8_t LineID = 0;
  tandrel::Point StartPoint;
  tandrel::Point EndPoint;
  bool operator==(const LayoutLinesInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("lineID", &LayoutLinesInfo::LineID),
                        json::Field("startPoint", &LayoutLinesInfo::StartPoint),
                        json::Field("endPoint", &LayoutLinesInfo::EndPoint));
  }
};
PYLORA_JSON_CODEC(LayoutLinesInfo);

struct CanvasInWorkingMode {
  screen::WorkingMode WorkingMode = SendOnly;
  tandrel::Size Size;
  bool IsCustomSize = false;
  float MaxFrameRate = 0;
  bool operator==(const CanvasInWorkingMode&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("workingMode", &CanvasInWorkingMode::WorkingMode),
                        json::Field("size", &CanvasInWorkingMode::Size),
                        json::Field("isCustomSize", &CanvasInWorkingMode::IsCustomSize),
                        json::Field("maxFrameRate", &CanvasInWorkingMode::MaxFrameRate));
  }
};
PYLORA_JSON_CODEC(CanvasInWorkingMode);

struct Canvas {
  uint16_t CanvasID = 0;
  CanvasBackupType BackupType = MasterCanvas;
  uint8_t OutputCardID = 0;
  uint32_t OutputCardModeID = 0;
  int8_t CanvasSerialNum = 0;
  uint16_t InputID = 0;
  tandrel::Size Size;
  bool IsCustomSize = false;
  int64_t Ordinal = 0;
  tandrel::Point Position;
  tandrel::Size RectSize;
  List<CabinetInfo> Cabinets;
  List<CabinetsGroupInfo> Groups;
  float MaxFrameRate = 0;
  List<LayoutLinesInfo> LayoutLines;
  uint32_t Zorder = 0;
  uint8_t FrequencyPhaseStatus = 0;
  tandrel::Size LastSize;
  ESizeMode SizeMode = ECanvasSizeMode_Custom;
  List<screen::CanvasInWorkingMode> CanvasInWorkingMode;

  // A copy; cabinets, groups and lines are copied as their own Clone does,
  // and a list the source lacks stays absent.
  Canvas Clone() const;
  // The ids of the cabinets, in order; none without cabinets.
  std::vector<uint64_t> CabinetsID() const;
  // Start of the first layout line with that id; (0, 0) when there is none.
  tandrel::Point GetLineStartPoint(uint8_t lineID) const;
  std::string String() const;

  bool operator==(const Canvas&) const = default;
  static constexpr auto JsonFields() {
    using C = Canvas;
    return json::Fields(
        json::Field("canvasID", &C::CanvasID), json::Field("backupType", &C::BackupType),
        json::Field("outputCardId", &C::OutputCardID), json::Field("outputCardModeId", &C::OutputCardModeID),
        json::Field("canvasSerialNum", &C::CanvasSerialNum), json::Field("inputID", &C::InputID),
        json::Field("size", &C::Size), json::Field("isCustomSize", &C::IsCustomSize),
        json::Field("ordinal", &C::Ordinal), json::Field("position", &C::Position),
        json::Field("rectSize", &C::RectSize), json::Field("cabinets", &C::Cabinets), json::Field("groups", &C::Groups),
        json::Field("maxFrameRate", &C::MaxFrameRate), json::Field("layoutLines", &C::LayoutLines),
        json::Field("zorder", &C::Zorder), json::Field("frequencyPhaseStatus", &C::FrequencyPhaseStatus),
        json::Field("lastSize", &C::LastSize), json::Field("sizeMode", &C::SizeMode),
        json::Field("canvasInWorkingMode", &C::CanvasInWorkingMode));
  }
};
PYLORA_JSON_CODEC(Canvas);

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
  tandrel::Rect Rect;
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

// Working values of a layer; never in JSON.
struct LayerExtendInfo {
  int64_t GenSubLayerStartIndex = 0;
  int64_t GenSubLayerEndIndex = 0;
  int64_t SubLayerStartIndex = 0;
  int64_t SubLayerNum = 0;
  int64_t SubLayerOrder = 0;
  int64_t MaxSplitLayerNum = 0;
  int64_t RealLayerPositionX = 0;
  int64_t RealLayerPositionY = 0;
  int64_t SendOnlyStartPosition = 0;
  int64_t SendOnlyEndPosition = 0;
  int64_t BorderPositionX = 0;
  int64_t BorderPositionY = 0;
  screen::Scaler OriginScaler;
  tandrel::Point OriginPosition;
  tandrel::Rect BorderRect;
  tandrel::Rect BackRect;
  uint16_t MctrlLayerIndex = 0;
  uint8_t SourceStatus = 0;
  bool operator==(const LayerExtendInfo&) const = default;
};

struct Layer {
  uint64_t LayerID = 0;
  uint16_t LayerIndex = 0;  // 1-based within its working mode
  uint16_t CanvasId = 0;
  uint8_t Index = 0;
  uint16_t Source = 0;
  tandrel::Point Position;
  int64_t ZOrder = 0;
  bool Lock = false;
  screen::Border Border;
  screen::Cut Cut;
  screen::Cut RealCut;
  screen::Scaler Scaler;
  screen::Scaler RealScaler;
  tandrel::Size SourceSize;
  bool FollowState = false;
  uint16_t LayerInCanvasId = 0;
  uint16_t LayerSortId = 0;
  uint8_t GridId = 0;
  tandrel::Point PosRelativeCmp;
  screen::Scaler RealSendOnlyCmpScaler;
  screen::Scaler RealSendOnlyScaler;
  screen::LayerExtendInfo LayerExtendInfo;

  // A copy of the layer's own settings: the sort id and the working values
  // are left at zero.
  Layer Clone() const;

  bool operator==(const Layer&) const = default;
  static constexpr auto JsonFields() {
    using L = Layer;
    return json::Fields(json::Field("id", &L::LayerID), json::Field("layerIndex", &L::LayerIndex),
                        json::Field("canvasId", &L::CanvasId), json::Field("source", &L::Source),
                        json::Field("position", &L::Position), json::Field("zOrder", &L::ZOrder),
                        json::Field("lock", &L::Lock), json::Field("border", &L::Border), json::Field("cut", &L::Cut),
                        json::Field("scaler", &L::Scaler), json::Field("sourceSize", &L::SourceSize),
                        json::Field("followState", &L::FollowState), json::Field("layerInCanvasId", &L::LayerInCanvasId),
                        json::Field("layerSortId", &L::LayerSortId), json::Field("gridId", &L::GridId));
  }
};
PYLORA_JSON_CODEC(Layer);

struct LayersInWorkingMode {
  screen::WorkingMode WorkingMode = SendOnly;
  LayoutMode LayerLayoutMode = FreeLayout;
  List<Layer> Layers;
  bool operator==(const LayersInWorkingMode&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("workingMode", &LayersInWorkingMode::WorkingMode),
                        json::Field("layerLayoutMode", &LayersInWorkingMode::LayerLayoutMode),
                        json::Field("layers", &LayersInWorkingMode::Layers));
  }
};
PYLORA_JSON_CODEC(LayersInWorkingMode);

// Result record of GetCanvasHWInfo.
struct CanvasHWInfo {
  uint16_t CanvasID = 0;
  uint8_t OutputCardID = 0;
  int8_t CanvasSerialNum = 0;
  bool operator==(const CanvasHWInfo&) const = default;
};

struct Screen {
  std::string ScreenID;
  std::string ScreenName;
  int64_t CryptoCabinetNum = 0;
  std::string CreateTime;
  screen::WorkingMode WorkingMode = SendOnly;
  bool LowLatency = false;
  screen::LayoutMode LayoutMode = FreeLayout;
  uint8_t ScreenIndex = 0;  // synchronisation index of the screen on its device
  uint16_t MonitorSlotId = 0;
  tandrel::Point Position;
  std::string ScreenGroupID;
  int64_t Ordinal = 0;
  List<Canvas> Canvases;
  List<screen::LayersInWorkingMode> LayersInWorkingMode;
  input::InputPort InputPort;
  float MasterFrameRate = 0;
  int64_t SelectedPageID = 0;
  List<PageInfo> PageInfos;
  screen::OutputMode OutputMode = AdaptiveMode;

  // Makes this a new screen: a new braced UUID when screenID is empty (a
  // given id leaves ScreenID as it is), the local time as CreateTime, no
  // canvases, and one working-mode entry each for send-only (1x1) and
  // all-in-one (free layout).
  void NewScreenBaseInfo(const std::string& screenID);
  // A copy: every working-mode list is present in it, and layers are copied
  // as Layer::Clone copies them.
  Screen Clone() const;

  // The first canvas with that id, or null.
  const Canvas* GetCanvas(uint16_t canvasID) const;
  Canvas* GetCanvas(uint16_t canvasID);
  std::vector<uint16_t> GetCanvasIDs() const;
  std::vector<CanvasHWInfo> GetCanvasHWInfo() const;
  // Output card of every canvas, in canvas order, duplicates kept.
  std::vector<uint8_t> GetOutputCardIDs() const;
  // Cabinet ids of all canvases, ascending.
  std::vector<uint64_t> GetScreenCabinets() const;
  // Size of the first canvas with that id; ResponseErr (19)
  // "GetOutputSize not find canvasId" when there is none.
  vyx::Result<tandrel::Size> GetOutputSize(uint16_t canvasID) const;
  DelayMode GetDelayMode() const;
  // The first layer with that id over all working modes, or null.
  const Layer* GetLayer(uint64_t layerID) const;
  Layer* GetLayer(uint64_t layerID);
  // The layers of the first entry of that working mode; none without one.
  std::vector<Layer> GetLayers(screen::WorkingMode mode) const;
  const screen::LayersInWorkingMode* GetWorkingModeData(screen::WorkingMode mode) const;
  screen::LayersInWorkingMode* GetWorkingModeData(screen::WorkingMode mode);
  // That entry's layout; FreeLayout without one.
  screen::LayoutMode GetLayerLayoutMode(screen::WorkingMode mode) const;
  // Layers of the send-only entry that lie in the canvas, with the entry's
  // layout; (none, OneTimesOne) without a send-only entry.
  std::pair<std::vector<Layer>, screen::LayoutMode> GetSendOnlyLayerInCanvas(uint16_t canvasID) const;
  // A free 1-based layer index in that working mode below maxLayerNum + 1.
  uint16_t GenerateLayerIndex(screen::WorkingMode mode, uint16_t maxLayerNum) const;
  std::string String() const;

  bool operator==(const Screen&) const = default;
  static constexpr auto JsonFields() {
    using S = Screen;
    return json::Fields(
        json::Field("screenID", &S::ScreenID), json::Field("screenName", &S::ScreenName),
        json::Field("cryptoCabinetNum", &S::CryptoCabinetNum), json::Field("createTime", &S::CreateTime),
        json::Field("workingMode", &S::WorkingMode), json::Field("lowLatency", &S::LowLatency),
        json::Field("layoutMode", &S::LayoutMode), json::Field("screenIndex", &S::ScreenIndex),
        json::Field("monitorSlotId", &S::MonitorSlotId), json::Field("position", &S::Position),
        json::Field("screenGroupID", &S::ScreenGroupID), json::Field("ordinal", &S::Ordinal),
        json::Field("canvases", &S::Canvases), json::Field("layersInWorkingMode", &S::LayersInWorkingMode),
        json::Field("inputPort", &S::InputPort), json::Field("masterFrameRate", &S::MasterFrameRate),
        json::Field("selectedPageID", &S::SelectedPageID), json::Field("pageInfos", &S::PageInfos),
        json::Field("outputMode", &S::OutputMode));
  }
};
PYLORA_JSON_CODEC(Screen);

// A size with the frame rate it allows.
struct SizeInfo : tandrel::Size {
  float MaxFrameRate = 0;
  bool operator==(const SizeInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::EmbedBase<tandrel::Size>(), json::Field("maxFrameRate", &SizeInfo::MaxFrameRate));
  }
};
PYLORA_JSON_CODEC(SizeInfo);

struct CanvasSizeInfo : SizeInfo {
  uint16_t CanvasID = 0;
  bool IsCustom = false;
  bool operator==(const CanvasSizeInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("canvasID", &CanvasSizeInfo::CanvasID), json::EmbedBase<SizeInfo>(),
                        json::Field("isCustom", &CanvasSizeInfo::IsCustom));
  }
};
PYLORA_JSON_CODEC(CanvasSizeInfo);

// The screens of one device.
struct ScreensInfo {
  List<Screen> Screens;
  List<CanvasSizeInfo> CanvasDefaultSizeInfo;
  List<TScreenGroup> ScreenGroups;

  std::string GetScreenIDByCanvasID(uint16_t canvasID) const;
  std::string GetScreenIDByOutputCardID(uint8_t cardID) const;
  const Screen* GetScreenInfoByID(const std::string& screenID) const;
  Screen* GetScreenInfoByID(const std::string& screenID);
  std::vector<std::string> GetScreenIdList() const;
  // Cabinet ids of every screen with that id, canvas by canvas, unsorted.
  std::vector<uint64_t> GetScreenCabinets(const std::string& screenID) const;
  std::vector<uint16_t> GetCanvasIDsInScreen(const std::string& screenID) const;
  // Output cards of the screen's canvases, descending, duplicates kept.
  std::vector<uint8_t> GetOutputCardIDs(const std::string& screenID) const;
  std::vector<CanvasHWInfo> GetCanvasHWInfo(const std::string& screenID) const;
  std::vector<Canvas> GetCanvas(const std::string& screenID) const;
  // Smallest x and smallest y over the screen's canvas positions.
  tandrel::Point GetMixPositionCanvas(const std::string& screenID) const;
  // A free screen synchronisation index below maxScreenNum.
  uint8_t CreatScreenSyncIndex(uint8_t maxScreenNum) const;

  bool operator==(const ScreensInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screens", &ScreensInfo::Screens),
                        json::Field("CanvasSizeInfo", &ScreensInfo::CanvasDefaultSizeInfo),
                        json::Field("screenGroups", &ScreensInfo::ScreenGroups));
  }
};
PYLORA_JSON_CODEC(ScreensInfo);

// ---- hierarchy ----

struct ProjectBaseInfo {
  std::string ProjectID;
  std::string Name;
  int64_t Ordinal = 0;
  bool operator==(const ProjectBaseInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("projectID", &ProjectBaseInfo::ProjectID),
                        json::Field("name", &ProjectBaseInfo::Name), json::Field("ordinal", &ProjectBaseInfo::Ordinal));
  }
};
PYLORA_JSON_CODEC(ProjectBaseInfo);

struct TScreenBaseInfo {
  std::string ID;
  std::string Name;
  int64_t Ordinal = 0;
  bool operator==(const TScreenBaseInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenID", &TScreenBaseInfo::ID), json::Field("name", &TScreenBaseInfo::Name),
                        json::Field("ordinal", &TScreenBaseInfo::Ordinal));
  }
};
PYLORA_JSON_CODEC(TScreenBaseInfo);

struct TScreenCanvases : TScreenBaseInfo {
  List<uint16_t> CanvasIDs;
  bool operator==(const TScreenCanvases&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::EmbedBase<TScreenBaseInfo>(), json::Field("canvasID", &TScreenCanvases::CanvasIDs));
  }
};
PYLORA_JSON_CODEC(TScreenCanvases);

struct TScreenGroupScreens {
  std::string ID;
  std::string Name;
  int64_t Ordinal = 0;
  List<TScreenCanvases> Screens;
  bool operator==(const TScreenGroupScreens&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenGroupID", &TScreenGroupScreens::ID),
                        json::Field("name", &TScreenGroupScreens::Name),
                        json::Field("ordinal", &TScreenGroupScreens::Ordinal),
                        json::Field("screens", &TScreenGroupScreens::Screens));
  }
};
PYLORA_JSON_CODEC(TScreenGroupScreens);

// ---- cabinet counts ----

// Keys are the field names. The count is named Count here, as a member
// cannot share its record's name; its key stays "CabinetCount".
struct CabinetCount {
  std::string ScreenID;
  int64_t Count = 0;
  int64_t CabinetCountInBlackList = 0;
  bool operator==(const CabinetCount&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ScreenID", &CabinetCount::ScreenID),
                        json::Field("CabinetCount", &CabinetCount::Count),
                        json::Field("CabinetCountInBlackList", &CabinetCount::CabinetCountInBlackList));
  }
};
PYLORA_JSON_CODEC(CabinetCount);

struct CabinetsCount {
  tandrel::List<CabinetCount> List;
  bool operator==(const CabinetsCount&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("list", &CabinetsCount::List)); }
};
PYLORA_JSON_CODEC(CabinetsCount);

// ---- moves ----

struct CanvasMovePos {
  uint16_t CanvasID = 0;
  tandrel::Point Position;
  bool operator==(const CanvasMovePos&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("canvasID", &CanvasMovePos::CanvasID),
                        json::Field("position", &CanvasMovePos::Position));
  }
};
PYLORA_JSON_CODEC(CanvasMovePos);

struct MoveOperands {
  List<CanvasMovePos> Canvases;
  List<std::string> ScreenIDs;
  List<std::string> ScreenGroupIDs;
  std::string ProjectID;
  bool operator==(const MoveOperands&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("canvases", &MoveOperands::Canvases),
                        json::Field("screenIDs", &MoveOperands::ScreenIDs),
                        json::Field("screenGroupIDs", &MoveOperands::ScreenGroupIDs),
                        json::Field("projectID", &MoveOperands::ProjectID));
  }
};
PYLORA_JSON_CODEC(MoveOperands);

struct MoveDestination {
  ProjectBaseInfo Project;
  TScreenGroup ScreenGroup;
  TScreenBaseInfo Screen;
  bool operator==(const MoveDestination&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("project", &MoveDestination::Project),
                        json::Field("screenGroup", &MoveDestination::ScreenGroup),
                        json::Field("screen", &MoveDestination::Screen));
  }
};
PYLORA_JSON_CODEC(MoveDestination);

// ---- diagnosis results (their nested records are carried as received) ----

struct DiagnosticsInfo {
  std::string ScreenId;
  List<int64_t> DiagnosisItem;
  int64_t Time = 0;
  bool IsSendEmail = false;
  int64_t DiagnosticsType = 0;
  bool IsRunning = false;
  bool operator==(const DiagnosticsInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DiagnosticsInfo;
    return json::Fields(json::Field("screenId", &D::ScreenId), json::Field("type", &D::DiagnosisItem),
                        json::Field("time", &D::Time), json::Field("isSendEmail", &D::IsSendEmail),
                        json::Field("diagnosticsType", &D::DiagnosticsType), json::Field("isRunning", &D::IsRunning));
  }
};
PYLORA_JSON_CODEC(DiagnosticsInfo);

struct DiagnosticsResultInfo : DiagnosticsInfo {
  List<uint64_t> CabinetIDList;
  json::RawMessage BaseInfo;
  List<json::RawMessage> LedDetect;
  List<uint64_t> LedDetectCabinets;
  json::RawMessage OriginCompare;
  json::RawMessage MonitorInfo;
  json::RawMessage InspectInfo;
  List<json::RawMessage> CollectedInfo;
  List<uint64_t> ErrorBitCabinets;
  List<uint64_t> InterruptCabinets;
  uint8_t DiagnosticsResult = 0;
  json::RawMessage AlarmInfo;
  bool operator==(const DiagnosticsResultInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DiagnosticsResultInfo;
    return json::Fields(
        json::EmbedBase<DiagnosticsInfo>(), json::Field("cids", &D::CabinetIDList),
        json::Field("baseInfo", &D::BaseInfo), json::Field("ledDetect", &D::LedDetect),
        json::Field("ledDetectCabinets", &D::LedDetectCabinets), json::Field("originCompare", &D::OriginCompare),
        json::Field("monitorInfo", &D::MonitorInfo), json::Field("inspectInfo", &D::InspectInfo),
        json::Field("collectedInfo", &D::CollectedInfo), json::Field("errorBitCabinets", &D::ErrorBitCabinets),
        json::Field("interruptCabinets", &D::InterruptCabinets),
        json::Field("diagnosticsResult", &D::DiagnosticsResult), json::Field("alarmInfo", &D::AlarmInfo));
  }
};
PYLORA_JSON_CODEC(DiagnosticsResultInfo);

}  // namespace pylora::tandrel::screen
