// Device information of an older-protocol ("V1.0") device, as its
// hardware-information endpoint answers it, and the device's other small
// answers that the server reads.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "common/util/types_geometry.h"
#include "tandrel/common/list.h"

namespace pylora::modelv0_0::device {

using tandrel::List;

struct SnInfo {
  int8_t Type = 0;
  std::string Sn;
  uint16_t ModelID = 0;
  bool operator==(const SnInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("type", &SnInfo::Type), json::Field("sn", &SnInfo::Sn),
                        json::Field("modelId", &SnInfo::ModelID));
  }
};
PYLORA_JSON_CODEC(SnInfo);

struct SubBoardInfo {
  SnInfo InputSn;
  SnInfo SASASn;
  SnInfo SASBSn;
  SnInfo QSFPSn;
  bool operator==(const SubBoardInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("inputSn", &SubBoardInfo::InputSn), json::Field("sasaSn", &SubBoardInfo::SASASn),
                        json::Field("sasbSn", &SubBoardInfo::SASBSn), json::Field("qsfpSn", &SubBoardInfo::QSFPSn));
  }
};
PYLORA_JSON_CODEC(SubBoardInfo);

struct MosaicMode {
  int64_t Value = 0;
  std::string Comment;
  List<int64_t> InputType;
  bool operator==(const MosaicMode&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("value", &MosaicMode::Value), json::Field("comment", &MosaicMode::Comment),
                        json::Field("inputType", &MosaicMode::InputType));
  }
};
PYLORA_JSON_CODEC(MosaicMode);

struct Mosaic {
  List<MosaicMode> Mode;
  bool operator==(const Mosaic&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("mode", &Mosaic::Mode)); }
};
PYLORA_JSON_CODEC(Mosaic);

struct HWMonitor {
  bool ArmSupported = false;
  bool FanSupported = false;
  bool FpgaSupported = false;
  bool InputSubCardSupported = false;
  bool MainBordSupported = false;
  bool NetWorkSubCardSupported = false;
  bool OpticalCardSupported = false;
  bool operator==(const HWMonitor&) const = default;
  static constexpr auto JsonFields() {
    using H = HWMonitor;
    return json::Fields(json::Field("armSupported", &H::ArmSupported), json::Field("fanSupported", &H::FanSupported),
                        json::Field("fpgaSupported", &H::FpgaSupported),
                        json::Field("inputSubCardSupported", &H::InputSubCardSupported),
                        json::Field("mainBordSupported", &H::MainBordSupported),
                        json::Field("netWorkSubCardSupported", &H::NetWorkSubCardSupported),
                        json::Field("opticalCardSupported", &H::OpticalCardSupported));
  }
};
PYLORA_JSON_CODEC(HWMonitor);

struct SetupRange {
  int64_t Min = 0;
  int64_t Max = 0;
  int64_t Step = 0;
  bool operator==(const SetupRange&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("min", &SetupRange::Min), json::Field("max", &SetupRange::Max),
                        json::Field("step", &SetupRange::Step));
  }
};
PYLORA_JSON_CODEC(SetupRange);

struct PresetImageSetInfo {
  int64_t MaxWidth = 0;
  int64_t MaxHeight = 0;
  bool operator==(const PresetImageSetInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("maxWidth", &PresetImageSetInfo::MaxWidth),
                        json::Field("maxHeight", &PresetImageSetInfo::MaxHeight));
  }
};
PYLORA_JSON_CODEC(PresetImageSetInfo);

// The older capability record: the fields the current record copies by
// name (same keys), plus the mosaic modes and a single internal bit depth.
struct Capability {
  bool SystemLatency = false;
  bool Processing = false;
  uint8_t FpgaNum = 0;
  bool Rotation = false;
  bool Mirror = false;
  bool ThreeD = false;
  bool MultiUserThreeD = false;
  List<int64_t> MultiUserThreeDNum;
  bool ThreeDFrame = false;
  List<int64_t> ThreeDSource;
  bool ThreeDRightOffset = false;
  bool CabinetCorrectionMng = false;
  bool HDR10 = false;
  bool InputBackup = false;
  bool Sync = false;
  bool GenLock = false;
  bool FrameRateMultiplication = false;
  bool ShutterSync = false;
  bool PhotoelectricConversion = false;
  bool LowLatency = false;
  bool AdditionalFrameDelay = false;
  bool BlackLevel = false;
  int64_t BaseImageCount = 0;
  bool InputZoom = false;
  bool NegPosSupport = false;
  int64_t MaxCapacity = 0;
  bool PresetImage = false;
  bool AbnormalImage = false;
  bool CustomTestImage = false;
  bool InputImageEcho = false;
  bool OutputImageEcho = false;
  bool HDCP = false;
  bool LimitToFull = false;
  bool HighLights = false;
  bool Shadow = false;
  bool SignalTransmitter = false;
  bool ABL = false;
  bool EDE = false;
  bool ITMO = false;
  bool ColorReplace = false;
  bool ColorCalibration = false;
  bool SystemRestore = false;
  bool ThreeDLUT = false;
  bool PIP = false;
  bool CSC = false;
  bool InputAutoSwitch = false;
  bool HDMIModeSetting = false;
  List<uint8_t> HDMISilkNumberOrder;
  List<uint8_t> SDISilkNumberOrder;
  bool FrameRemaping = false;
  bool Curve = false;
  bool NoVideoSignal = false;
  int64_t MaxWidth = 0;
  int64_t MaxHeight = 0;
  int64_t PresetImageMaxNum = 0;
  List<int64_t> OutputBitDepth;
  uint8_t BitDepth = 0;
  uint8_t InternalBitDepth = 0;
  List<int64_t> ColorSpaceType;
  List<int64_t> ColorGamutType;
  device::Mosaic Mosaic;
  types::Size PresetImageSize;
  device::PresetImageSetInfo PresetImageSetInfo;
  SetupRange AdditionalFrameDelayRange;
  SetupRange FrameRateMultiplicationRange;
  SetupRange ThreeDRightEyeOffsetRange;
  device::HWMonitor HWMonitor;
  bool VideoController = false;
  uint16_t VideoDelayDecrease = 0;
  types::Size DefaultCurtainSize;
  types::Size MaxCurtainSize;
  int8_t MaxLayerNumber = 0;
  uint32_t MaxCurtainArea = 0;
  float MaxCurtainCapacity = 0;
  uint32_t MaxLayerArea = 0;
  bool ModifyCurtainSize = false;
  bool ModifyLayerCoordinate = false;
  bool ModifyLayerSize = false;
  bool SupportLayerCut = false;
  bool SupportLayerBorder = false;
  bool SupportLayerZOrder = false;
  types::Size MinLayerSize;
  types::Size MaxLayerSize;
  bool SupportLayerStretch = false;
  bool SupportLayerOriginSize = false;
  bool SupportLayerScreenSize = false;
  int64_t BlackLevelOutPutBit = 0;
  bool CabinetsPainter = false;
  uint32_t MaxSourceDefaultWidth = 0;
  uint32_t MaxSourceDefaultHeight = 0;
  int64_t ChannelNumber = 0;
  bool Preset = false;
  bool PresetNameCheck = false;
  bool CustomGamutNameChange = false;
  bool CustomRate = false;
  List<uint8_t> SupportSourcecutTypes;
  uint32_t MinSourcecutResolutionProduct = 0;
  int32_t MinSourcecutWidth = 0;
  int32_t MinSourcecutHeight = 0;
  bool CinemaTxTest = false;
  bool ArtNet = false;
  bool SNMP = false;
  int64_t MinFrameOffset = 0;
  int64_t MaxFrameOffset = 0;
  List<uint8_t> SupportHDRSourceTypes;
  bool VyxManager = false;
  bool DeviceAutoTimeEnable = false;
  bool BrightnessCorrectionSwitch = false;
  bool AdjacentNetportBackup = false;
  bool SupportControllerPosition = false;
  List<int64_t> VirtualMode;
  bool UserManual = false;
  bool ShortcutKey = false;
  bool SupportControllerCurtainSize = false;
  int64_t MaxControllerCurtainWidth = 0;
  int64_t MaxControllerCurtainHeight = 0;
  bool SupportCable = false;

  bool operator==(const Capability&) const = default;
  static constexpr auto JsonFields() {
    using C = Capability;
    using json::Field;
    return json::Fields(
        Field("systemLatency", &C::SystemLatency), Field("processing", &C::Processing),
        Field("rotation", &C::Rotation), Field("mirror", &C::Mirror), Field("3D", &C::ThreeD),
        Field("multiUserThreeD", &C::MultiUserThreeD), Field("multiUserThreeDNum", &C::MultiUserThreeDNum),
        Field("threeDFrame", &C::ThreeDFrame), Field("threeDSource", &C::ThreeDSource),
        Field("threeDRightOffset", &C::ThreeDRightOffset),
        Field("CabinetManagementTool", &C::CabinetCorrectionMng), Field("HDR10", &C::HDR10),
        Field("inputBackup", &C::InputBackup), Field("sync", &C::Sync), Field("genLock", &C::GenLock),
        Field("frameRateMultiplication", &C::FrameRateMultiplication), Field("shutterSync", &C::ShutterSync),
        Field("photoelectricConversion", &C::PhotoelectricConversion), Field("lowLatency", &C::LowLatency),
        Field("additionalFrameDelay", &C::AdditionalFrameDelay), Field("blackLevel", &C::BlackLevel),
        Field("baseImageCount", &C::BaseImageCount), Field("inputZoom", &C::InputZoom),
        Field("negPosSupport", &C::NegPosSupport), Field("maxCapacity", &C::MaxCapacity),
        Field("presetImage", &C::PresetImage), Field("abnormalImage", &C::AbnormalImage),
        Field("customTestImage", &C::CustomTestImage), Field("inputImageEcho", &C::InputImageEcho),
        Field("outputImageEcho", &C::OutputImageEcho), Field("HDCP", &C::HDCP), Field("limitToFull", &C::LimitToFull),
        Field("highLights", &C::HighLights), Field("shadow", &C::Shadow),
        Field("signalTransmitter", &C::SignalTransmitter), Field("ABL", &C::ABL), Field("EDE", &C::EDE),
        Field("ITMO", &C::ITMO), Field("colorReplace", &C::ColorReplace),
        Field("colorCalibration", &C::ColorCalibration), Field("systemRestore", &C::SystemRestore),
        Field("3DLUT", &C::ThreeDLUT), Field("PIP", &C::PIP), Field("CSC", &C::CSC),
        Field("inputAutoSwitch", &C::InputAutoSwitch), Field("hdmiModeSetting", &C::HDMIModeSetting),
        Field("frameRemaping", &C::FrameRemaping),
        Field("curve", &C::Curve), Field("noVideoSignal", &C::NoVideoSignal), Field("maxWidth", &C::MaxWidth),
        Field("maxHeight", &C::MaxHeight), Field("presetImageMaxNum", &C::PresetImageMaxNum),
        Field("outputBitDepth", &C::OutputBitDepth), Field("bitDepth", &C::BitDepth),
        Field("internalBitDepth", &C::InternalBitDepth), Field("colorSpaceType", &C::ColorSpaceType),
        Field("colorGamutType", &C::ColorGamutType), Field("mosaic", &C::Mosaic),
        Field("presetImageSize", &C::PresetImageSize), Field("presetImageSetInfo", &C::PresetImageSetInfo),
        Field("additionalFrameDelayRange", &C::AdditionalFrameDelayRange),
        Field("frameRateMultiplicationRange", &C::FrameRateMultiplicationRange),
        Field("threeDRightEyeOffsetRange", &C::ThreeDRightEyeOffsetRange), Field("hwMonitor", &C::HWMonitor),
        Field("videoController", &C::VideoController), Field("videoDelayDecrease", &C::VideoDelayDecrease),
        Field("defaultCurtainSize", &C::DefaultCurtainSize),
        Field("curtainSizeLimit", &C::MaxCurtainSize), Field("layerNumberLimit", &C::MaxLayerNumber),
        Field("maxCurtainArea", &C::MaxCurtainArea), Field("maxCurtainCapacity", &C::MaxCurtainCapacity),
        Field("maxLayerArea", &C::MaxLayerArea), Field("modifyCurtainSize", &C::ModifyCurtainSize),
        Field("modifyLayerCoordinate", &C::ModifyLayerCoordinate), Field("modifyLayerSize", &C::ModifyLayerSize),
        Field("supportLayerCut", &C::SupportLayerCut), Field("supportLayerBorder", &C::SupportLayerBorder),
        Field("supportLayerZOrder", &C::SupportLayerZOrder), Field("minLayerSize", &C::MinLayerSize),
        Field("maxLayerSize", &C::MaxLayerSize), Field("supportLayerStretch", &C::SupportLayerStretch),
        Field("supportLayerOriginSize", &C::SupportLayerOriginSize),
        Field("supportLayerScreenSize", &C::SupportLayerScreenSize),
        Field("blackLevelOutPutBit", &C::BlackLevelOutPutBit), Field("cabinetsPainter", &C::CabinetsPainter),
        Field("maxSourceDefaultWidth", &C::MaxSourceDefaultWidth),
        Field("maxSourceDefaultHeight", &C::MaxSourceDefaultHeight), Field("channelNumber", &C::ChannelNumber),
        Field("preset", &C::Preset), Field("presetNameCheck", &C::PresetNameCheck), Field("customGamutNameChange", &C::CustomGamutNameChange),
        Field("customRate", &C::CustomRate), Field("supportSourcecutTypes", &C::SupportSourcecutTypes),
        Field("minSourcecutResolutionProduct", &C::MinSourcecutResolutionProduct),
        Field("minSourcecutWidth", &C::MinSourcecutWidth), Field("minSourcecutHeight", &C::MinSourcecutHeight),
        Field("cinemaTxTest", &C::CinemaTxTest), Field("artNet", &C::ArtNet), Field("snmp", &C::SNMP),
        Field("minFrameOffset", &C::MinFrameOffset),
        Field("maxFrameOffset", &C::MaxFrameOffset), Field("supportHDRSourceTypes", &C::SupportHDRSourceTypes),
        Field("vyxManager", &C::VyxManager), Field("deviceAutoTimeEnable", &C::DeviceAutoTimeEnable),
        Field("brightnessCorrectionSwitch", &C::BrightnessCorrectionSwitch),
        Field("adjacentNetportBackup", &C::AdjacentNetportBackup),
        Field("supportControllerPosition", &C::SupportControllerPosition), Field("virtualMode", &C::VirtualMode),
        Field("userManual", &C::UserManual), Field("shortcutKey", &C::ShortcutKey),
        Field("controllerCurtainSize", &C::SupportControllerCurtainSize),
        Field("maxControllerCurtainWidth", &C::MaxControllerCurtainWidth),
        Field("maxControllerCurtainHeight", &C::MaxControllerCurtainHeight), Field("supportCable", &C::SupportCable));
  }
};
PYLORA_JSON_CODEC(Capability);

struct DeviceBlackList {
  List<std::string> Report;
  bool operator==(const DeviceBlackList&) const = default;
};

struct DeviceInfo {
  std::string Name;
  std::string CustomName;
  uint16_t ModelID = 0;
  uint16_t MainBoardModelID = 0;
  std::string Sn;
  std::string ThirdPartySn;
  std::string ThirdPartySerial;
  std::string Mac;
  std::string Type;
  std::string HwVersion;
  std::string SwVersion;
  std::string IpAddress;
  uint8_t Mode = 0;
  std::string Manufacturer;
  device::Capability Capability;
  DeviceBlackList BlackList;
  uint8_t WorkMode = 0;
  std::string IpNetmask;
  std::string IpGateway;
  std::string EthMode;
  std::string HostName;
  List<std::string> Dns;
  uint16_t Series = 0;
  uint64_t RunTime = 0;
  uint64_t MemorySize = 0;
  uint64_t MemoryUsed = 0;
  uint64_t MemoryFree = 0;
  device::SubBoardInfo SubBoardInfo;
  bool DPCustomHDR10 = false;
  bool SDI12GCustomHDR10 = false;
  std::string CustomIp;

  bool operator==(const DeviceInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceInfo;
    using json::Field;
    return json::Fields(
        Field("name", &D::Name), Field("customName", &D::CustomName), Field("modelID", &D::ModelID),
        Field("sn", &D::Sn), Field("thirdPartySn", &D::ThirdPartySn), Field("thirdPartySerial", &D::ThirdPartySerial),
        Field("mac", &D::Mac), Field("type", &D::Type), Field("hwVersion", &D::HwVersion),
        Field("swVersion", &D::SwVersion), Field("ip", &D::IpAddress), Field("mode", &D::Mode),
        Field("companyName", &D::Manufacturer), Field("capability", &D::Capability),
        Field("deviceWorkMode", &D::WorkMode), Field("IpNetmask", &D::IpNetmask), Field("IpGateway", &D::IpGateway),
        Field("ethMode", &D::EthMode), Field("hostName", &D::HostName), Field("Dns", &D::Dns),
        Field("Series", &D::Series), Field("uptime", &D::RunTime), Field("MemorySize", &D::MemorySize),
        Field("MemoryUsed", &D::MemoryUsed), Field("MemoryFree", &D::MemoryFree),
        Field("subBoardInfo", &D::SubBoardInfo), Field("dPCustomHDR10", &D::DPCustomHDR10),
        Field("sdi12GCustomHDR10", &D::SDI12GCustomHDR10), Field("customIp", &D::CustomIp));
  }
};
PYLORA_JSON_CODEC(DeviceInfo);

// "mode" of the device information and the answer of the device-mode question.
using EDeviceMode = uint8_t;
inline constexpr EDeviceMode InvalidDeviceMode = 0, Converter = 1, SenderMode = 2, VideoController = 3;

// The answer of "/api/v1/device/hw/mode".
struct DeviceModeInfo {
  EDeviceMode Mode = InvalidDeviceMode;
  bool operator==(const DeviceModeInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("mode", &DeviceModeInfo::Mode)); }
};
PYLORA_JSON_CODEC(DeviceModeInfo);

struct DeviceAvailable {
  bool Available = false;
  std::string Ip;
  bool operator==(const DeviceAvailable&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("available", &DeviceAvailable::Available), json::Field("ip", &DeviceAvailable::Ip));
  }
};
PYLORA_JSON_CODEC(DeviceAvailable);

// The answer of "/api/v1/device/hwinfo".
struct DeviceVariableInfo {
  bool MappingEnable = false;
  device::DeviceAvailable DeviceAvailable;
  bool BeaconEnable = false;
  bool TimeEnable = false;
  uint8_t LedStatus = 0;      // 0 closed, 1 open
  uint8_t EcoModeStatus = 0;  // 0 normal, 1 entering, 2 eco, 3 exiting
  bool operator==(const DeviceVariableInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceVariableInfo;
    return json::Fields(json::Field("mappingEnable", &D::MappingEnable),
                        json::Field("deviceAvailable", &D::DeviceAvailable),
                        json::Field("beaconEnable", &D::BeaconEnable), json::Field("timeEnable", &D::TimeEnable),
                        json::Field("ledStatus", &D::LedStatus), json::Field("ecoModeStatus", &D::EcoModeStatus));
  }
};
PYLORA_JSON_CODEC(DeviceVariableInfo);

// Firmware upgrade states of "/api/v1/device/hw/process".
inline constexpr int32_t UpgradeStatusFailed = -1, UpgradeStatusUpgrading = 0, UpgradeStatusRestart = 1,
                         UpgradeStatusSuccess = 2, UpgradeStatusTransport = 3, UpgradeFileDownloadFailed = 4;

struct UpgradeStatus {
  int32_t ProcessRate = 0;  // percent
  int32_t Status = 0;
  std::string FailedInfo;
  bool operator==(const UpgradeStatus&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("processrate", &UpgradeStatus::ProcessRate),
                        json::Field("status", &UpgradeStatus::Status),
                        json::Field("failedinfo", &UpgradeStatus::FailedInfo));
  }
};
PYLORA_JSON_CODEC(UpgradeStatus);

// The answer of "/api/v1/device/hw/255/log/data": the log archive in base64.
struct LogExport {
  std::string File;
  bool operator==(const LogExport&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("file", &LogExport::File)); }
};
PYLORA_JSON_CODEC(LogExport);

}  // namespace pylora::modelv0_0::device
