// The port lists an older-protocol ("V1.0") device answers: its output
// ports and its input sources, as the server model reads them.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "tandrel/common/list.h"

namespace pylora::model {

// Output port types.
inline constexpr int64_t NetPortType = 0, OpticalPortType = 1;

// One element of "/api/v1/device/output/ports".
struct PortsPara {
  int64_t ID = 0;
  int64_t Type = 0;
  bool LinkState = false;
  bool BackupState = false;
  bool LoopBackState = false;
  int64_t SilkScreenNo = 0;
  bool operator==(const PortsPara&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &PortsPara::ID), json::Field("type", &PortsPara::Type),
                        json::Field("linkState", &PortsPara::LinkState),
                        json::Field("backupState", &PortsPara::BackupState),
                        json::Field("loopBackState", &PortsPara::LoopBackState),
                        json::Field("silkScreenNo", &PortsPara::SilkScreenNo));
  }
};
PYLORA_JSON_CODEC(PortsPara);

struct EdidSize {
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const EdidSize&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("width", &EdidSize::Width), json::Field("height", &EdidSize::Height));
  }
};
PYLORA_JSON_CODEC(EdidSize);

struct EdidInfo {
  EdidSize Resolution;
  float RefreshRate = 0;
  bool IsCustom = false;
  bool operator==(const EdidInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("resolution", &EdidInfo::Resolution),
                        json::Field("refreshRate", &EdidInfo::RefreshRate),
                        json::Field("isCustom", &EdidInfo::IsCustom));
  }
};
PYLORA_JSON_CODEC(EdidInfo);

struct ActualResolutionPara {
  int64_t Height = 0;
  int64_t Width = 0;
  bool operator==(const ActualResolutionPara&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("height", &ActualResolutionPara::Height),
                        json::Field("width", &ActualResolutionPara::Width));
  }
};
PYLORA_JSON_CODEC(ActualResolutionPara);

// HDR metadata of a source; the frame header values are not carried.
struct MetaData {
  uint8_t InfoFrameType = 0;
  uint8_t InfoFrameVersion = 0;
  uint8_t InfoFramLength = 0;
  uint8_t Checksum = 0;
  uint8_t SourceTye = 0;
  uint16_t MaxLight = 0;
  float MinMasterDisplayLight = 0;
  float MaxMasterDisplayLight = 0;
  float MaxContentLight = 0;
  float MaxFrameAvgLight = 0;
  float WhitePointX = 0;
  float WhitePointY = 0;
  bool operator==(const MetaData&) const = default;
  static constexpr auto JsonFields() {
    using M = MetaData;
    return json::Fields(json::Field("minMasterDisplayLight", &M::MinMasterDisplayLight),
                        json::Field("maxMasterDisplayLight", &M::MaxMasterDisplayLight),
                        json::Field("maxContentLight", &M::MaxContentLight),
                        json::Field("maxFrameAvgLight", &M::MaxFrameAvgLight),
                        json::Field("whitePointX", &M::WhitePointX), json::Field("whitePointY", &M::WhitePointY));
  }
};
PYLORA_JSON_CODEC(MetaData);

struct HDRParameter {
  uint8_t OverrideHDRType = 0;
  uint8_t PQMode = 0;
  bool PQMaxCllChecked = false;
  uint16_t PQMaxCll = 0;
  uint8_t RealHdrType = 0;
  bool operator==(const HDRParameter&) const = default;
  static constexpr auto JsonFields() {
    using H = HDRParameter;
    return json::Fields(json::Field("overrideHdrType", &H::OverrideHDRType), json::Field("pqMode", &H::PQMode),
                        json::Field("pqMaxCllChecked", &H::PQMaxCllChecked), json::Field("pqMaxCll", &H::PQMaxCll),
                        json::Field("realHdrType", &H::RealHdrType));
  }
};
PYLORA_JSON_CODEC(HDRParameter);

// One element of "/api/v1/device/input/sources".
struct PortParaInfo {
  int64_t ID = 0;
  uint8_t InputType = 0;
  std::string InputName;
  int64_t StepWidth = 0;
  int64_t StepHeight = 0;
  int64_t YUV420StepWidth = 0;
  int64_t YUV420StepHeight = 0;
  std::string SupportFrameRate;
  std::string SupportResolution;
  int64_t MaxWidth = 0;
  int64_t MaxHeight = 0;
  int64_t MinWidth = 0;
  int64_t MinHeight = 0;
  model::ActualResolutionPara ActualResolution;
  float ActualRefreshRate = 0;
  int64_t BitDepth = 0;
  std::string ColorSpace;
  std::string DynamicRange;
  std::string Gamut;
  int64_t Range = 0;
  int64_t ScanMode = 0;
  bool InPhase = false;
  EdidInfo DefaultEDID;
  bool Usable = false;
  uint8_t GroupID = 0;
  bool IsSupportHDR = false;
  bool IsSupportMetaData = false;
  bool IsSupportEDID = false;
  bool IsSupportInputOverride = false;
  bool IsSupportColorAdjust = false;
  uint8_t SourceChannel = 0;
  model::MetaData MetaData;
  HDRParameter HDRParams;
  bool IsSupportHDRParams = false;
  bool IsSupportPQMaxCllChecked = false;
  tandrel::List<uint16_t> HDRList;
  bool IsEdidCustom = false;
  bool operator==(const PortParaInfo&) const = default;
  static constexpr auto JsonFields() {
    using P = PortParaInfo;
    using json::Field;
    return json::Fields(
        Field("id", &P::ID), Field("type", &P::InputType), Field("name", &P::InputName), Field("step", &P::StepWidth),
        Field("stepHeight", &P::StepHeight), Field("yuv420StepWidth", &P::YUV420StepWidth),
        Field("yuv420StepHeight", &P::YUV420StepHeight), Field("supportFrameRate", &P::SupportFrameRate),
        Field("supportResolution", &P::SupportResolution), Field("maxwidth", &P::MaxWidth),
        Field("maxheight", &P::MaxHeight), Field("minwidth", &P::MinWidth), Field("minheight", &P::MinHeight),
        Field("actualResolution", &P::ActualResolution), Field("actualRefreshRate", &P::ActualRefreshRate),
        Field("bitDepth", &P::BitDepth), Field("colorSpace", &P::ColorSpace), Field("dynamicRange", &P::DynamicRange),
        Field("gamut", &P::Gamut), Field("range", &P::Range), Field("scanMode", &P::ScanMode),
        Field("inPhase", &P::InPhase), Field("defaultEDID", &P::DefaultEDID), Field("usable", &P::Usable),
        Field("groupId", &P::GroupID), Field("isSupportHDR", &P::IsSupportHDR),
        Field("isSupportMetaData", &P::IsSupportMetaData), Field("isSupportEDID", &P::IsSupportEDID),
        Field("isSupportInputOverride", &P::IsSupportInputOverride),
        Field("isSupportColorAdjust", &P::IsSupportColorAdjust), Field("sourceChannel", &P::SourceChannel),
        Field("metaData", &P::MetaData), Field("hDRParams", &P::HDRParams),
        Field("isSupportHDRParams", &P::IsSupportHDRParams),
        Field("isSupportPQMaxCllChecked", &P::IsSupportPQMaxCllChecked), Field("hdrList", &P::HDRList),
        Field("isEdidCustom", &P::IsEdidCustom));
  }
};
PYLORA_JSON_CODEC(PortParaInfo);

}  // namespace pylora::model
