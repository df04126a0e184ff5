// Device information as a device's hardware-information endpoint answers
// it, with its capability list, and the small device records the server
// reads. Fields without a JSON key are kept in memory only.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "tandrel/common/geometry.h"
#include "tandrel/common/list.h"

namespace pylora::tandrel::device {

enum EDeviceMode : uint8_t { InvalidDeviceMode = 0, Converter = 1, SenderMode = 2, VideoController = 3 };
enum EDeviceWorkMode : uint8_t { EDeviceWorkModeOnline = 0, EDeviceWorkModeOffline = 1 };
enum SnType : int8_t {
  ControllerSn = 0,
  InputSn = 1,
  SASASn = 2,
  SASBSn = 3,
  QSFPSn = 4,
  ThirdPartySn = 5,
  ThirdPartySerial = 6,
};
enum EcoModeStatus : uint8_t { NormalStatus = 0, EnteringEcoMode = 1, EcoMode = 2, ExitingEcoMode = 3 };
enum LedStatus : uint8_t { CloseLedStatus = 0, OpenLedStatus = 1 };
enum BackupMode : uint8_t {
  Independent = 0,
  NetPortBackup = 1,
  OutputSubCardBackup = 2,
  Master = 3,
  Backup = 4,
  NetPortAndOutputSubCardBackup = 5,
};
enum NetPortBackupMode : uint8_t {
  NetPortNoBackUp = 0,
  NetPortSplitBackup = 1,
  NetPortSequentialBackup = 2,
  NetPortCustomBackUp = 3,
};
enum TimeSourceType : uint8_t { TimeSourceTypeLocal = 0, TimeSourceTypeNTP = 1 };
enum UpgradeType : uint8_t { All = 0, SubCard = 1 };
using SlotModelID = uint16_t;
inline constexpr uint8_t OneGbps = 1;  // bandwidth code of a receiving card

struct DeviceVersion {
  std::string Package;
  std::string Version;
  std::string Architecture;
  std::string Maintainer;
  std::string Description;
  bool operator==(const DeviceVersion&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceVersion;
    return json::Fields(json::Field("Package", &D::Package), json::Field("Version", &D::Version),
                        json::Field("Architecture", &D::Architecture), json::Field("Maintainer", &D::Maintainer),
                        json::Field("Description", &D::Description));
  }
};
PYLORA_JSON_CODEC(DeviceVersion);

struct DeviceBlackList {
  List<std::string> Report;
  bool operator==(const DeviceBlackList&) const = default;
};

struct SnInfo {
  SnType Type = ControllerSn;
  std::string Sn;
  SlotModelID ModelID = 0;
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

struct MosaicItem {
  int64_t Value = 0;
  std::string Comment;
  List<int64_t> InputType;
  bool operator==(const MosaicItem&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("value", &MosaicItem::Value), json::Field("comment", &MosaicItem::Comment),
                        json::Field("inputType", &MosaicItem::InputType));
  }
};
PYLORA_JSON_CODEC(MosaicItem);

struct Mosaic {
  List<MosaicItem> Mode;
  bool operator==(const Mosaic&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("mode", &Mosaic::Mode)); }
};
PYLORA_JSON_CODEC(Mosaic);

struct LayoutItem {
  int64_t Value = 0;
  std::string Comment;
  tandrel::Size MinCurtainSize;
  tandrel::Size Step;
  bool operator==(const LayoutItem&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("value", &LayoutItem::Value), json::Field("comment", &LayoutItem::Comment),
                        json::Field("minCurtainSize", &LayoutItem::MinCurtainSize),
                        json::Field("step", &LayoutItem::Step));
  }
};
PYLORA_JSON_CODEC(LayoutItem);

struct Layout {
  List<LayoutItem> Mode;
  bool operator==(const Layout&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("mode", &Layout::Mode)); }
};
PYLORA_JSON_CODEC(Layout);

struct CurtainSize {
  List<tandrel::Size> Mode;
  bool operator==(const CurtainSize&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("mode", &CurtainSize::Mode)); }
};
PYLORA_JSON_CODEC(CurtainSize);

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

// A setting range.
struct CommonSetupType {
  int64_t Min = 0;
  int64_t Max = 0;
  int64_t Step = 0;
  bool operator==(const CommonSetupType&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("min", &CommonSetupType::Min), json::Field("max", &CommonSetupType::Max),
                        json::Field("step", &CommonSetupType::Step));
  }
};
PYLORA_JSON_CODEC(CommonSetupType);

// Hardware that can be monitored.
struct HWDeviceSupportList {
  bool ArmSupported = false;
  bool FanSupported = false;
  bool FpgaSupported = false;
  bool InputSubCardSupported = false;
  bool MainBordSupported = false;
  bool NetWorkSubCardSupported = false;
  bool OpticalCardSupported = false;
  bool operator==(const HWDeviceSupportList&) const = default;
  static constexpr auto JsonFields() {
    using H = HWDeviceSupportList;
    return json::Fields(json::Field("armSupported", &H::ArmSupported), json::Field("fanSupported", &H::FanSupported),
                        json::Field("fpgaSupported", &H::FpgaSupported),
                        json::Field("inputSubCardSupported", &H::InputSubCardSupported),
                        json::Field("mainBordSupported", &H::MainBordSupported),
                        json::Field("netWorkSubCardSupported", &H::NetWorkSubCardSupported),
                        json::Field("opticalCardSupported", &H::OpticalCardSupported));
  }
};
PYLORA_JSON_CODEC(HWDeviceSupportList);

struct RvCardWhiteList {
  uint16_t ModelID = 0;
  std::string CardType;
  uint8_t BandWidth = 0;
  bool operator==(const RvCardWhiteList&) const = default;
};

struct ITMOParameter {
  int32_t Pos1Mode = 0;
  int32_t GapMode = 0;
  double DecreRatio = 0;
  int32_t OffsetGray = 0;
  bool operator==(const ITMOParameter&) const = default;
};

// What a device supports. Every list is absent until read, so a record
// read without them writes them as null.
struct DeviceCapability {
  int64_t DeviceType = 0;
  bool SystemLatency = false;
  bool Processing = false;
  bool Schedule = false;
  uint8_t FpgaNum = 0;
  bool Rotation = false;
  bool Mirror = false;
  bool ThreeD = false;
  bool MultiUserThreeD = false;
  List<int64_t> MultiUserThreeDNum;
  bool ThreeDFrame = false;
  List<int64_t> ThreeDSource;
  List<int64_t> ThreeDFrameList;
  bool HideThreeDRightOffset = false;
  bool CabinetCorrectionMng = false;
  bool HDR10 = false;
  bool InputBackup = false;
  bool Sync = false;
  List<uint8_t> SyncVs;
  uint8_t SyncMode = 0;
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
  bool CurtainOverspread = false;
  bool IPEM = false;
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
  List<int64_t> RealOutputBitDepth;
  List<int64_t> SenderBitDepth;
  uint8_t BitDepth = 0;
  List<int64_t> InternalBitDepths;
  List<int64_t> ColorSpaceType;
  List<int64_t> ColorGamutType;
  uint16_t InputPCLK = 0;
  uint16_t OutputPCLK = 0;
  uint16_t OutputPPC = 0;
  uint16_t InputPPC = 0;
  device::Mosaic Mosaic;
  tandrel::Size PresetImageSize;
  device::PresetImageSetInfo PresetImageSetInfo;
  CommonSetupType AdditionalFrameDelayRange;
  CommonSetupType FrameRateMultiplicationRange;
  CommonSetupType ThreeDRightEyeOffsetRange;
  HWDeviceSupportList HWMonitor;
  List<int64_t> VirtualMode;
  bool VideoController = false;
  tandrel::Size DefaultCurtainSize;
  tandrel::Size MaxCurtainSize;
  tandrel::Size MinCurtainSize;
  int8_t MaxLayerNumber = 0;
  CurtainSize SupportSizeList;
  uint32_t MaxCurtainArea = 0;
  float MaxCurtainCapacity = 0;
  uint32_t MaxLayerArea = 0;
  bool ModifyCurtainSize = false;
  float CurtainMaxFrameRate = 0;
  bool ModifyLayerCoordinate = false;
  bool ModifyLayerSize = false;
  bool SupportLayerCut = false;
  bool SupportLayerBorder = false;
  bool SupportLayerZOrder = false;
  tandrel::Size MinLayerSize;
  tandrel::Size MaxLayerSize;
  bool SupportLayerStretch = false;
  bool SupportLayerOriginSize = false;
  bool SupportLayerScreenSize = false;
  bool SupportLayerFollow = false;
  int64_t BlackLevelOutPutBit = 0;
  bool CabinetsPainter = false;
  uint32_t MaxSourceDefaultWidth = 0;
  uint32_t MaxSourceDefaultHeight = 0;
  int64_t ChannelNumber = 0;
  bool PresetNameCheck = false;
  bool CustomGamutNameChange = false;
  bool CustomRate = false;
  List<uint8_t> SupportSourcecutTypes;
  uint32_t MinSourcecutResolutionProduct = 0;
  int32_t MinSourcecutWidth = 0;
  int32_t MinSourcecutHeight = 0;
  bool CinemaTxTest = false;
  bool XYZTxTestPattern = false;
  bool SupportArtNetProtocol = false;
  uint16_t TestGray = 0;
  int64_t MinFrameOffset = 0;
  int64_t MaxFrameOffset = 0;
  List<uint8_t> SupportHDRSourceTypes;
  int64_t UpgradeMaxTimeout = 0;
  bool VyxManager = false;
  device::Layout Layout;
  uint64_t PresetNumber = 0;
  uint8_t MaxScreenNumber = 0;
  uint8_t SwitchSourceType = 0;
  List<int64_t> AudioSources;
  bool HwScreenNeedHandleProcessing = false;
  bool SupportCable = false;
  bool SystemBackup = false;
  bool ControllerPosition = false;
  bool AllowChangeWorkMode = false;
  bool CurtainManage = false;
  bool DP14Mode = false;
  bool InternalSource = false;
  bool OutputSyncSource = false;
  bool OutputSyncInner = false;
  bool PhaseShift = false;
  bool CabinetsStore = false;
  bool ControllerMaintenance = false;
  bool CabinetMaintenance = false;
  bool Preset = false;
  bool ENet = false;
  bool ArtNet = false;
  List<int64_t> ArtNetMaxStartAddressList;
  bool SNMP = false;
  bool UserManual = false;
  bool ShortcutKey = false;
  bool IsSupportModifyOpticalMode = false;
  int64_t FiberPortSplitNumber = 0;
  List<float> FrameRateTable;
  bool SupportPxToPx = false;
  List<uint8_t> SourceOrder;
  uint8_t MonitorType = 0;
  int64_t SupportFiberAndNetPort = 0;
  List<uint16_t> CustomRvCardList;
  List<device::RvCardWhiteList> RvCardWhiteList;
  bool DisableSetSystemTime = false;
  uint32_t MinTopologyWidth = 0;
  bool IsSupportModuleMonitor = false;
  int64_t LineHWScreenType = 0;
  int64_t HardwareJsonType = 0;
  bool LayerDelete = false;
  bool IsSendInitDefaultTopology = false;
  bool IsSendInitDefaultBitDepth = false;
  uint8_t ABLOutputSize = 0;
  ITMOParameter ITMODefaultParam;
  uint8_t SupportLightSensorType = 0;
  uint8_t VirtualGammaConvertMode = 0;
  bool SupportCanvasLine = false;
  bool SupportUpdateCanvasSize = false;
  bool SupportUpdateLayerSize = false;
  bool IsSupportImageEnhance = false;
  bool IsSupportColorBeacon = false;
  bool IsSupportRGBWRatioAdjust = false;
  bool IsSupportGamutAsync = false;
  bool SupportAccelerateChannel = false;
  List<uint8_t> SupportCorrectionSpeedVersion;
  bool NTP = false;
  bool MFCardUpdate = false;
  bool DeviceLocation = false;
  bool SmartHWScreen = false;
  bool FirmwarePainter = false;
  bool SDI12GCustomHDR10 = false;
  bool DPCustomHDR10 = false;
  bool IsSupportCloud = false;

  bool operator==(const DeviceCapability&) const = default;
  static constexpr auto JsonFields() {
    using C = DeviceCapability;
    using json::Field;
    return json::Fields(
        Field("deviceType", &C::DeviceType), Field("systemLatency", &C::SystemLatency),
        Field("processing", &C::Processing), Field("schedule", &C::Schedule), Field("rotation", &C::Rotation),
        Field("mirror", &C::Mirror), Field("3D", &C::ThreeD), Field("multiUserThreeD", &C::MultiUserThreeD),
        Field("multiUserThreeDNum", &C::MultiUserThreeDNum), Field("threeDFrame", &C::ThreeDFrame),
        Field("threeDSource", &C::ThreeDSource), Field("threeDFrameList", &C::ThreeDFrameList),
        Field("hideThreeDRightOffset", &C::HideThreeDRightOffset),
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
        Field("inputAutoSwitch", &C::InputAutoSwitch), Field("curtainOverspread", &C::CurtainOverspread),
        Field("ipem", &C::IPEM), Field("hdmiModeSetting", &C::HDMIModeSetting),
        Field("frameRemaping", &C::FrameRemaping), Field("curve", &C::Curve), Field("noVideoSignal", &C::NoVideoSignal),
        Field("maxWidth", &C::MaxWidth), Field("maxHeight", &C::MaxHeight),
        Field("presetImageMaxNum", &C::PresetImageMaxNum), Field("outputBitDepth", &C::OutputBitDepth),
        Field("bitDepth", &C::BitDepth), Field("internalBitDepths", &C::InternalBitDepths),
        Field("colorSpaceType", &C::ColorSpaceType), Field("colorGamutType", &C::ColorGamutType),
        Field("mosaic", &C::Mosaic), Field("presetImageSize", &C::PresetImageSize),
        Field("presetImageSetInfo", &C::PresetImageSetInfo),
        Field("additionalFrameDelayRange", &C::AdditionalFrameDelayRange),
        Field("frameRateMultiplicationRange", &C::FrameRateMultiplicationRange),
        Field("threeDRightEyeOffsetRange", &C::ThreeDRightEyeOffsetRange), Field("hwMonitor", &C::HWMonitor),
        Field("virtualMode", &C::VirtualMode), Field("videoController", &C::VideoController),
        Field("defaultCurtainSize", &C::DefaultCurtainSize), Field("maxCurtainSize", &C::MaxCurtainSize),
        Field("minCurtainSize", &C::MinCurtainSize), Field("layerNumberLimit", &C::MaxLayerNumber),
        Field("supportSizeList", &C::SupportSizeList), Field("maxCurtainArea", &C::MaxCurtainArea),
        Field("maxCurtainCapacity", &C::MaxCurtainCapacity), Field("maxLayerArea", &C::MaxLayerArea),
        Field("modifyCurtainSize", &C::ModifyCurtainSize), Field("modifyLayerCoordinate", &C::ModifyLayerCoordinate),
        Field("modifyLayerSize", &C::ModifyLayerSize), Field("supportLayerCut", &C::SupportLayerCut),
        Field("supportLayerBorder", &C::SupportLayerBorder), Field("supportLayerZOrder", &C::SupportLayerZOrder),
        Field("minLayerSize", &C::MinLayerSize), Field("maxLayerSize", &C::MaxLayerSize),
        Field("supportLayerStretch", &C::SupportLayerStretch),
        Field("supportLayerOriginSize", &C::SupportLayerOriginSize),
        Field("supportLayerScreenSize", &C::SupportLayerScreenSize),
        Field("supportLayerFollow", &C::SupportLayerFollow), Field("blackLevelOutPutBit", &C::BlackLevelOutPutBit),
        Field("cabinetsPainter", &C::CabinetsPainter), Field("maxSourceDefaultWidth", &C::MaxSourceDefaultWidth),
        Field("maxSourceDefaultHeight", &C::MaxSourceDefaultHeight), Field("channelNumber", &C::ChannelNumber),
        Field("presetNameCheck", &C::PresetNameCheck), Field("customGamutNameChange", &C::CustomGamutNameChange),
        Field("customRate", &C::CustomRate), Field("supportSourcecutTypes", &C::SupportSourcecutTypes),
        Field("minSourcecutResolutionProduct", &C::MinSourcecutResolutionProduct),
        Field("minSourcecutWidth", &C::MinSourcecutWidth), Field("minSourcecutHeight", &C::MinSourcecutHeight),
        Field("cinemaTxTest", &C::CinemaTxTest), Field("xyzTxTestPattern", &C::XYZTxTestPattern),
        Field("supportArtNetProtocol", &C::SupportArtNetProtocol), Field("minFrameOffset", &C::MinFrameOffset),
        Field("maxFrameOffset", &C::MaxFrameOffset), Field("supportHDRSourceTypes", &C::SupportHDRSourceTypes),
        Field("upgradeMaxTimeout", &C::UpgradeMaxTimeout), Field("vyxManager", &C::VyxManager),
        Field("layout", &C::Layout), Field("presetNumber", &C::PresetNumber),
        Field("maxScreenNumber", &C::MaxScreenNumber), Field("switchSourceType", &C::SwitchSourceType),
        Field("audioSources", &C::AudioSources),
        Field("hwScreenNeedHandleProcessing", &C::HwScreenNeedHandleProcessing),
        Field("supportCable", &C::SupportCable), Field("systemBackup", &C::SystemBackup),
        Field("controllerPosition", &C::ControllerPosition), Field("allowChangeWorkMode", &C::AllowChangeWorkMode),
        Field("curtainManage", &C::CurtainManage), Field("dP14Mode", &C::DP14Mode),
        Field("internalSource", &C::InternalSource), Field("outputSyncSource", &C::OutputSyncSource),
        Field("outputSyncInner", &C::OutputSyncInner), Field("phaseShift", &C::PhaseShift),
        Field("cabinetsStore", &C::CabinetsStore), Field("controllerMaintenance", &C::ControllerMaintenance),
        Field("cabinetMaintenance", &C::CabinetMaintenance), Field("preset", &C::Preset), Field("artNet", &C::ArtNet),
        Field("artNetMaxStartAddressList", &C::ArtNetMaxStartAddressList), Field("snmp", &C::SNMP),
        Field("userManual", &C::UserManual), Field("shortcutKey", &C::ShortcutKey),
        Field("isSupportModifyOpticalMode", &C::IsSupportModifyOpticalMode),
        Field("frameRateTable", &C::FrameRateTable), Field("supportPxToPx", &C::SupportPxToPx),
        Field("monitorType", &C::MonitorType), Field("disableSetSystemTime", &C::DisableSetSystemTime),
        Field("lineHWScreenType", &C::LineHWScreenType), Field("layerDelete", &C::LayerDelete),
        Field("imageEnhance", &C::IsSupportImageEnhance), Field("supportColorBeacon", &C::IsSupportColorBeacon),
        Field("supportRGBWRatioAdjust", &C::IsSupportRGBWRatioAdjust),
        Field("isSupportGamutAsync", &C::IsSupportGamutAsync),
        Field("correctSpeedVersion", &C::SupportCorrectionSpeedVersion), Field("NTP", &C::NTP),
        Field("mfCardUpdate", &C::MFCardUpdate), Field("deviceLocation", &C::DeviceLocation),
        Field("smartHWScreen", &C::SmartHWScreen), Field("firmwarePainter", &C::FirmwarePainter),
        Field("sdi12GCustomHDR10", &C::SDI12GCustomHDR10), Field("dPCustomHDR10", &C::DPCustomHDR10),
        Field("isSupportCloud", &C::IsSupportCloud));
  }
};
PYLORA_JSON_CODEC(DeviceCapability);

// Device information, as the hardware-information endpoint answers it.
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
  uint8_t NetPortBandWidth = 0;
  std::string HwVersion;
  std::string SwVersion;
  std::string MCUVersion;
  std::string FPGAVersion;
  std::string MCUVerRemark;
  std::string FpgaVerRemark;
  DeviceVersion SoftVersion;
  std::string ConfigVersion;
  std::string IpAddress;
  std::string WirelessIpAddress;
  EDeviceMode Mode = InvalidDeviceMode;
  std::string Manufacturer;
  DeviceCapability Capability;
  DeviceBlackList BlackList;
  DeviceBlackList LCDBlackList;
  EDeviceWorkMode WorkMode = EDeviceWorkModeOnline;
  std::string IpNetmask;
  std::string IpGateway;
  std::string EthMode;
  std::string HostName;
  List<std::string> Dns;
  bool DHCP = false;
  std::string ConfigIP;
  std::string FpgaConfigIp;
  uint16_t Series = 0;
  uint64_t RunTime = 0;
  uint64_t MemorySize = 0;
  uint64_t MemoryUsed = 0;
  uint64_t MemoryFree = 0;
  device::SubBoardInfo SubBoardInfo;
  std::string CustomIp;
  std::string DeviceUUID;
  std::string GroupName;
  bool IsDeviceGroup = false;
  uint8_t SupportInputSubCardNum = 0;
  uint8_t SupportOutputSubCardNum = 0;
  std::string RandomCode;

  bool operator==(const DeviceInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceInfo;
    using json::Field;
    return json::Fields(
        Field("name", &D::Name), Field("customName", &D::CustomName), Field("modelID", &D::ModelID),
        Field("sn", &D::Sn), Field("thirdPartySn", &D::ThirdPartySn), Field("thirdPartySerial", &D::ThirdPartySerial),
        Field("mac", &D::Mac), Field("type", &D::Type), Field("netPortBandWidth", &D::NetPortBandWidth),
        Field("hwVersion", &D::HwVersion), Field("swVersion", &D::SwVersion), Field("mcuVersion", &D::MCUVersion),
        Field("fpgaVersion", &D::FPGAVersion), Field("mcuVersionRemark", &D::MCUVerRemark),
        Field("fpgaVersionRemark", &D::FpgaVerRemark), Field("softVersion", &D::SoftVersion),
        Field("configVersion", &D::ConfigVersion), Field("ip", &D::IpAddress),
        Field("WirelessIpAddress", &D::WirelessIpAddress), Field("mode", &D::Mode),
        Field("companyName", &D::Manufacturer), Field("capability", &D::Capability),
        Field("deviceWorkMode", &D::WorkMode), Field("IpNetmask", &D::IpNetmask), Field("IpGateway", &D::IpGateway),
        Field("ethMode", &D::EthMode), Field("hostName", &D::HostName), Field("Dns", &D::Dns), Field("dhcp", &D::DHCP),
        Field("configIP", &D::ConfigIP), Field("Series", &D::Series), Field("uptime", &D::RunTime),
        Field("memorySize", &D::MemorySize), Field("memoryUsed", &D::MemoryUsed), Field("memoryFree", &D::MemoryFree),
        Field("subBoardInfo", &D::SubBoardInfo), Field("customIp", &D::CustomIp), Field("deviceUUID", &D::DeviceUUID),
        Field("groupName", &D::GroupName), Field("isAllowSingleDev", &D::IsDeviceGroup),
        Field("supportInputSubCardNum", &D::SupportInputSubCardNum),
        Field("supportOutputSubCardNum", &D::SupportOutputSubCardNum), Field("randomPassword", &D::RandomCode));
  }
};
PYLORA_JSON_CODEC(DeviceInfo);

// The data of a device's capability-version answer.
struct DeviceCapabilityVersion {
  std::string CapabilityVersion;
  bool operator==(const DeviceCapabilityVersion&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("CapabilityVersion", &DeviceCapabilityVersion::CapabilityVersion));
  }
};
PYLORA_JSON_CODEC(DeviceCapabilityVersion);

// Which host holds the device.
struct LockState {
  uint8_t Locked = 0;
  std::string HostOccupancyIP;
  bool operator==(const LockState&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("locked", &LockState::Locked), json::Field("ip", &LockState::HostOccupancyIP));
  }
};
PYLORA_JSON_CODEC(LockState);

struct ProjectInfo {
  std::string ProjectName;
  int64_t ProjectOrdinal = 0;
  std::string ProjectID;
  bool operator==(const ProjectInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("projectName", &ProjectInfo::ProjectName),
                        json::Field("projectOrdinal", &ProjectInfo::ProjectOrdinal),
                        json::Field("projectID", &ProjectInfo::ProjectID));
  }
};
PYLORA_JSON_CODEC(ProjectInfo);

// A canvas size with its frame rate (the device model's, not the screen
// model's record of the same name).
struct CanvasSizeInfo : tandrel::Size {
  float MaxFrameRate = 0;
  bool operator==(const CanvasSizeInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::EmbedBase<tandrel::Size>(), json::Field("maxFrameRate", &CanvasSizeInfo::MaxFrameRate));
  }
};
PYLORA_JSON_CODEC(CanvasSizeInfo);

struct AllUpgradeProcess {
  int32_t ProcessRate = 0;
  int32_t Status = 0;
  std::string FailedInfo;
  bool operator==(const AllUpgradeProcess&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("processrate", &AllUpgradeProcess::ProcessRate),
                        json::Field("status", &AllUpgradeProcess::Status),
                        json::Field("failedinfo", &AllUpgradeProcess::FailedInfo));
  }
};
PYLORA_JSON_CODEC(AllUpgradeProcess);

struct SubCardUpgradeProcess {
  int32_t ProcessRate = 0;
  int32_t Status = 0;
  std::string FailedInfo;
  int32_t SlotId = 0;
  int32_t ModelId = 0;
  std::string Version;
  bool operator==(const SubCardUpgradeProcess&) const = default;
  static constexpr auto JsonFields() {
    using S = SubCardUpgradeProcess;
    return json::Fields(json::Field("processrate", &S::ProcessRate), json::Field("status", &S::Status),
                        json::Field("failedinfo", &S::FailedInfo), json::Field("slotid", &S::SlotId),
                        json::Field("modelid", &S::ModelId), json::Field("version", &S::Version));
  }
};
PYLORA_JSON_CODEC(SubCardUpgradeProcess);

struct UpgradeProcess : AllUpgradeProcess {
  List<SubCardUpgradeProcess> SubCards;
  bool operator==(const UpgradeProcess&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::EmbedBase<AllUpgradeProcess>(), json::Field("subCards", &UpgradeProcess::SubCards));
  }
};
PYLORA_JSON_CODEC(UpgradeProcess);

}  // namespace pylora::tandrel::device
