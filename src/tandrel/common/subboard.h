// Raw reports of an input sub-board, before they are put onto the model's
// codes.
#pragma once

#include <cstdint>

#include "common/json/json.h"

namespace pylora::tandrel::subboard {

enum PortType : uint8_t {
  VideoInput = 1,
  VideoOutput = 2,
  NetPortOutput = 3,
  OpticalPort = 4,
  Genlock = 5,
  AudioOutput = 6,
  ControlPort = 7,
  VirtualNetPort = 8,
  Reseverd = 9,
};

// Raw input report of an input sub-board; its keys are the field names.
struct InputInfo {
  uint8_t SlotNum = 0;
  uint8_t PortIndex = 0;
  uint8_t SourceStatus = 0;
  uint8_t ColorSpaceTypes = 0;
  uint8_t RangePara = 0;
  uint8_t ColorGamut = 0;
  uint8_t CurrentSourceDepth = 0;
  uint8_t InterlacedInputFlag = 0;
  uint8_t HDRSDRInformation = 0;
  uint8_t HdcpState = 0;
  uint16_t SourceActiveWidth = 0;
  uint16_t SourceActiveHeight = 0;
  uint16_t SourceFieldRate = 0;
  uint16_t SourcePLCK = 0;
  uint16_t SourceHTotal = 0;
  uint16_t SourceVTotal = 0;
  uint16_t SourceHSyncPulse = 0;
  uint16_t SourceVSyncPulse = 0;
  uint16_t SourceHFrontPorch = 0;
  uint16_t SourceVFrontPorch = 0;
  uint16_t SourceHBackPorch = 0;
  uint16_t SourceVBackPorch = 0;

  // Puts the board's colour space and bit depth onto the model's codes, in
  // place: colour spaces 1 and 2 swap, depths 8, 10, 12 become 0, 1, 2.
  void Fix();

  bool operator==(const InputInfo&) const = default;
  static constexpr auto JsonFields() {
    using I = InputInfo;
    return json::Fields(
        json::Field("SlotNum", &I::SlotNum), json::Field("PortIndex", &I::PortIndex),
        json::Field("SourceStatus", &I::SourceStatus), json::Field("ColorSpaceTypes", &I::ColorSpaceTypes),
        json::Field("RangePara", &I::RangePara), json::Field("ColorGamut", &I::ColorGamut),
        json::Field("CurrentSourceDepth", &I::CurrentSourceDepth),
        json::Field("InterlacedInputFlag", &I::InterlacedInputFlag),
        json::Field("HDRSDRInformation", &I::HDRSDRInformation), json::Field("HdcpState", &I::HdcpState),
        json::Field("SourceActiveWidth", &I::SourceActiveWidth),
        json::Field("SourceActiveHeight", &I::SourceActiveHeight),
        json::Field("SourceFieldRate", &I::SourceFieldRate), json::Field("SourcePLCK", &I::SourcePLCK),
        json::Field("SourceHTotal", &I::SourceHTotal), json::Field("SourceVTotal", &I::SourceVTotal),
        json::Field("SourceHSyncPulse", &I::SourceHSyncPulse), json::Field("SourceVSyncPulse", &I::SourceVSyncPulse),
        json::Field("SourceHFrontPorch", &I::SourceHFrontPorch),
        json::Field("SourceVFrontPorch", &I::SourceVFrontPorch),
        json::Field("SourceHBackPorch", &I::SourceHBackPorch), json::Field("SourceVBackPorch", &I::SourceVBackPorch));
  }
};
PYLORA_JSON_CODEC(InputInfo);

// Raw HDR report: slot and port, then the HDR metadata.
struct HDRInfo {
  uint8_t SlotNum = 0;
  uint8_t PortIndex = 0;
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
  bool operator==(const HDRInfo&) const = default;
  static constexpr auto JsonFields() {
    using H = HDRInfo;
    return json::Fields(
        json::Field("SlotNum", &H::SlotNum), json::Field("PortIndex", &H::PortIndex),
        json::Field("infoFrameType", &H::InfoFrameType), json::Field("infoFrameVersion", &H::InfoFrameVersion),
        json::Field("infoFramLength", &H::InfoFramLength), json::Field("checksum", &H::Checksum),
        json::Field("sourceTye", &H::SourceTye), json::Field("maxLight", &H::MaxLight),
        json::Field("minMasterDisplayLight", &H::MinMasterDisplayLight),
        json::Field("maxMasterDisplayLight", &H::MaxMasterDisplayLight),
        json::Field("maxContentLight", &H::MaxContentLight), json::Field("maxFrameAvgLight", &H::MaxFrameAvgLight),
        json::Field("whitePointX", &H::WhitePointX), json::Field("whitePointY", &H::WhitePointY));
  }
};
PYLORA_JSON_CODEC(HDRInfo);

}  // namespace pylora::tandrel::subboard
