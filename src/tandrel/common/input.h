// Video input ports of a screen and the sources detected on them.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "tandrel/common/list.h"
#include "tandrel/common/subboard.h"

// A field whose JSON key is its own name, in a record aliased R.
#define TANDREL_FIELD_AS_NAMED(X) json::Field(#X, &R::X)

namespace pylora::tandrel::input {

enum HDCPVersionType : uint8_t { NotSuppport = 0, HDCP1_3 = 1, HDCP1_4 = 2, HDCP2_0 = 3, HDCP2_2 = 4, HDCP2_4 = 5 };
enum InterfaceUseState : uint8_t { NormalUse = 0, Disable = 1 };
enum InterlacedInputFlag : uint8_t { NotSupport = 0, Support = 1 };
enum SwapInType : uint8_t { YUV422SwapInDisable = 0, YUV422SwapInEnable = 1 };
enum SourceBitDepth : uint32_t { Bit8 = 0, Bit10 = 1, Bit12 = 2 };
enum ColorSpaceType : int16_t { InternalSourceColorSpaceType = 0 };

// Video format of a source.
inline constexpr uint8_t VideoFormat2D = 0, VideoFormat3DUpDown = 1, VideoFormat3DLeftRight = 2,
                         VideoFormat3DFramePacking = 3;
// Kinds of port of the input model.
inline constexpr uint8_t PortTypeVideoInput = 0, PortTypeVideoOutput = 1, PortTypeEthernetOutput = 2,
                         PortTypeVirtualOutput = 3, PortTypeFiberOutput = 4, PortTypeGenLock = 5,
                         PortTypeAudioOutput = 6, PortTypeController = 7;
// Further named values of the device protocol.
inline constexpr int CapacityTo1080P = 0, CapacityTo4kx1k = 1, CapacityTo4Kx2K = 2, CapacityTo8kx2k = 3,
                     CapacityTo8kx4K = 4;
inline constexpr int Ready = 0, NoReady = 1, Abnormal = 2;
inline constexpr int VideoSource = 0, HardwareScreen = 1, AbnormalImage = 2, TestImage = 3, NoInputImage = 4;
inline constexpr int Mosaic_1x1 = 0, Mosaic_1x2 = 1, Mosaic_1x3 = 2, Mosaic_1x4 = 3, Mosaic_2x1 = 4, Mosaic_2x2 = 5,
                     Mosaic_3x1 = 6, Mosaic_4x1 = 7;
inline constexpr int MDNS = 0, DNSSD = 1;
inline constexpr int HDMI1_3x4Mode = 0, HDMI1_4x2Mode = 1;
inline constexpr int ST2084 = 0, ST2086 = 1;
inline constexpr int DefaultBlackLevel = 100, DefaultContrastValue = 100, DefaultSaturationValue = 100,
                     DefaultHueValue = 0, defaultTimingWidth = 7680, defaultTimingHeight = 4320;
inline constexpr int PureRed = 1, PureGreen = 2, PureBlue = 3, PureWhite = 4, HorColorBar = 5, VerColorBar = 6,
                     CustomPureColor = 8, VerLineRight = 17, RightObliqueLine = 18, LeftObliqueLine = 19,
                     GridRight = 20, ObliqueGridRight = 21, BlackWhiteSquare = 22, HorGreenGradient = 33,
                     HorBlueGradient = 34, HorWhiteGradient = 35, VerRedGradient = 36, VerGreenGradient = 37,
                     VerBlueGradient = 38, VerWhiteGradient = 39, Unknown = 255, InvalidCardMode = 255;

// What an input port can do.
struct VideoInputDetailInfo {
  uint16_t MCUDeviceIndex = 0;
  uint8_t MCUInterface = 0;
  uint8_t SlotId = 0;
  uint8_t PortIndex = 0;
  uint16_t GroupId = 0;
  subboard::PortType Type{};
  uint8_t InputType = 0;
  uint8_t SourceNumber = 0;
  uint16_t MaxBandWidth = 0;
  uint16_t MaxWidth = 0;
  uint16_t MaxHeight = 0;
  uint16_t MinWidth = 0;
  uint16_t MinHeight = 0;
  uint8_t WidthStepVal = 0;
  uint8_t HeightStepVal = 0;
  SourceBitDepth MaxSourceDepth = Bit8;
  InterlacedInputFlag InterlacedInputSupport = NotSupport;
  HDCPVersionType HDCPVersion = NotSuppport;
  input::InterfaceUseState InterfaceUseState = NormalUse;
  SwapInType YcbcrSwapIn = YUV422SwapInDisable;
  bool IsSupportHDR = false;
  bool IsSupportHDROverwrite = false;
  uint8_t SilkNumber = 0;
  uint32_t MaxCapacity = 0;
  uint32_t MinCapacity = 0;
  std::string SupportResolution;
  std::string SupportFrameRate;
  uint16_t DefaultWidth = 0;
  uint16_t DefaultHeight = 0;
  float DefaultFrameRate = 0;
  uint32_t MaxBand = 0;
  uint32_t MinBand = 0;
  std::string Capacities;
  std::string SupportColorSpace;
  bool IsSupportSPDIF = false;
  std::string SourceName;

  // Always PortTypeVideoInput.
  uint8_t GetType() const { return PortTypeVideoInput; }

  bool operator==(const VideoInputDetailInfo&) const = default;
  static constexpr auto JsonFields() {
    using R = VideoInputDetailInfo;
    return json::Fields(
        TANDREL_FIELD_AS_NAMED(MCUDeviceIndex), TANDREL_FIELD_AS_NAMED(MCUInterface), TANDREL_FIELD_AS_NAMED(SlotId),
        TANDREL_FIELD_AS_NAMED(PortIndex), TANDREL_FIELD_AS_NAMED(GroupId), TANDREL_FIELD_AS_NAMED(Type),
        TANDREL_FIELD_AS_NAMED(InputType), TANDREL_FIELD_AS_NAMED(SourceNumber), TANDREL_FIELD_AS_NAMED(MaxBandWidth),
        TANDREL_FIELD_AS_NAMED(MaxWidth), TANDREL_FIELD_AS_NAMED(MaxHeight), TANDREL_FIELD_AS_NAMED(MinWidth),
        TANDREL_FIELD_AS_NAMED(MinHeight), TANDREL_FIELD_AS_NAMED(WidthStepVal), TANDREL_FIELD_AS_NAMED(HeightStepVal),
        TANDREL_FIELD_AS_NAMED(MaxSourceDepth), TANDREL_FIELD_AS_NAMED(InterlacedInputSupport),
        TANDREL_FIELD_AS_NAMED(HDCPVersion), TANDREL_FIELD_AS_NAMED(InterfaceUseState),
        TANDREL_FIELD_AS_NAMED(YcbcrSwapIn), TANDREL_FIELD_AS_NAMED(IsSupportHDR),
        TANDREL_FIELD_AS_NAMED(IsSupportHDROverwrite), TANDREL_FIELD_AS_NAMED(SilkNumber),
        TANDREL_FIELD_AS_NAMED(MaxCapacity), TANDREL_FIELD_AS_NAMED(MinCapacity),
        TANDREL_FIELD_AS_NAMED(SupportResolution), TANDREL_FIELD_AS_NAMED(SupportFrameRate),
        TANDREL_FIELD_AS_NAMED(DefaultWidth), TANDREL_FIELD_AS_NAMED(DefaultHeight),
        TANDREL_FIELD_AS_NAMED(DefaultFrameRate), TANDREL_FIELD_AS_NAMED(MaxBand), TANDREL_FIELD_AS_NAMED(MinBand),
        TANDREL_FIELD_AS_NAMED(Capacities), TANDREL_FIELD_AS_NAMED(SupportColorSpace),
        TANDREL_FIELD_AS_NAMED(IsSupportSPDIF), TANDREL_FIELD_AS_NAMED(SourceName));
  }
};
PYLORA_JSON_CODEC(VideoInputDetailInfo);

struct FiberPortLinkStatus {
  uint16_t Index = 0;
  bool Status = false;
  bool operator==(const FiberPortLinkStatus&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("fiberPortId", &FiberPortLinkStatus::Index),
                        json::Field("fiberPortStatus", &FiberPortLinkStatus::Status));
  }
};
PYLORA_JSON_CODEC(FiberPortLinkStatus);

struct IPInfos {
  std::string TargetIp;
  uint16_t TargetPort = 0;
  std::string VideoStreamIp;
  bool DHCP = false;
  std::string LocalIp;
  std::string NetMask;
  std::string GateWay;
  bool operator==(const IPInfos&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("targetIp", &IPInfos::TargetIp), json::Field("targetPort", &IPInfos::TargetPort),
                        json::Field("videoStreamIp", &IPInfos::VideoStreamIp), json::Field("dhcp", &IPInfos::DHCP),
                        json::Field("localIp", &IPInfos::LocalIp), json::Field("netMask", &IPInfos::NetMask),
                        json::Field("gateWay", &IPInfos::GateWay));
  }
};
PYLORA_JSON_CODEC(IPInfos);

struct NetConfig {
  IPInfos MasterNetConfig;
  IPInfos BackupNetConfig;
  bool operator==(const NetConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("masterNetConfig", &NetConfig::MasterNetConfig),
                        json::Field("backupNetConfig", &NetConfig::BackupNetConfig));
  }
};
PYLORA_JSON_CODEC(NetConfig);

// The source detected on an input port.
struct InputSrcInfo {
  uint8_t InputType = 0;
  uint16_t InputID = 0;
  uint8_t ChannelId = 0;
  uint8_t IsSupportHDR = 0;
  uint8_t SourceStatus = 0;
  input::ColorSpaceType ColorSpaceType = InternalSourceColorSpaceType;
  uint8_t Range = 0;
  uint8_t InterlacedInputFlag = 0;
  uint8_t HDRSDRInformation = 0;
  uint8_t CurrentSourceDepth = 0;
  uint16_t SourceDetInColPixel = 0;  // detected width
  uint16_t SourceDetInRowPixel = 0;  // detected height
  uint16_t SourceFieldRate = 0;      // hundredths of a hertz
  uint8_t HdcpState = 0;
  uint8_t ColorGamut = 0;
  uint8_t OverWriteColorGamut = 0;
  uint8_t InPhase = 0;
  uint16_t SourceHTotal = 0;
  uint16_t SourceVTotal = 0;
  uint16_t SourceHSyncPulse = 0;
  uint16_t SourceVSyncPulse = 0;
  uint16_t SourceHFrontPorch = 0;
  uint16_t SourceVFrontPorch = 0;
  uint16_t SourceHBackPorch = 0;
  uint16_t SourceVBackPorch = 0;
  input::InterfaceUseState InterfaceUseState = NormalUse;
  uint16_t XOffset = 0;
  uint16_t YOffset = 0;
  std::string IP;
  uint16_t Port = 0;
  List<input::FiberPortLinkStatus> FiberPortLinkStatus;
  NetConfig FiberNetConfig;
  uint8_t VideoFormat = VideoFormat2D;

  // Display name of the input type; some end in a blank, as the devices
  // show them.
  std::string GetInputSourceName() const;
  // Name of the colour space.
  std::string VideoType() const;
  // Name of the detected gamut; empty for 0.
  std::string Gamut() const;
  // Name of the overwrite gamut; "DCI-P3(D65)" for anything not known.
  std::string GetGamut() const;
  // The source bit depth code: CurrentSourceDepth when it is 1 or 2, else 0.
  int64_t BitDepth() const;
  // Field rate in hertz.
  float GetRefreshRate() const;
  std::string DynamicRange() const;
  // Copies a sub-board input report as it is (call Fix on it first for the
  // model's codes); fields the report has no value for stay.
  void UpdateInputSrcInfo(const subboard::InputInfo& info);

  bool operator==(const InputSrcInfo&) const = default;
  static constexpr auto JsonFields() {
    using R = InputSrcInfo;
    return json::Fields(
        TANDREL_FIELD_AS_NAMED(InputType), TANDREL_FIELD_AS_NAMED(InputID), TANDREL_FIELD_AS_NAMED(ChannelId),
        TANDREL_FIELD_AS_NAMED(IsSupportHDR), TANDREL_FIELD_AS_NAMED(SourceStatus),
        TANDREL_FIELD_AS_NAMED(ColorSpaceType), TANDREL_FIELD_AS_NAMED(Range),
        TANDREL_FIELD_AS_NAMED(InterlacedInputFlag), TANDREL_FIELD_AS_NAMED(HDRSDRInformation),
        TANDREL_FIELD_AS_NAMED(CurrentSourceDepth), TANDREL_FIELD_AS_NAMED(SourceDetInColPixel),
        TANDREL_FIELD_AS_NAMED(SourceDetInRowPixel), TANDREL_FIELD_AS_NAMED(SourceFieldRate),
        TANDREL_FIELD_AS_NAMED(HdcpState), TANDREL_FIELD_AS_NAMED(ColorGamut),
        TANDREL_FIELD_AS_NAMED(OverWriteColorGamut), TANDREL_FIELD_AS_NAMED(InPhase),
        TANDREL_FIELD_AS_NAMED(SourceHTotal), TANDREL_FIELD_AS_NAMED(SourceVTotal),
        TANDREL_FIELD_AS_NAMED(SourceHSyncPulse), TANDREL_FIELD_AS_NAMED(SourceVSyncPulse),
        TANDREL_FIELD_AS_NAMED(SourceHFrontPorch), TANDREL_FIELD_AS_NAMED(SourceVFrontPorch),
        TANDREL_FIELD_AS_NAMED(SourceHBackPorch), TANDREL_FIELD_AS_NAMED(SourceVBackPorch),
        TANDREL_FIELD_AS_NAMED(InterfaceUseState), TANDREL_FIELD_AS_NAMED(XOffset), TANDREL_FIELD_AS_NAMED(YOffset),
        TANDREL_FIELD_AS_NAMED(IP), TANDREL_FIELD_AS_NAMED(Port), TANDREL_FIELD_AS_NAMED(FiberPortLinkStatus),
        TANDREL_FIELD_AS_NAMED(FiberNetConfig), TANDREL_FIELD_AS_NAMED(VideoFormat));
  }
};
PYLORA_JSON_CODEC(InputSrcInfo);

// HDR metadata of a source.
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

  // Copies the twelve HDR values of a sub-board report (not its slot and port).
  void UpdateMetaData(const subboard::HDRInfo& info);
  // Source type 0 gives 2, 3 gives 1, anything else 0.
  int GetRealHdrTypeBySourceType() const;

  bool operator==(const MetaData&) const = default;
  static constexpr auto JsonFields() {
    using M = MetaData;
    return json::Fields(
        json::Field("infoFrameType", &M::InfoFrameType), json::Field("infoFrameVersion", &M::InfoFrameVersion),
        json::Field("infoFramLength", &M::InfoFramLength), json::Field("checksum", &M::Checksum),
        json::Field("sourceTye", &M::SourceTye), json::Field("maxLight", &M::MaxLight),
        json::Field("minMasterDisplayLight", &M::MinMasterDisplayLight),
        json::Field("maxMasterDisplayLight", &M::MaxMasterDisplayLight),
        json::Field("maxContentLight", &M::MaxContentLight), json::Field("maxFrameAvgLight", &M::MaxFrameAvgLight),
        json::Field("whitePointX", &M::WhitePointX), json::Field("whitePointY", &M::WhitePointY));
  }
};
PYLORA_JSON_CODEC(MetaData);

struct FirmwareVersion {
  std::string VersionName;
  std::string VersionNumber;
  std::string VersionRemark;
  std::string FileNum;
  bool operator==(const FirmwareVersion&) const = default;
  static constexpr auto JsonFields() {
    using R = FirmwareVersion;
    return json::Fields(TANDREL_FIELD_AS_NAMED(VersionName), TANDREL_FIELD_AS_NAMED(VersionNumber),
                        TANDREL_FIELD_AS_NAMED(VersionRemark), TANDREL_FIELD_AS_NAMED(FileNum));
  }
};
PYLORA_JSON_CODEC(FirmwareVersion);

// The video input port of a screen.
struct InputPort {
  uint8_t CardId = 0;
  uint8_t HwCardId = 0;
  uint32_t ModelId = 0;
  uint16_t LogicId = 0;
  std::string HardwareID;
  uint16_t GroupId = 0;
  uint8_t Order = 0;
  VideoInputDetailInfo InputDetailInfo;
  input::InputSrcInfo InputSrcInfo;
  input::MetaData MetaData;
  input::FirmwareVersion FirmwareVersion;
  uint16_t MonitorSlotId = 0;
  bool EnableFrameRateCorrection = false;
  uint64_t MaxCapacityLimit = 0;
  bool operator==(const InputPort&) const = default;
  static constexpr auto JsonFields() {
    using R = InputPort;
    return json::Fields(TANDREL_FIELD_AS_NAMED(CardId), TANDREL_FIELD_AS_NAMED(HwCardId),
                        TANDREL_FIELD_AS_NAMED(ModelId), TANDREL_FIELD_AS_NAMED(LogicId),
                        TANDREL_FIELD_AS_NAMED(HardwareID), TANDREL_FIELD_AS_NAMED(GroupId),
                        TANDREL_FIELD_AS_NAMED(Order), TANDREL_FIELD_AS_NAMED(InputDetailInfo),
                        TANDREL_FIELD_AS_NAMED(InputSrcInfo), TANDREL_FIELD_AS_NAMED(MetaData),
                        TANDREL_FIELD_AS_NAMED(FirmwareVersion), TANDREL_FIELD_AS_NAMED(MonitorSlotId),
                        TANDREL_FIELD_AS_NAMED(EnableFrameRateCorrection), TANDREL_FIELD_AS_NAMED(MaxCapacityLimit));
  }
};
PYLORA_JSON_CODEC(InputPort);

}  // namespace pylora::tandrel::input

#undef TANDREL_FIELD_AS_NAMED
