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
  static constexpr auto JsonFields() {
    using json::Field;
    using R = Size;
    return json::Fields(Field("width", &R::Width), Field("height", &R::Height));
  }
};

// Where a module sits on its bus ("xCoordinate", "yCoordinate").
struct Coordinate {
  uint16_t XCoordinate = 0;
  uint16_t YCoordinate = 0;
  bool operator==(const Coordinate&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = Coordinate;
    return json::Fields(Field("xCoordinate", &R::XCoordinate), Field("yCoordinate", &R::YCoordinate));
  }
};

struct Bus {
  uint8_t FlashNum = 0;
  uint8_t BusIndex = 0;
  uint8_t CascadeIndex = 0;
  pylora::cabinetpacket::Coordinate Coordinate;
  bool operator==(const Bus&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = Bus;
    return json::Fields(Field("flashNum", &R::FlashNum), Field("busIndex", &R::BusIndex),
                        Field("cascadeIndex", &R::CascadeIndex), Field("coordinate", &R::Coordinate));
  }
};

struct ModuleBaseInfo {
  Size ModuleSize;
  uint8_t ChipNum = 0;
  std::string RgbCode;  // colour order, codes 0 (R), 1 (G), 2 (B), optionally "-"-separated
  std::string PointTableData;  // elements separated by "-"
  std::string ModuleType;
  pylora::cabinetpacket::Bus Bus;
  bool operator==(const ModuleBaseInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = ModuleBaseInfo;
    return json::Fields(Field("moduleSize", &R::ModuleSize), Field("chipNum", &R::ChipNum),
                        Field("rgbCode", &R::RgbCode), Field("pointTableData", &R::PointTableData),
                        Field("moduleType", &R::ModuleType), Field("bus", &R::Bus));
  }
};

struct CabinetBaseInfo {
  Size CabinetSize;
  uint8_t ModuleRowsNum = 0;
  uint8_t ModuleColsNum = 0;
  bool operator==(const CabinetBaseInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = CabinetBaseInfo;
    return json::Fields(Field("cabinetSize", &R::CabinetSize), Field("moduleRowsNum", &R::ModuleRowsNum),
                        Field("moduleColNum", &R::ModuleColsNum));
  }
};

struct CabinetStructureInfo {
  pylora::cabinetpacket::CabinetBaseInfo CabinetBaseInfo;
  // One per module; the first stands for all in the single-module records.
  std::vector<pylora::cabinetpacket::ModuleBaseInfo> ModuleBaseInfo;
  bool operator==(const CabinetStructureInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = CabinetStructureInfo;
    return json::Fields(Field("cabinetBaseInfo", &R::CabinetBaseInfo), Field("moduleBaseInfo", &R::ModuleBaseInfo));
  }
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
  static constexpr auto JsonFields() {
    using json::Field;
    using R = CorrectionSwitchInfo;
    return json::Fields(Field("type", &R::Type), Field("enable", &R::Enable));
  }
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
  static constexpr auto JsonFields() {
    using json::Field;
    using R = FunctionSwitchInfo;
    return json::Fields(Field("lcdBackLightEnable", &R::LcdBackLightEnable),
                        Field("imageTypeWhenNoLink", &R::ImageTypeWhenNoLink),
                        Field("imageTypeWhenNoVideo", &R::ImageTypeWhenNoVideo),
                        Field("optimizationLevel", &R::OptimizationLevel),
                        Field("brightnessDecayEnable", &R::BrightnessDecayEnable),
                        Field("indicatorLightState", &R::IndicatorLightState));
  }
};

struct CoefficientInfo {
  uint8_t CoefficientType = 0;
  float CoefficientValue = 0;
  bool operator==(const CoefficientInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = CoefficientInfo;
    return json::Fields(Field("coefficientType", &R::CoefficientType),
                        Field("coefficientValue", &R::CoefficientValue));
  }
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
  static constexpr auto JsonFields() {
    using json::Field;
    using R = GammaInfo;
    return json::Fields(Field("gammaValue", &R::GammaValue), Field("inputSourceBit", &R::InputSourceBit),
                        Field("data_path_bit_depth", &R::DataPathBitDepth),
                        Field("panel_bit_depth", &R::PanelBitDepth), Field("lumratio", &R::Lumratio),
                        Field("lowgraySet", &R::LowgraySet), Field("lowEffect", &R::LowEffect),
                        Field("gammaMax", &R::GammaMax), Field("precisionGray", &R::PrecisionGray),
                        Field("newDataPathProcess", &R::NewDataPathProcess),
                        Field("coefficientInfo", &R::CoefficientInfo));
  }
};

struct ThresholdGamma {
  uint32_t R = 0;
  uint32_t G = 0;
  uint32_t B = 0;
  bool operator==(const ThresholdGamma&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = ThresholdGamma;
    return json::Fields(Field("r", &R::R), Field("g", &R::G), Field("b", &R::B));
  }
};

struct LowThreshold {
  uint32_t LowThresholdGrayR = 0;
  uint32_t LowThresholdGrayG = 0;
  uint32_t LowThresholdGrayB = 0;
  pylora::cabinetpacket::ThresholdGamma ThresholdGamma;
  bool operator==(const LowThreshold&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = LowThreshold;
    return json::Fields(Field("grayR", &R::LowThresholdGrayR), Field("grayG", &R::LowThresholdGrayG),
                        Field("grayB", &R::LowThresholdGrayB), Field("thresholdGamma", &R::ThresholdGamma));
  }
};

struct ThresholdInterVal {
  uint8_t ThresholdInterValGrayR = 0;
  uint8_t ThresholdInterValGrayG = 0;
  uint8_t ThresholdInterValGrayB = 0;
  pylora::cabinetpacket::ThresholdGamma ThresholdGamma;
  bool operator==(const ThresholdInterVal&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = ThresholdInterVal;
    return json::Fields(Field("grayR", &R::ThresholdInterValGrayR), Field("grayG", &R::ThresholdInterValGrayG),
                        Field("grayB", &R::ThresholdInterValGrayB), Field("thresholdGamma", &R::ThresholdGamma));
  }
};

struct ThresholdCoefficient {
  double R = 0;
  double G = 0;
  double B = 0;
  bool operator==(const ThresholdCoefficient&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = ThresholdCoefficient;
    return json::Fields(Field("r", &R::R), Field("g", &R::G), Field("b", &R::B));
  }
};

struct ThresholdInfo {
  bool ThresholdSwitchState = false;
  bool RgbSyncState = false;
  pylora::cabinetpacket::LowThreshold LowThreshold;
  pylora::cabinetpacket::ThresholdInterVal ThresholdInterVal;
  pylora::cabinetpacket::ThresholdCoefficient ThresholdCoefficient;
  bool operator==(const ThresholdInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = ThresholdInfo;
    return json::Fields(Field("thresholdSwitchState", &R::ThresholdSwitchState),
                        Field("rgbSyncState", &R::RgbSyncState), Field("lowThreshold", &R::LowThreshold),
                        Field("thresholdInterVal", &R::ThresholdInterVal),
                        Field("coefficient", &R::ThresholdCoefficient));
  }
};

struct CabinetFuncCfgInfo {
  std::vector<pylora::cabinetpacket::CorrectionSwitchInfo> CorrectionSwitchInfo;
  pylora::cabinetpacket::FunctionSwitchInfo FunctionSwitchInfo;
  pylora::cabinetpacket::GammaInfo GammaInfo;
  pylora::cabinetpacket::ThresholdInfo ThresholdInfo;
  bool operator==(const CabinetFuncCfgInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = CabinetFuncCfgInfo;
    return json::Fields(Field("correctionSwitchInfo", &R::CorrectionSwitchInfo),
                        Field("functionSwitchInfo", &R::FunctionSwitchInfo), Field("gammaInfo", &R::GammaInfo),
                        Field("thresholdInfo", &R::ThresholdInfo));
  }
};

}  // namespace pylora::cabinetpacket
