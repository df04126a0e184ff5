// Output side of a screen and of its output cards, as devices describe it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "tandrel/common/geometry.h"
#include "tandrel/common/list.h"

namespace pylora::tandrel::output {

// Working mode of a screen (also used by the screen model).
enum WorkingMode : uint8_t { SendOnly = 0, AllInOne = 1, MaxWorkingModeNumber = 2 };

enum OutputBitDepth : uint8_t { Output8Bit = 0, Output10Bit = 1, Output12Bit = 2, OutputAuto = 255 };
enum PhaseType : uint8_t { PhaseTypeOff = 0, PhaseTypeAngle = 1, PhaseTypeFraction = 2, PhaseTypeAbsolute = 3 };
enum SubPixelDisplayMode : uint8_t {
  StandardMode = 0,
  MeetingMode = 1,
  DocumentMode = 2,
  VideoImageMode = 3,
  CustomMode = 4,
  CorrectMode = 5,
};
enum BackupMode : uint8_t { Master = 1, Slave = 2 };
// The functions whose restrictions the coded errors 29-33 name.
enum EffectFunction : uint8_t { LowDelay = 0, ThreadD = 1, GenLock = 2, AdditionFrameDelay = 3, Multiplier = 4 };
enum CustomGamutAdjustType : uint8_t { ColorTemperatureType = 1, CustomGamutDataType = 2 };
enum EthernetType : uint8_t { Etheret1G = 0, Etheret5G = 1, Etheret10G = 2 };
enum FiberType : uint8_t { Fiber1G = 0, Fiber10G = 1, Fiber20G = 2, Fiber40G = 3 };
enum UpdateSyncParamType : uint8_t { LayerChangeType = 0, LowLatencyType = 1 };

// Named values of the device protocol.
inline constexpr int DefaultColorTemperature = 6500, DCIP3D65ColorTemperature = 6504,
                     DCIP3D63ColorTemperature = 6304, NTSCColorTemperature = 6776;
inline constexpr int Close = 1, TwoFrame = 2, ThreeFrame = 3, FourFrame = 4, SixFrame = 6, OddEven = 4;
inline constexpr int MaxBrightnessState = 1, MaxBrightnessNit = 2, MaxBrightnessRatio = 3;
inline constexpr int MaxBrightnessProcessedFlag = 0, MaxBrightnessRatioFlag = 1, MaxBrightnessNitFlag = 2;
inline constexpr int InternalOutputType = 100, RefInOutputType = 101, ActiveOutputType = 102;
inline constexpr int NetPort = 0, OpticalPort = 1, VideoOutPort = 2, GenLockOutPort = 3, NetPortRedundancy = 4,
                     VirtualNetPort = 5;
inline constexpr int TransmissionSpeed1G = 1, TransmissionSpeed5G = 5, TransmissionSpeed10G = 10,
                     TransmissionSpeed20G = 20, TransmissionSpeed40G = 40;
inline constexpr int ENetPortTypeLogic = 0, ENetPortTypePhysical = 1;
inline constexpr int EOutputPriorityLow = 0, EOutputPriorityMiddle = 1, EOutputPriorityHigh = 2;
inline constexpr int RvCard = 0, MultiFuncCard = 1, ThreeDSignalSender = 2;
inline constexpr int LeftEye = 1, RightEye = 0, LRMode = 0, UDMode = 1, FramePacking = 2, Single = 0, Double = 1,
                     Three = 2, SingleThreadDEnabled = 168, DoubleThreadDEnabled = 1, ThreeThreadDEnabled = 2,
                     ThreadDDisable = 40;
inline constexpr int Layout_2x2 = 0, Layout_2x3 = 1, Layout_3x2 = 2;
inline constexpr int Normal = 0, BlackScreen = 1, Freeze = 2;
inline constexpr int DtInvalid = 255;

struct OutputBitDepthInfo {
  OutputBitDepth BitDepth = Output8Bit;
  OutputBitDepth CurrentBitDepth = Output8Bit;
  bool operator==(const OutputBitDepthInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("bitDepth", &OutputBitDepthInfo::BitDepth),
                        json::Field("currentBitDepth", &OutputBitDepthInfo::CurrentBitDepth));
  }
};
PYLORA_JSON_CODEC(OutputBitDepthInfo);

struct ThreeDEmitterParam {
  bool Enable = false;
  uint32_t Ms = 0;
  uint32_t Us = 0;
  bool operator==(const ThreeDEmitterParam&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("enable", &ThreeDEmitterParam::Enable), json::Field("ms", &ThreeDEmitterParam::Ms),
                        json::Field("us", &ThreeDEmitterParam::Us));
  }
};
PYLORA_JSON_CODEC(ThreeDEmitterParam);

struct ThreeD {
  bool Enable = false;
  uint8_t SourceMode = 0;
  uint8_t EyePriority = 0;
  tandrel::Point RightEyeOffset;
  int64_t ThreeDFrame = 0;
  List<int64_t> ThreeDFrameList;
  ThreeDEmitterParam ThreeDEmitterInfo;
  bool operator==(const ThreeD&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("enable", &ThreeD::Enable), json::Field("sourceMode", &ThreeD::SourceMode),
                        json::Field("eyePriority", &ThreeD::EyePriority),
                        json::Field("rightEyeOffset", &ThreeD::RightEyeOffset),
                        json::Field("threeDFrame", &ThreeD::ThreeDFrame),
                        json::Field("threeDFrameList", &ThreeD::ThreeDFrameList),
                        json::Field("threeDEmitterInfo", &ThreeD::ThreeDEmitterInfo));
  }
};
PYLORA_JSON_CODEC(ThreeD);

struct AbsolutePhaseInfo {
  int32_t PhaseLine = 0;
  int32_t PhasePixel = 0;
  bool IsValid = false;
  bool operator==(const AbsolutePhaseInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("phaseline", &AbsolutePhaseInfo::PhaseLine),
                        json::Field("phasepixel", &AbsolutePhaseInfo::PhasePixel),
                        json::Field("isValid", &AbsolutePhaseInfo::IsValid));
  }
};
PYLORA_JSON_CODEC(AbsolutePhaseInfo);

struct CurrentPhase {
  PhaseType Type = PhaseTypeOff;
  double Value = 0;
  AbsolutePhaseInfo AbsoluteValue;
  bool operator==(const CurrentPhase&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("type", &CurrentPhase::Type), json::Field("value", &CurrentPhase::Value),
                        json::Field("absoluteValue", &CurrentPhase::AbsoluteValue));
  }
};
PYLORA_JSON_CODEC(CurrentPhase);

struct SyncFrameRateData {
  uint16_t SelectType = 0;
  float FramerateValue = 0;
  bool operator==(const SyncFrameRateData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("selectedType", &SyncFrameRateData::SelectType),
                        json::Field("frameratevalue", &SyncFrameRateData::FramerateValue));
  }
};
PYLORA_JSON_CODEC(SyncFrameRateData);

struct OutputSynchronizationInfo {
  uint16_t MasterLayerGroupId = 0;
  uint16_t SelectedType = 0;
  List<SyncFrameRateData> SyncFrameRateList;
  uint16_t SelectSource = 0;
  bool operator==(const OutputSynchronizationInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("masterLayerGroupId", &OutputSynchronizationInfo::MasterLayerGroupId),
                        json::Field("selectedType", &OutputSynchronizationInfo::SelectedType),
                        json::Field("syncframeratelist", &OutputSynchronizationInfo::SyncFrameRateList),
                        json::Field("selectSource", &OutputSynchronizationInfo::SelectSource));
  }
};
PYLORA_JSON_CODEC(OutputSynchronizationInfo);

// Bytes of a frame-remapping entry for the WZ controller family.
struct WzBytes {
  std::vector<uint8_t> Video;   // 7 bytes: signs, offsets, colour-off flag
  std::vector<uint8_t> Colour;  // 7 bytes: colours, colour-on flag
  bool operator==(const WzBytes&) const = default;
};

// One remapped frame.
struct FrameRemaping {
  uint8_t Index = 0;
  int16_t OffestX = 0;
  int16_t OffestY = 0;
  uint16_t RData = 0;
  uint16_t GData = 0;
  uint16_t BData = 0;
  bool CustomColourEn = false;

  // The 13-byte form. The index is not part of it: the caller sends it
  // apart. Colours keep their low 8 bits only.
  std::vector<uint8_t> ToBytes() const;
  // The two 7-byte forms of the WZ family (no index either).
  WzBytes ToWzBytes() const;

  bool operator==(const FrameRemaping&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("index", &FrameRemaping::Index), json::Field("offsetX", &FrameRemaping::OffestX),
                        json::Field("offsetY", &FrameRemaping::OffestY), json::Field("rData", &FrameRemaping::RData),
                        json::Field("gData", &FrameRemaping::GData), json::Field("bData", &FrameRemaping::BData),
                        json::Field("customColourEn", &FrameRemaping::CustomColourEn));
  }
};
PYLORA_JSON_CODEC(FrameRemaping);

struct FrameRemapingData {
  std::string ScreenId;
  uint8_t FrameType = 0;
  bool FrameSwitch = false;
  List<FrameRemaping> FrameRemapings;
  bool operator==(const FrameRemapingData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &FrameRemapingData::ScreenId),
                        json::Field("frameType", &FrameRemapingData::FrameType),
                        json::Field("frameSwitch", &FrameRemapingData::FrameSwitch),
                        json::Field("frameRemaping", &FrameRemapingData::FrameRemapings));
  }
};
PYLORA_JSON_CODEC(FrameRemapingData);

struct HDREOTFParams {
  bool OverridePeakLum = false;
  int64_t PeakLuminance = 0;
  int64_t HighLightRatio = 0;
  int64_t DarkRatio = 0;
  int64_t SceRatio = 0;
  bool operator==(const HDREOTFParams&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("overridePeakLum", &HDREOTFParams::OverridePeakLum),
                        json::Field("peakLuminance", &HDREOTFParams::PeakLuminance),
                        json::Field("highLightRatio", &HDREOTFParams::HighLightRatio),
                        json::Field("darkRatio", &HDREOTFParams::DarkRatio),
                        json::Field("sceRatio", &HDREOTFParams::SceRatio));
  }
};
PYLORA_JSON_CODEC(HDREOTFParams);

// Luminance and CIE 1931 x, y chromaticity of a primary or the white point.
struct GamutCoordinates {
  std::string Name;
  double Lum = 0;
  double Cx = 0;
  double Cy = 0;
  bool operator==(const GamutCoordinates&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("name", &GamutCoordinates::Name), json::Field("lum", &GamutCoordinates::Lum),
                        json::Field("cx", &GamutCoordinates::Cx), json::Field("cy", &GamutCoordinates::Cy));
  }
};
PYLORA_JSON_CODEC(GamutCoordinates);

struct Gamut {
  GamutCoordinates RLxy;
  GamutCoordinates GLxy;
  GamutCoordinates BLxy;
  GamutCoordinates WLxy;
  bool operator==(const Gamut&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("rLxy", &Gamut::RLxy), json::Field("gLxy", &Gamut::GLxy),
                        json::Field("bLxy", &Gamut::BLxy), json::Field("wLxy", &Gamut::WLxy));
  }
};
PYLORA_JSON_CODEC(Gamut);

struct GamutInfo {
  std::string Name;
  output::Gamut Gamut;
  bool operator==(const GamutInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("name", &GamutInfo::Name), json::Field("gamut", &GamutInfo::Gamut));
  }
};
PYLORA_JSON_CODEC(GamutInfo);

struct GamutColorInfo {
  GamutInfo TargetGamut;
  uint32_t ColorTemperature = 0;
  bool operator==(const GamutColorInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("targetGamut", &GamutColorInfo::TargetGamut),
                        json::Field("colorTemperature", &GamutColorInfo::ColorTemperature));
  }
};
PYLORA_JSON_CODEC(GamutColorInfo);

struct ScreenColorGamutInfo {
  GamutColorInfo ColorGamutInfo;
  bool FromInputStatus = false;
  bool IsCustomGamut = false;
  bool operator==(const ScreenColorGamutInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("colorGamutInfo", &ScreenColorGamutInfo::ColorGamutInfo),
                        json::Field("fromInputStatus", &ScreenColorGamutInfo::FromInputStatus),
                        json::Field("isCustomGamut", &ScreenColorGamutInfo::IsCustomGamut));
  }
};
PYLORA_JSON_CODEC(ScreenColorGamutInfo);

struct GamutList {
  std::string CurrentGamutName;
  List<ScreenColorGamutInfo> ColorGamutInfoList;
  bool operator==(const GamutList&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("currentGamutName", &GamutList::CurrentGamutName),
                        json::Field("colorGamutInfoList", &GamutList::ColorGamutInfoList));
  }
};
PYLORA_JSON_CODEC(GamutList);

struct CSCParameter {
  int32_t Contrast = 0;
  int32_t Saturation = 0;
  int32_t Hue = 0;
  bool operator==(const CSCParameter&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("contrast", &CSCParameter::Contrast),
                        json::Field("saturation", &CSCParameter::Saturation), json::Field("hue", &CSCParameter::Hue));
  }
};
PYLORA_JSON_CODEC(CSCParameter);

struct CurrentSubpixelParam {
  SubPixelDisplayMode Mode = StandardMode;
  CSCParameter CSC;
  int32_t Sharpness = 0;
  bool operator==(const CurrentSubpixelParam&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("mode", &CurrentSubpixelParam::Mode), json::Field("csc", &CurrentSubpixelParam::CSC),
                        json::Field("sharpness", &CurrentSubpixelParam::Sharpness));
  }
};
PYLORA_JSON_CODEC(CurrentSubpixelParam);

struct MaxBrightnessInfo {
  bool State = false;
  uint16_t Nit = 0;
  float Ratio = 0;
  bool operator==(const MaxBrightnessInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("state", &MaxBrightnessInfo::State), json::Field("nit", &MaxBrightnessInfo::Nit),
                        json::Field("ratio", &MaxBrightnessInfo::Ratio));
  }
};
PYLORA_JSON_CODEC(MaxBrightnessInfo);

// Output settings of one screen.
struct OutputInfo {
  std::string ScreenId;
  bool LowDelay = false;
  uint8_t AdditionalFrameDelay = 0;
  OutputBitDepthInfo OutputBitDepth;
  output::ThreeD ThreeD;
  float CurrentFrameRate = 0;
  float CurtainMaxFrameRate = 0;
  List<float> PhaseList;
  CurrentPhase CurPhase;
  OutputSynchronizationInfo Genlock;
  output::FrameRemapingData FrameRemapingData;
  output::HDREOTFParams HDREOTFParams;
  output::GamutList GamutList;
  CurrentSubpixelParam SubpixelParam;
  List<CurrentSubpixelParam> DefaultSubpixelParam;
  output::MaxBrightnessInfo MaxBrightnessInfo;
  bool operator==(const OutputInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &OutputInfo::ScreenId), json::Field("lowDelay", &OutputInfo::LowDelay),
                        json::Field("additionalFrameDelay", &OutputInfo::AdditionalFrameDelay),
                        json::Field("outputBitDepth", &OutputInfo::OutputBitDepth),
                        json::Field("threeD", &OutputInfo::ThreeD),
                        json::Field("currentFrameRate", &OutputInfo::CurrentFrameRate),
                        json::Field("curtainMaxFrameRate", &OutputInfo::CurtainMaxFrameRate),
                        json::Field("phaseList", &OutputInfo::PhaseList), json::Field("curPhase", &OutputInfo::CurPhase),
                        json::Field("genlock", &OutputInfo::Genlock),
                        json::Field("frameRemapingData", &OutputInfo::FrameRemapingData),
                        json::Field("hDREOTFParams", &OutputInfo::HDREOTFParams),
                        json::Field("gamutList", &OutputInfo::GamutList),
                        json::Field("subpixelParam", &OutputInfo::SubpixelParam),
                        json::Field("defaultSubpixelParam", &OutputInfo::DefaultSubpixelParam),
                        json::Field("maxBrightnessInfo", &OutputInfo::MaxBrightnessInfo));
  }
};
PYLORA_JSON_CODEC(OutputInfo);

// ---- ports ----

struct OutPutPortsPara {
  uint16_t ID = 0;
  int64_t Type = 0;
  bool LinkState = false;
  bool BackupState = false;
  bool LoopBackState = false;
  int64_t SilkScreenNo = 0;
  int64_t InterfaceType = 0;
  bool operator==(const OutPutPortsPara&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &OutPutPortsPara::ID), json::Field("type", &OutPutPortsPara::Type),
                        json::Field("linkState", &OutPutPortsPara::LinkState),
                        json::Field("backupState", &OutPutPortsPara::BackupState),
                        json::Field("loopBackState", &OutPutPortsPara::LoopBackState),
                        json::Field("silkScreenNo", &OutPutPortsPara::SilkScreenNo),
                        json::Field("interfaceType", &OutPutPortsPara::InterfaceType));
  }
};
PYLORA_JSON_CODEC(OutPutPortsPara);

// The ports of one output card.
struct OutPutPortsInfo {
  uint8_t CardId = 0;
  uint16_t CanvasId = 0;
  List<OutPutPortsPara> OutputPortInfoList;
  bool operator==(const OutPutPortsInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("cardId", &OutPutPortsInfo::CardId),
                        json::Field("canvasId", &OutPutPortsInfo::CanvasId),
                        json::Field("outputPortInfoList", &OutPutPortsInfo::OutputPortInfoList));
  }
};
PYLORA_JSON_CODEC(OutPutPortsInfo);

// Link change of one port.
struct PortLinkState {
  uint8_t CardId = 0;
  uint16_t Port = 0;
  bool LinkState = false;
  bool BackupState = false;
  uint8_t Type = 0;
  bool operator==(const PortLinkState&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("cardId", &PortLinkState::CardId), json::Field("port", &PortLinkState::Port),
                        json::Field("linkState", &PortLinkState::LinkState),
                        json::Field("backupState", &PortLinkState::BackupState),
                        json::Field("type", &PortLinkState::Type));
  }
};
PYLORA_JSON_CODEC(PortLinkState);

// The output ports that carry a canvas.
struct PortListInfo {
  uint8_t OutputCardId = 0;
  uint16_t CanvasId = 0;
  List<uint16_t> OutPutIDs;
  bool operator==(const PortListInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("outputCardID", &PortListInfo::OutputCardId),
                        json::Field("canvasID", &PortListInfo::CanvasId),
                        json::Field("outputIDs", &PortListInfo::OutPutIDs));
  }
};
PYLORA_JSON_CODEC(PortListInfo);

// ---- internal records ----

struct DefaultDisplayModeSubpixelParams {
  int32_t StandardModeDefaultParams = 0;
  int32_t DocumentModeDefaultParams = 0;
  int32_t VideoImageModeDefaultParams = 0;
  bool operator==(const DefaultDisplayModeSubpixelParams&) const = default;
};
struct SPRInputParamWidthHeightNum {
  uint8_t WidthNum = 0;
  uint8_t HeightNum = 0;
  bool operator==(const SPRInputParamWidthHeightNum&) const = default;
};
struct SPRInputParamInfo {
  int64_t Arrange = 0;
  int64_t TriangleDirect = 0;
  bool operator==(const SPRInputParamInfo&) const = default;
};

// ---- reference tables, built once and only read ----

// Standard colour gamuts by name (ten entries).
const std::map<std::string, GamutColorInfo>& TargetGamut();
// Colour temperature of the standard gamuts that have one (eight entries).
const std::map<std::string, double>& TargetColorTemperature();
// The gamut names offered to the operator.
const std::set<std::string>& ZQKShowStandardGamut();
// Bits per colour of an output bit depth code.
const std::map<OutputBitDepth, uint8_t>& BitDepthToUint8();

}  // namespace pylora::tandrel::output
