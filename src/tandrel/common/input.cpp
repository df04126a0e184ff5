#include "tandrel/common/input.h"

namespace pylora::tandrel {

void subboard::InputInfo::Fix() {
  if (ColorSpaceTypes == 1) {
    ColorSpaceTypes = 2;
  } else if (ColorSpaceTypes == 2) {
    ColorSpaceTypes = 1;
  }
  switch (CurrentSourceDepth) {
    case 8:
      CurrentSourceDepth = input::Bit8;
      break;
    case 10:
      CurrentSourceDepth = input::Bit10;
      break;
    case 12:
      CurrentSourceDepth = input::Bit12;
      break;
    default:
      break;
  }
}

namespace input {

std::string InputSrcInfo::GetInputSourceName() const {
  switch (InputType) {
    case 0: return "DVI ";
    case 1: return "DualDVI ";
    case 2: return "HDMI1.4 ";
    case 3: return "HDMI2.0 ";
    case 4: return "DP1.1 ";
    case 5: return "DP1.2 ";
    case 6:
    case 192: return "DP1.4 ";
    case 7: return "3G-SDI ";
    case 8: return "6G-SDI ";
    case 9: return "12G-SDI ";
    case 10: return "PIP Video ";
    case 16: return "HDMI1.3 ";
    case 17: return "HDMI2.1 ";
    case 18: return "PCIE";
    case 19: return "Serdes";
    case 20: return "LVDS";
    case 21: return "VByOne";
    case 22: return "ST 2110 ";
    case 224: return "internal-source";
    default: return "unknown";
  }
}

std::string InputSrcInfo::VideoType() const {
  switch (static_cast<int>(ColorSpaceType)) {
    case 0: return "RGB 4:4:4";
    case 1: return "YCbCr 4:2:2";
    case 2: return "YCbCr 4:4:4";
    case 3: return "YCbCr 4:2:0";
    case 4: return "BYPASS";
    case 5: return "XYZ";
    default: return "unknown";
  }
}

std::string InputSrcInfo::Gamut() const {
  switch (ColorGamut) {
    case 0: return "";
    case 1: return "Rec.601";
    case 2: return "Rec.709";
    case 3: return "Rec.2020";
    case 4: return "DCI-P3(D65)";
    default: return "unknown";
  }
}

std::string InputSrcInfo::GetGamut() const {
  switch (OverWriteColorGamut) {
    case 1: return "Rec.601-525";
    case 2: return "Rec.709";
    case 3: return "Rec.2020";
    default: return "DCI-P3(D65)";
  }
}

int64_t InputSrcInfo::BitDepth() const {
  return CurrentSourceDepth == Bit10 || CurrentSourceDepth == Bit12 ? int64_t{CurrentSourceDepth} : int64_t{Bit8};
}

float InputSrcInfo::GetRefreshRate() const { return static_cast<float>(SourceFieldRate) / 100; }

std::string InputSrcInfo::DynamicRange() const {
  switch (HDRSDRInformation) {
    case 0: return "SDR";
    case 1:
    case 2: return "HDR10";
    case 3: return "HLG";
    default: return "unknown";
  }
}

void InputSrcInfo::UpdateInputSrcInfo(const subboard::InputInfo& info) {
  SourceStatus = info.SourceStatus;
  ColorSpaceType = static_cast<input::ColorSpaceType>(info.ColorSpaceTypes);
  Range = info.RangePara;
  InterlacedInputFlag = info.InterlacedInputFlag;
  HDRSDRInformation = info.HDRSDRInformation;
  CurrentSourceDepth = info.CurrentSourceDepth;
  SourceDetInColPixel = info.SourceActiveWidth;
  SourceDetInRowPixel = info.SourceActiveHeight;
  SourceFieldRate = info.SourceFieldRate;
  HdcpState = info.HdcpState;
  ColorGamut = info.ColorGamut;
  SourceHTotal = info.SourceHTotal;
  SourceVTotal = info.SourceVTotal;
  SourceHSyncPulse = info.SourceHSyncPulse;
  SourceVSyncPulse = info.SourceVSyncPulse;
  SourceHFrontPorch = info.SourceHFrontPorch;
  SourceVFrontPorch = info.SourceVFrontPorch;
  SourceHBackPorch = info.SourceHBackPorch;
  SourceVBackPorch = info.SourceVBackPorch;
}

void MetaData::UpdateMetaData(const subboard::HDRInfo& info) {
  InfoFrameType = info.InfoFrameType;
  InfoFrameVersion = info.InfoFrameVersion;
  InfoFramLength = info.InfoFramLength;
  Checksum = info.Checksum;
  SourceTye = info.SourceTye;
  MaxLight = info.MaxLight;
  MinMasterDisplayLight = info.MinMasterDisplayLight;
  MaxMasterDisplayLight = info.MaxMasterDisplayLight;
  MaxContentLight = info.MaxContentLight;
  MaxFrameAvgLight = info.MaxFrameAvgLight;
  WhitePointX = info.WhitePointX;
  WhitePointY = info.WhitePointY;
}

int MetaData::GetRealHdrTypeBySourceType() const {
  switch (SourceTye) {
    case 0: return 2;
    case 3: return 1;
    default: return 0;
  }
}

}  // namespace input
}  // namespace pylora::tandrel
