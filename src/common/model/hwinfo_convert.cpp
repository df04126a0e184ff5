#include "common/model/hwinfo_convert.h"

namespace pylora::model {

namespace {

namespace td = tandrel::device;
namespace od = modelv0_0::device;

tandrel::Size ToSize(const types::Size& s) { return {s.width, s.height}; }
td::SnInfo ToSn(const od::SnInfo& s) { return {static_cast<td::SnType>(s.Type), s.Sn, s.ModelID}; }
td::CommonSetupType ToRange(const od::SetupRange& r) { return {r.Min, r.Max, r.Step}; }

td::DeviceCapability ToCapability(const od::Capability& o) {
  td::DeviceCapability c;
  c.SystemLatency = o.SystemLatency;
  c.Processing = o.Processing;
  c.FpgaNum = o.FpgaNum;
  c.Rotation = o.Rotation;
  c.Mirror = o.Mirror;
  c.ThreeD = o.ThreeD;
  c.ThreeDFrame = o.ThreeDFrame;
  c.ThreeDSource = o.ThreeDSource;
  c.CabinetCorrectionMng = o.CabinetCorrectionMng;
  c.HDR10 = o.HDR10;
  c.InputBackup = o.InputBackup;
  c.Sync = o.Sync;
  c.GenLock = o.GenLock;
  c.FrameRateMultiplication = o.FrameRateMultiplication;
  c.ShutterSync = o.ShutterSync;
  c.PhotoelectricConversion = o.PhotoelectricConversion;
  c.LowLatency = o.LowLatency;
  c.AdditionalFrameDelay = o.AdditionalFrameDelay;
  c.BlackLevel = o.BlackLevel;
  c.BaseImageCount = o.BaseImageCount;
  c.InputZoom = o.InputZoom;
  c.NegPosSupport = o.NegPosSupport;
  c.MaxCapacity = o.MaxCapacity;
  c.PresetImage = o.PresetImage;
  c.AbnormalImage = o.AbnormalImage;
  c.CustomTestImage = o.CustomTestImage;
  c.InputImageEcho = o.InputImageEcho;
  c.OutputImageEcho = o.OutputImageEcho;
  c.HDCP = o.HDCP;
  c.LimitToFull = o.LimitToFull;
  c.HighLights = o.HighLights;
  c.Shadow = o.Shadow;
  c.SignalTransmitter = o.SignalTransmitter;
  c.ABL = o.ABL;
  c.EDE = o.EDE;
  c.ITMO = o.ITMO;
  c.ColorReplace = o.ColorReplace;
  c.ColorCalibration = o.ColorCalibration;
  c.SystemRestore = o.SystemRestore;
  c.ThreeDLUT = o.ThreeDLUT;
  c.PIP = o.PIP;
  c.CSC = o.CSC;
  c.InputAutoSwitch = o.InputAutoSwitch;
  c.HDMISilkNumberOrder = o.HDMISilkNumberOrder;
  c.SDISilkNumberOrder = o.SDISilkNumberOrder;
  c.FrameRemaping = o.FrameRemaping;
  c.Curve = o.Curve;
  c.NoVideoSignal = o.NoVideoSignal;
  c.MaxWidth = o.MaxWidth;
  c.MaxHeight = o.MaxHeight;
  c.PresetImageMaxNum = o.PresetImageMaxNum;
  c.OutputBitDepth = o.OutputBitDepth;
  c.BitDepth = o.BitDepth;
  c.ColorSpaceType = o.ColorSpaceType;
  c.ColorGamutType = o.ColorGamutType;
  c.VideoController = o.VideoController;
  c.MaxLayerNumber = o.MaxLayerNumber;
  c.MaxCurtainArea = o.MaxCurtainArea;
  c.MaxCurtainCapacity = o.MaxCurtainCapacity;
  c.MaxLayerArea = o.MaxLayerArea;
  c.ModifyCurtainSize = o.ModifyCurtainSize;
  c.ModifyLayerCoordinate = o.ModifyLayerCoordinate;
  c.ModifyLayerSize = o.ModifyLayerSize;
  c.SupportLayerCut = o.SupportLayerCut;
  c.SupportLayerBorder = o.SupportLayerBorder;
  c.SupportLayerZOrder = o.SupportLayerZOrder;
  c.SupportLayerStretch = o.SupportLayerStretch;
  c.SupportLayerOriginSize = o.SupportLayerOriginSize;
  c.SupportLayerScreenSize = o.SupportLayerScreenSize;
  c.BlackLevelOutPutBit = o.BlackLevelOutPutBit;
  c.CabinetsPainter = o.CabinetsPainter;
  c.MaxSourceDefaultWidth = o.MaxSourceDefaultWidth;
  c.MaxSourceDefaultHeight = o.MaxSourceDefaultHeight;
  c.ChannelNumber = o.ChannelNumber;
  c.PresetNameCheck = o.PresetNameCheck;
  c.CustomGamutNameChange = o.CustomGamutNameChange;
  c.CustomRate = o.CustomRate;
  c.SupportSourcecutTypes = o.SupportSourcecutTypes;
  c.MinSourcecutWidth = o.MinSourcecutWidth;
  c.MinSourcecutHeight = o.MinSourcecutHeight;
  c.CinemaTxTest = o.CinemaTxTest;
  c.MinFrameOffset = o.MinFrameOffset;
  c.MaxFrameOffset = o.MaxFrameOffset;
  c.SupportHDRSourceTypes = o.SupportHDRSourceTypes;
  c.VyxManager = o.VyxManager;
  c.PresetImageSize = ToSize(o.PresetImageSize);
  c.PresetImageSetInfo = {o.PresetImageSetInfo.MaxWidth, o.PresetImageSetInfo.MaxHeight};
  c.DefaultCurtainSize = ToSize(o.DefaultCurtainSize);
  c.MaxCurtainSize = ToSize(o.MaxCurtainSize);
  c.MinLayerSize = ToSize(o.MinLayerSize);
  c.MaxLayerSize = ToSize(o.MaxLayerSize);
  c.AdditionalFrameDelayRange = ToRange(o.AdditionalFrameDelayRange);
  c.FrameRateMultiplicationRange = ToRange(o.FrameRateMultiplicationRange);
  c.ThreeDRightEyeOffsetRange = ToRange(o.ThreeDRightEyeOffsetRange);
  c.HWMonitor = {o.HWMonitor.ArmSupported,          o.HWMonitor.FanSupported,
                 o.HWMonitor.FpgaSupported,         o.HWMonitor.InputSubCardSupported,
                 o.HWMonitor.MainBordSupported,     o.HWMonitor.NetWorkSubCardSupported,
                 o.HWMonitor.OpticalCardSupported};

  // The older devices report their output bit depths as the internal ones.
  c.InternalBitDepths = o.OutputBitDepth;
  if (o.Mosaic.Mode) {
    c.Mosaic.Mode.emplace();
    for (const auto& m : *o.Mosaic.Mode) c.Mosaic.Mode->push_back({m.Value, m.Comment, m.InputType});
  }

  c.MinCurtainSize = {64, 64};
  c.UpgradeMaxTimeout = 600000;
  c.PresetNumber = 50;
  c.Layout.Mode = std::vector<td::LayoutItem>{
      {0, "0", {64, 64}, {1, 1}},
      {1, "1x1", {64, 64}, {1, 1}},
  };
  return c;
}

}  // namespace

td::DeviceInfo ConventToTandrelHwInfo(const od::DeviceInfo& old) {
  td::DeviceInfo d;
  d.Name = old.Name;
  d.CustomName = old.CustomName;
  d.ModelID = old.ModelID;
  d.MainBoardModelID = old.MainBoardModelID;
  d.Sn = old.Sn;
  d.ThirdPartySn = old.ThirdPartySn;
  d.ThirdPartySerial = old.ThirdPartySerial;
  d.Mac = old.Mac;
  d.Type = old.Type;
  d.HwVersion = old.HwVersion;
  d.SwVersion = old.SwVersion;
  d.IpAddress = old.IpAddress;
  d.Mode = static_cast<td::EDeviceMode>(old.Mode);
  d.Manufacturer = old.Manufacturer;
  d.WorkMode = static_cast<td::EDeviceWorkMode>(old.WorkMode);
  d.IpNetmask = old.IpNetmask;
  d.IpGateway = old.IpGateway;
  d.EthMode = old.EthMode;
  d.HostName = old.HostName;
  d.Dns = old.Dns;
  d.Series = old.Series;
  d.RunTime = old.RunTime;
  d.MemorySize = old.MemorySize;
  d.MemoryUsed = old.MemoryUsed;
  d.MemoryFree = old.MemoryFree;
  d.CustomIp = old.CustomIp;
  d.SubBoardInfo = {ToSn(old.SubBoardInfo.InputSn), ToSn(old.SubBoardInfo.SASASn), ToSn(old.SubBoardInfo.SASBSn),
                    ToSn(old.SubBoardInfo.QSFPSn)};
  d.Capability = ToCapability(old.Capability);
  return d;
}

}  // namespace pylora::model
