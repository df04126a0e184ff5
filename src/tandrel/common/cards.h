// Output and input cards as the device-side model describes them: the
// card header, the canvases an output card drives with their ports, and
// the sources of an input card. Every key is always written; a list never
// set is null.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "tandrel/common/device.h"
#include "tandrel/common/input.h"
#include "tandrel/common/list.h"

namespace pylora::tandrel::subboard {

struct FirmwareVersion {
  std::string VersionName;
  std::string VersionNumber;
  std::string VersionRemark;
  std::string FileNum;
  bool operator==(const FirmwareVersion&) const = default;
  static constexpr auto JsonFields() {
    using F = FirmwareVersion;
    return json::Fields(json::Field("versionName", &F::VersionName), json::Field("versionNumber", &F::VersionNumber),
                        json::Field("versionRemark", &F::VersionRemark), json::Field("fileNum", &F::FileNum));
  }
};
PYLORA_JSON_CODEC(FirmwareVersion);

// The header every sub-card record starts with.
struct SubCardInfo {
  uint8_t Id = 0;
  std::string Name;
  uint32_t ModelId = 0;
  uint8_t BandWidth = 0;
  uint8_t SlotId = 0;
  uint8_t HwSlotId = 0;
  uint8_t CardType = 0;
  uint8_t CardStatus = 0;
  uint8_t VersionStatus = 0;
  std::string Sn;
  subboard::FirmwareVersion HardwareVersion;
  subboard::FirmwareVersion FirmwareVersion;
  bool operator==(const SubCardInfo&) const = default;
  static constexpr auto JsonFields() {
    using S = SubCardInfo;
    return json::Fields(json::Field("id", &S::Id), json::Field("name", &S::Name), json::Field("modelId", &S::ModelId),
                        json::Field("bandWidth", &S::BandWidth), json::Field("slotId", &S::SlotId),
                        json::Field("hwSlotId", &S::HwSlotId), json::Field("cardType", &S::CardType),
                        json::Field("cardStatus", &S::CardStatus), json::Field("versionStatus", &S::VersionStatus),
                        json::Field("sn", &S::Sn), json::Field("hardwareVersion", &S::HardwareVersion),
                        json::Field("firmwareVersion", &S::FirmwareVersion));
  }
};
PYLORA_JSON_CODEC(SubCardInfo);

}  // namespace pylora::tandrel::subboard

namespace pylora::tandrel::output {

struct Resolution {
  int64_t Width = 0;
  int64_t Height = 0;
  bool operator==(const Resolution&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("width", &Resolution::Width), json::Field("height", &Resolution::Height));
  }
};
PYLORA_JSON_CODEC(Resolution);

struct Position {
  int64_t X = 0;
  int64_t Y = 0;
  bool operator==(const Position&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("x", &Position::X), json::Field("y", &Position::Y));
  }
};
PYLORA_JSON_CODEC(Position);

struct NetPortInfo {
  uint16_t ID = 0;
  bool Status = false;
  uint16_t FiberPortId = 0;
  bool BackupState = false;
  bool LoopBackState = false;
  int64_t SilkScreenNo = 0;
  uint8_t Type = 0;
  bool operator==(const NetPortInfo&) const = default;
  static constexpr auto JsonFields() {
    using N = NetPortInfo;
    return json::Fields(json::Field("id", &N::ID), json::Field("status", &N::Status),
                        json::Field("opticalId", &N::FiberPortId), json::Field("backupState", &N::BackupState),
                        json::Field("loopBackState", &N::LoopBackState), json::Field("silkScreenNo", &N::SilkScreenNo),
                        json::Field("type", &N::Type));
  }
};
PYLORA_JSON_CODEC(NetPortInfo);

struct FiberPortInfo {
  uint16_t ID = 0;
  bool Status = false;
  int64_t SilkScreenNo = 0;
  int64_t InterfaceType = 0;
  bool operator==(const FiberPortInfo&) const = default;
  static constexpr auto JsonFields() {
    using F = FiberPortInfo;
    return json::Fields(json::Field("id", &F::ID), json::Field("status", &F::Status),
                        json::Field("silkScreenNo", &F::SilkScreenNo),
                        json::Field("interfaceType", &F::InterfaceType));
  }
};
PYLORA_JSON_CODEC(FiberPortInfo);

struct OutputPortInfo {
  List<NetPortInfo> NetPortInfoList;
  List<FiberPortInfo> FiberPortInfoList;
  bool operator==(const OutputPortInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("netPortInfoList", &OutputPortInfo::NetPortInfoList),
                        json::Field("opticalPortInfoList", &OutputPortInfo::FiberPortInfoList));
  }
};
PYLORA_JSON_CODEC(OutputPortInfo);

struct CanvasInfo {
  uint16_t Id = 0;
  uint16_t CanvasId = 0;
  output::Resolution Resolution;
  float Frequency = 0;
  output::Position Position;
  output::OutputPortInfo OutputPortInfo;
  List<device::CanvasSizeInfo> SupportSizeList;
  bool operator==(const CanvasInfo&) const = default;
  static constexpr auto JsonFields() {
    using C = CanvasInfo;
    return json::Fields(json::Field("id", &C::Id), json::Field("canvasId", &C::CanvasId),
                        json::Field("resolution", &C::Resolution), json::Field("frequency", &C::Frequency),
                        json::Field("position", &C::Position), json::Field("outputPortInfo", &C::OutputPortInfo),
                        json::Field("supportSizeList", &C::SupportSizeList));
  }
};
PYLORA_JSON_CODEC(CanvasInfo);

struct OutputCard : subboard::SubCardInfo {
  List<CanvasInfo> CanvasList;
  bool operator==(const OutputCard&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::EmbedBase<subboard::SubCardInfo>(), json::Field("canvasList", &OutputCard::CanvasList));
  }
};
PYLORA_JSON_CODEC(OutputCard);

}  // namespace pylora::tandrel::output

namespace pylora::tandrel::input {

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

struct EdidInfo {
  tandrel::Size Resolution;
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

// One source of an input card.
struct PortParaInfo {
  int64_t ID = 0;
  int64_t CardId = 0;
  uint8_t InputType = 0;
  std::string InputName;
  int64_t StepWidth = 0;
  int64_t StepHeight = 0;
  int64_t YUV420StepWidth = 0;
  int64_t YUV420StepHeight = 0;
  uint8_t SourceStatus = 0;
  std::string SupportFrameRate;
  std::string SupportResolution;
  int64_t MaxWidth = 0;
  int64_t MaxHeight = 0;
  int64_t MinWidth = 0;
  int64_t MinHeight = 0;
  input::ActualResolutionPara ActualResolution;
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
  uint16_t GroupId = 0;
  uint8_t Order = 0;
  bool IsSupportHDROverwrite = false;
  bool IsSupportMetaData = false;
  bool IsSupportEDID = false;
  bool IsSupportInputOverride = false;
  bool IsSupportColorAdjust = false;
  uint8_t SourceChannel = 0;
  input::MetaData MetaData;
  bool IsSupportHDRParams = false;
  bool IsSupportPQMaxCllChecked = false;
  List<uint16_t> HDRList;
  bool IsEdidCustom = false;
  bool IsSupportCapacity = false;
  List<json::RawMessage> SupportCapacities;  // not filled by the server
  std::string Ip;
  uint16_t Port = 0;
  List<input::FiberPortLinkStatus> FiberPortLinkStatus;
  bool IsSupportIPAndPort = false;
  uint32_t MaxCapacity = 0;
  uint32_t MinCapacity = 0;
  uint16_t MonitorSlotId = 0;
  List<ColorSpaceType> SupportColorSpace;
  bool IsSupportSPDIF = false;
  bool operator==(const PortParaInfo&) const = default;
  static constexpr auto JsonFields() {
    using P = PortParaInfo;
    using json::Field;
    return json::Fields(
        Field("id", &P::ID), Field("cardId", &P::CardId), Field("type", &P::InputType), Field("name", &P::InputName),
        Field("step", &P::StepWidth), Field("stepHeight", &P::StepHeight),
        Field("yuv420StepWidth", &P::YUV420StepWidth), Field("yuv420StepHeight", &P::YUV420StepHeight),
        Field("sourceStatus", &P::SourceStatus), Field("supportFrameRate", &P::SupportFrameRate),
        Field("supportResolution", &P::SupportResolution), Field("maxwidth", &P::MaxWidth),
        Field("maxheight", &P::MaxHeight), Field("minwidth", &P::MinWidth), Field("minheight", &P::MinHeight),
        Field("actualResolution", &P::ActualResolution), Field("actualRefreshRate", &P::ActualRefreshRate),
        Field("bitDepth", &P::BitDepth), Field("colorSpace", &P::ColorSpace), Field("dynamicRange", &P::DynamicRange),
        Field("gamut", &P::Gamut), Field("range", &P::Range), Field("scanMode", &P::ScanMode),
        Field("inPhase", &P::InPhase), Field("defaultEDID", &P::DefaultEDID), Field("usable", &P::Usable),
        Field("groupId", &P::GroupId), Field("order", &P::Order), Field("isSupportHDR", &P::IsSupportHDROverwrite),
        Field("isSupportMetaData", &P::IsSupportMetaData), Field("isSupportEDID", &P::IsSupportEDID),
        Field("isSupportInputOverride", &P::IsSupportInputOverride),
        Field("isSupportColorAdjust", &P::IsSupportColorAdjust), Field("sourceChannel", &P::SourceChannel),
        Field("metaData", &P::MetaData), Field("isSupportHDRParams", &P::IsSupportHDRParams),
        Field("isSupportPQMaxCllChecked", &P::IsSupportPQMaxCllChecked), Field("hdrList", &P::HDRList),
        Field("isEdidCustom", &P::IsEdidCustom), Field("isSupportCapacities", &P::IsSupportCapacity),
        Field("supportCapacities", &P::SupportCapacities), Field("ip", &P::Ip), Field("port", &P::Port),
        Field("fiberPortLinkStatus", &P::FiberPortLinkStatus), Field("isSupportIPAndPort", &P::IsSupportIPAndPort),
        Field("maxCapacity", &P::MaxCapacity), Field("minCapacity", &P::MinCapacity),
        Field("monitorSlotId", &P::MonitorSlotId), Field("supportColorSpace", &P::SupportColorSpace),
        Field("isSupportSPDIF", &P::IsSupportSPDIF));
  }
};
PYLORA_JSON_CODEC(PortParaInfo);

struct InputCard : subboard::SubCardInfo {
  List<PortParaInfo> SourceList;
  bool operator==(const InputCard&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::EmbedBase<subboard::SubCardInfo>(), json::Field("sourceList", &InputCard::SourceList));
  }
};
PYLORA_JSON_CODEC(InputCard);

}  // namespace pylora::tandrel::input
