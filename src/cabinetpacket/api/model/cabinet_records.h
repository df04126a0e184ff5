// Records of a cabinet configuration that the receiving-card parameter
// builders read: the cabinet's structure and modules, and its function
// settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::cabinetpacket {

// A size entered as text; the texts hold decimal integers.
struct Size {
  std::string Width;
  std::string Height;
  bool operator==(const Size&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("width", &Size::Width), json::Field("height", &Size::Height)); }
};

// Where a module sits on its bus ("xCoordinate", "yCoordinate").
struct Coordinate {
  uint16_t XCoordinate = 0;
  uint16_t YCoordinate = 0;
  bool operator==(const Coordinate&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("xCoordinate", &Coordinate::XCoordinate), json::Field("yCoordinate", &Coordinate::YCoordinate)); }
};

struct Bus {
  uint8_t FlashNum = 0;
  uint8_t BusIndex = 0;
  uint8_t CascadeIndex = 0;
  pylora::cabinetpacket::Coordinate Coordinate;
  bool operator==(const Bus&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("flashNum", &Bus::FlashNum), json::Field("busIndex", &Bus::BusIndex), json::Field("cascadeIndex", &Bus::CascadeIndex), json::Field("coordinate", &Bus::Coordinate)); }
};

struct ModuleBaseInfo {
  Size ModuleSize;
  uint8_t ChipNum = 0;
  std::string RgbCode;  // colour order, codes 0 (R), 1 (G), 2 (B), optionally "-"-separated
  std::string PointTableData;  // elements separated by "-"
  std::string ModuleType;
  pylora::cabinetpacket::Bus Bus;
  bool operator==(const ModuleBaseInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("moduleSize", &ModuleBaseInfo::ModuleSize), json::Field("chipNum", &ModuleBaseInfo::ChipNum), json::Field("rgbCode", &ModuleBaseInfo::RgbCode), json::Field("pointTableData", &ModuleBaseInfo::PointTableData), json::Field("moduleType", &ModuleBaseInfo::ModuleType), json::Field("bus", &ModuleBaseInfo::Bus)); }
};

struct CabinetBaseInfo {
  Size CabinetSize;
  uint8_t ModuleRowsNum = 0;
  uint8_t ModuleColsNum = 0;
  bool operator==(const CabinetBaseInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("cabinetSize", &CabinetBaseInfo::CabinetSize), json::Field("moduleRowsNum", &CabinetBaseInfo::ModuleRowsNum), json::Field("moduleColNum", &CabinetBaseInfo::ModuleColsNum)); }
};

struct CabinetStructureInfo {
  pylora::cabinetpacket::CabinetBaseInfo CabinetBaseInfo;
  // One per module; the first stands for all in the single-module records.
  std::vector<pylora::cabinetpacket::ModuleBaseInfo> ModuleBaseInfo;
  bool operator==(const CabinetStructureInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("cabinetBaseInfo", &CabinetStructureInfo::CabinetBaseInfo), json::Field("moduleBaseInfo", &CabinetStructureInfo::ModuleBaseInfo)); }
};

// Correction switch types.
enum CorrectionSwitchType : uint8_t {
  ChromaSwitch = 0,
  MultilayerSwitch = 1,
  LowGraySwitch = 2,
  DynamicSwitch = 3,
  BrightnessSwitch = 4,
  EdgecorrectionSwitch = 5,
};

struct CorrectionSwitchInfo {
  uint8_t Type = 0;
  bool Enable = false;
  bool operator==(const CorrectionSwitchInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("type", &CorrectionSwitchInfo::Type), json::Field("enable", &CorrectionSwitchInfo::Enable)); }
};

// What a card shows without link or video.
enum ImageType : uint8_t {
  Black = 0,
  PreviousFrame = 1,
  PrestoreImage = 2,
};

enum OptimizationLevel : uint8_t {
  DisabledLevel = 0,
  SmallLevel = 1,
  MiddleLevel = 2,
  HighLevel = 3,
};

struct FunctionSwitchInfo {
  bool LcdBackLightEnable = false;
  uint8_t ImageTypeWhenNoLink = 0;
  uint8_t ImageTypeWhenNoVideo = 0;
  uint8_t OptimizationLevel = 0;
  bool BrightnessDecayEnable = false;
  bool IndicatorLightState = false;
  bool operator==(const FunctionSwitchInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("lcdBackLightEnable", &FunctionSwitchInfo::LcdBackLightEnable), json::Field("imageTypeWhenNoLink", &FunctionSwitchInfo::ImageTypeWhenNoLink), json::Field("imageTypeWhenNoVideo", &FunctionSwitchInfo::ImageTypeWhenNoVideo), json::Field("optimizationLevel", &FunctionSwitchInfo::OptimizationLevel), json::Field("brightnessDecayEnable", &FunctionSwitchInfo::BrightnessDecayEnable), json::Field("indicatorLightState", &FunctionSwitchInfo::IndicatorLightState)); }
};

struct CoefficientInfo {
  uint8_t CoefficientType = 0;
  float CoefficientValue = 0;
  bool operator==(const CoefficientInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("coefficientType", &CoefficientInfo::CoefficientType), json::Field("coefficientValue", &CoefficientInfo::CoefficientValue)); }
};

// Carried in the configuration files, not written to the card.
struct GammaInfo {
  float GammaValue = 0;
  int64_t InputSourceBit = 0;
  int64_t DataPathBitDepth = 0;
  int64_t PanelBitDepth = 0;
  std::string Lumratio;
  std::string LowgraySet;
  int64_t LowEffect = 0;
  uint64_t GammaMax = 0;
  int64_t PrecisionGray = 0;
  int64_t NewDataPathProcess = 0;
  pylora::cabinetpacket::CoefficientInfo CoefficientInfo;
  bool operator==(const GammaInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("gammaValue", &GammaInfo::GammaValue), json::Field("inputSourceBit", &GammaInfo::InputSourceBit), json::Field("data_path_bit_depth", &GammaInfo::DataPathBitDepth), json::Field("panel_bit_depth", &GammaInfo::PanelBitDepth), json::Field("lumratio", &GammaInfo::Lumratio), json::Field("lowgraySet", &GammaInfo::LowgraySet), json::Field("lowEffect", &GammaInfo::LowEffect), json::Field("gammaMax", &GammaInfo::GammaMax), json::Field("precisionGray", &GammaInfo::PrecisionGray), json::Field("newDataPathProcess", &GammaInfo::NewDataPathProcess), json::Field("coefficientInfo", &GammaInfo::CoefficientInfo)); }
};

struct ThresholdGamma {
  uint32_t R = 0;
  uint32_t G = 0;
  uint32_t B = 0;
  bool operator==(const ThresholdGamma&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("r", &ThresholdGamma::R), json::Field("g", &ThresholdGamma::G), json::Field("b", &ThresholdGamma::B)); }
};

struct LowThreshold {
  uint32_t LowThresholdGrayR = 0;
  uint32_t LowThresholdGrayG = 0;
  uint32_t LowThresholdGrayB = 0;
  pylora::cabinetpacket::ThresholdGamma ThresholdGamma;
  bool operator==(const LowThreshold&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("grayR", &LowThreshold::LowThresholdGrayR), json::Field("grayG", &LowThreshold::LowThresholdGrayG), json::Field("grayB", &LowThreshold::LowThresholdGrayB), json::Field("thresholdGamma", &LowThreshold::ThresholdGamma)); }
};

struct ThresholdInterVal {
  uint8_t ThresholdInterValGrayR = 0;
  uint8_t ThresholdInterValGrayG = 0;
  uint8_t ThresholdInterValGrayB = 0;
  pylora::cabinetpacket::ThresholdGamma ThresholdGamma;
  bool operator==(const ThresholdInterVal&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("grayR", &ThresholdInterVal::ThresholdInterValGrayR), json::Field("grayG", &ThresholdInterVal::ThresholdInterValGrayG), json::Field("grayB", &ThresholdInterVal::ThresholdInterValGrayB), json::Field("thresholdGamma", &ThresholdInterVal::ThresholdGamma)); }
};

struct ThresholdCoefficient {
  double R = 0;
  double G = 0;
  double B = 0;
  bool operator==(const ThresholdCoefficient&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("r", &ThresholdCoefficient::R), json::Field("g", &ThresholdCoefficient::G), json::Field("b", &ThresholdCoefficient::B)); }
};

struct ThresholdInfo {
  bool ThresholdSwitchState = false;
  bool RgbSyncState = false;
  pylora::cabinetpacket::LowThreshold LowThreshold;
  pylora::cabinetpacket::ThresholdInterVal ThresholdInterVal;
  pylora::cabinetpacket::ThresholdCoefficient ThresholdCoefficient;
  bool operator==(const ThresholdInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("thresholdSwitchState", &ThresholdInfo::ThresholdSwitchState), json::Field("rgbSyncState", &ThresholdInfo::RgbSyncState), json::Field("lowThreshold", &ThresholdInfo::LowThreshold), json::Field("thresholdInterVal", &ThresholdInfo::ThresholdInterVal), json::Field("coefficient", &ThresholdInfo::ThresholdCoefficient)); }
};

struct CabinetFuncCfgInfo {
  std::vector<pylora::cabinetpacket::CorrectionSwitchInfo> CorrectionSwitchInfo;
  pylora::cabinetpacket::FunctionSwitchInfo FunctionSwitchInfo;
  pylora::cabinetpacket::GammaInfo GammaInfo;
  pylora::cabinetpacket::ThresholdInfo ThresholdInfo;
  bool operator==(const CabinetFuncCfgInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("correctionSwitchInfo", &CabinetFuncCfgInfo::CorrectionSwitchInfo), json::Field("functionSwitchInfo", &CabinetFuncCfgInfo::FunctionSwitchInfo), json::Field("gammaInfo", &CabinetFuncCfgInfo::GammaInfo), json::Field("thresholdInfo", &CabinetFuncCfgInfo::ThresholdInfo)); }
};

}  // namespace pylora::cabinetpacket
