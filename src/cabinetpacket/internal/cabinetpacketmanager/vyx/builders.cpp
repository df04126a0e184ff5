// Builders of the receiving-card parameter records of a cabinet configuration.
// Composites append what their parts return; a failing part adds nothing.
#include <algorithm>
#include <string>

#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/cfg_helpers.h"
#include "cabinetpacket/internal/common/parameter_record.h"
#include "cabinetpacket/internal/common/record_codings.h"

namespace pylora::cabinetpacket {

namespace {

// Wait and poll of a record.
struct Timing {
  uint16_t wait;
  uint16_t poll;
};
constexpr Timing kWait{WaittingTime, 0};
constexpr Timing kPoll{0, WaittingTime};
constexpr Timing kNone{0, 0};

Bytes Record(uint32_t addr, std::string_view data, Timing timing) {
  return TransformDataToBin(RvCardType, addr, static_cast<uint32_t>(data.size()), timing.wait, timing.poll, 0, data)
      .value();
}

Bytes ByteRecord(uint32_t addr, uint8_t value, Timing timing) {
  return Record(addr, std::string(1, static_cast<char>(value)), timing);
}

// The part's records, or nothing when it failed.
void Append(Bytes& out, const nerror::Result<Bytes>& part) {
  if (part.ok()) out.append(part.value());
}

}  // namespace

nerror::Result<Bytes> VYXManager::GenerateVyxValidTagBin() { return ByteRecord(CabinetVYXValidTagAddr, 0x5A, kWait); }

nerror::Result<Bytes> VYXManager::GenerateBaseCorrectionInfoBin(bool chromaSwitchEnable, bool multilayerEnable,
                                                                bool dynamicSwitchEnable, bool brightnessEnable,
                                                                bool edgecorrectionEnable) {
  CorrectionFlags flags;
  flags.chroma = chromaSwitchEnable;
  flags.multilayer = multilayerEnable;
  flags.dynamic = dynamicSwitchEnable;
  flags.brightness = brightnessEnable;
  flags.edgeCorrection = edgecorrectionEnable;
  return ByteRecord(RxCorrectionOnAddr, CorrectionByte(flags), kWait);
}

nerror::Result<Bytes> VYXManager::GenerateAbnormalImageBin(uint8_t imageTypeWhenNoLink, uint8_t imageTypeWhenNoVideo) {
  return ByteRecord(RxDisplayModeWhenNoSignalAddr, AbnormalImageByte(imageTypeWhenNoLink, imageTypeWhenNoVideo),
                    kPoll);
}

nerror::Result<Bytes> VYXManager::GenerateOptimizationLevelBin(uint8_t optimizationLevel) {
  return ByteRecord(EMCOptimizationAddr, OptimizationLevelByte(optimizationLevel), kWait);
}

nerror::Result<Bytes> VYXManager::GenerateBrightnessDecayEnableBin(bool brightnessDecayEnable) {
  return ByteRecord(RvBrightDecayEnAddr, brightnessDecayEnable ? 5 : 0, kWait);
}

nerror::Result<Bytes> VYXManager::GenerateIndicatorEnableBin(bool indicatorEnable) {
  return ByteRecord(RvCardLightEnableAddr, indicatorEnable ? 0xFF : 0x00, kWait);
}

nerror::Result<Bytes> VYXManager::GenerateThresholdSwitchInfoBin(bool thresholdSwitchEnable) {
  return ByteRecord(CorrectionThresholdSwitchAddr, thresholdSwitchEnable ? 5 : 0, kPoll);
}

nerror::Result<Bytes> VYXManager::GenerateThresholdInterValBin(const ThresholdInfo& thresholdInfo) {
  const ThresholdInterVal& v = thresholdInfo.ThresholdInterVal;
  return Record(ThresholdInterValAddr,
                LE16(ThresholdInterValue(v.ThresholdInterValGrayR, v.ThresholdInterValGrayG, v.ThresholdInterValGrayB)),
                kNone);
}

nerror::Result<Bytes> VYXManager::GenerateLowThresholdDataBin(uint32_t gamma, uint32_t addr) {
  return Record(addr, LE16(static_cast<uint16_t>(gamma & 0xFFFFu)), kNone);
}

nerror::Result<Bytes> VYXManager::GenerateCoefficientDataBin(double coefficient, uint32_t addr) {
  return Record(addr, LE16(CoefficientValue(coefficient)), kNone);
}

nerror::Result<Bytes> VYXManager::GenerateWidthOrHeightBin(const std::string& size, uint32_t addr) {
  return Record(addr, LE16(static_cast<uint16_t>(static_cast<uint64_t>(DecimalOrZero(size)))), kWait);
}

nerror::Result<Bytes> VYXManager::GenerateCabinetWidthBin(const std::string& cabinetWidth) {
  int64_t width = 0;
  std::string error;
  if (!ParseInt64(cabinetWidth, &width, &error)) {
    Log()->Debug("cabinet width left out: {}", error);
    return Bytes{};
  }
  return Record(CabinetWidth, LE16(static_cast<uint16_t>(static_cast<uint64_t>(width))), kWait);
}

nerror::Result<Bytes> VYXManager::GenerateCabinetHeightBin(const std::string& cabinetHeight) {
  int64_t height = 0;
  std::string error;
  if (!ParseInt64(cabinetHeight, &height, &error)) {
    Log()->Error("cabinet height: {}", error);
    return nerror::OrvikErr(nerror::AnalysisFailed, error);
  }
  return Record(CabinetHeight, LE16(static_cast<uint16_t>(static_cast<uint64_t>(height))), kWait);
}

nerror::Result<Bytes> VYXManager::GenerateRgbCodeInfoBin(const std::string& rgbCode) {
  uint8_t code = 0;
  if (!RgbOrderCode(rgbCode, &code)) {
    Log()->Error("rgb code {:?} gives no colour order", rgbCode);
    return nerror::OrvikErr(nerror::AnalysisFailed);
  }
  return ByteRecord(RgbOrderAddr, code, kWait);
}

nerror::Result<Bytes> VYXManager::GeneratePonitTableInfoBin(const std::string& pointTable) {
  return Record(FlashPointTableAddr, PointTableData(pointTable), kWait);
}

nerror::Result<Bytes> VYXManager::GenerateModuleColsWithinRvcardCapacityBin(
    const CabinetStructureInfo& cabinetStructureInfo) {
  if (cabinetStructureInfo.ModuleBaseInfo.empty()) {
    Log()->Error("data is empty");
    return nerror::OrvikErr(nerror::LengthError);
  }
  const int64_t moduleHeight = DecimalOrZero(cabinetStructureInfo.ModuleBaseInfo.front().ModuleSize.Height);
  if (moduleHeight == 0) return Bytes{};
  const int64_t cabinetHeight = DecimalOrZero(cabinetStructureInfo.CabinetBaseInfo.CabinetSize.Height);
  return ByteRecord(FlashTopoAddr + 2, QuotientLow8(cabinetHeight, moduleHeight), kWait);
}

nerror::Result<Bytes> VYXManager::GenerateModuleRowsWithinRvcardCapacityBin(
    const CabinetStructureInfo& cabinetStructureInfo) {
  if (cabinetStructureInfo.ModuleBaseInfo.empty()) {
    Log()->Error("data is empty");
    return nerror::OrvikErr(nerror::LengthError);
  }
  const int64_t moduleWidth = DecimalOrZero(cabinetStructureInfo.ModuleBaseInfo.front().ModuleSize.Width);
  if (moduleWidth == 0) return Bytes{};
  const int64_t cabinetWidth = DecimalOrZero(cabinetStructureInfo.CabinetBaseInfo.CabinetSize.Width);
  return ByteRecord(FlashTopoAddr + 3, QuotientLow8(cabinetWidth, moduleWidth), kWait);
}

nerror::Result<Bytes> VYXManager::GenerateCabinetBaseInfoBin(const BaseInfo& baseInfo) {
  if (baseInfo.Name.size() > kNameFieldLen || baseInfo.Manufacture.size() > kNameFieldLen) {
    Log()->Info("name or manufacturer beyond {} bytes is cut", kNameFieldLen);
  }
  Bytes out = Record(CabinetNameAddr, NameField(baseInfo.Name), kWait);
  out.append(Record(CabinetMenufactureAddr, NameField(baseInfo.Manufacture), kWait));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateLowGrayCorrectionInfoBin(bool lowGraySwitchEnable) {
  if (!lowGraySwitchEnable) return Bytes{};
  Bytes out = ByteRecord(LowGraySwitchEffectAddr, 5, kNone);
  out.append(ByteRecord(LowGraySwitchAddr, 5, kNone));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateCorrectionInfoBin(const std::vector<CorrectionSwitchInfo>& correctionSwitchInfo) {
  CorrectionFlags flags;
  for (const CorrectionSwitchInfo& entry : correctionSwitchInfo) {
    switch (entry.Type) {
      case ChromaSwitch:
        flags.chroma = entry.Enable;
        break;
      case MultilayerSwitch:
        flags.multilayer = entry.Enable;
        break;
      case LowGraySwitch:
        flags.lowGray = entry.Enable;
        break;
      case DynamicSwitch:
        flags.dynamic = entry.Enable;
        break;
      case BrightnessSwitch:
        flags.brightness = entry.Enable;
        break;
      case EdgecorrectionSwitch:
        flags.edgeCorrection = entry.Enable;
        break;
      default:
        break;
    }
  }
  Bytes out;
  Append(out, GenerateBaseCorrectionInfoBin(flags.chroma, flags.multilayer, flags.dynamic, flags.brightness,
                                            flags.edgeCorrection));
  Append(out, GenerateLowGrayCorrectionInfoBin(flags.lowGray));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateFuncSwitchInfoBin(const FunctionSwitchInfo& functionSwitchInfo) {
  Bytes out;
  Append(out, GenerateAbnormalImageBin(functionSwitchInfo.ImageTypeWhenNoLink, functionSwitchInfo.ImageTypeWhenNoVideo));
  Append(out, GenerateOptimizationLevelBin(functionSwitchInfo.OptimizationLevel));
  Append(out, GenerateBrightnessDecayEnableBin(functionSwitchInfo.BrightnessDecayEnable));
  Append(out, GenerateIndicatorEnableBin(functionSwitchInfo.IndicatorLightState));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateLowThresholdBin(const ThresholdInfo& thresholdInfo) {
  const ThresholdGamma& gamma = thresholdInfo.LowThreshold.ThresholdGamma;
  Bytes out;
  Append(out, GenerateLowThresholdDataBin(gamma.R, LowThresholdRAddr));
  Append(out, GenerateLowThresholdDataBin(gamma.G, LowThresholdGAddr));
  Append(out, GenerateLowThresholdDataBin(gamma.B, LowThresholdBAddr));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateThresholdCoefficientBin(const ThresholdInfo& thresholdInfo) {
  const ThresholdCoefficient& c = thresholdInfo.ThresholdCoefficient;
  Bytes out;
  Append(out, GenerateCoefficientDataBin(c.R, ThresholdCoefficientRAddr));
  Append(out, GenerateCoefficientDataBin(c.G, ThresholdCoefficientGAddr));
  Append(out, GenerateCoefficientDataBin(c.B, ThresholdCoefficientBAddr));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateThresholdDataInfoBin(const ThresholdInfo& thresholdInfo) {
  Bytes out;
  for (const nerror::Result<Bytes>& part :
       {GenerateLowThresholdBin(thresholdInfo), GenerateThresholdInterValBin(thresholdInfo),
        GenerateThresholdCoefficientBin(thresholdInfo)}) {
    if (!part.ok()) {
      Log()->Error("threshold data: {}", part.error().Text());
      return part.error();
    }
    out.append(part.value());
  }
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateCabinetFuncCfgBin(const CabinetFuncCfgInfo& cabinetFuncCfgInfo) {
  Bytes out;
  Append(out, GenerateCorrectionInfoBin(cabinetFuncCfgInfo.CorrectionSwitchInfo));
  Append(out, GenerateFuncSwitchInfoBin(cabinetFuncCfgInfo.FunctionSwitchInfo));
  Append(out, GenerateThresholdSwitchInfoBin(cabinetFuncCfgInfo.ThresholdInfo.ThresholdSwitchState));
  Append(out, GenerateThresholdDataInfoBin(cabinetFuncCfgInfo.ThresholdInfo));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateModuleStructureInfoBin(const ModuleBaseInfo& moduleInfo) {
  // Sizes that are not numbers are written as 0.
  auto sizeByte = [this](const std::string& text, const char* what) {
    int64_t value = 0;
    std::string error;
    if (!ParseInt64(text, &value, &error)) {
      Log()->Info("module {}: {}", what, error);
      value = 0;
    }
    return static_cast<uint8_t>(static_cast<uint64_t>(value));
  };
  Bytes out = ByteRecord(ModuleWidthAddr, sizeByte(moduleInfo.ModuleSize.Width, "width"), kWait);
  out.append(ByteRecord(ModuleHeightAddr, sizeByte(moduleInfo.ModuleSize.Height, "height"), kWait));
  out.append(ByteRecord(ChipNumInFlash, moduleInfo.ChipNum, kWait));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateBusBaseInfoBin(const Bus& bus, uint32_t baseAddr) {
  Bytes out = ByteRecord(baseAddr + 2, bus.BusIndex, kNone);
  out.append(ByteRecord(baseAddr + 3, bus.FlashNum, kNone));
  out.append(ByteRecord(baseAddr + 4, bus.CascadeIndex, kNone));
  out.append(Record(baseAddr + 5, LE16(bus.Coordinate.XCoordinate), kNone));
  out.append(Record(baseAddr + 7, LE16(bus.Coordinate.YCoordinate), kNone));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateModuleBaseInfoBin(const ModuleBaseInfo& moduleInfo, uint32_t baseAddr) {
  Bytes out;
  Append(out, GenerateWidthOrHeightBin(moduleInfo.ModuleSize.Width, baseAddr + 9));
  Append(out, GenerateWidthOrHeightBin(moduleInfo.ModuleSize.Height, baseAddr + 11));
  out.append(ByteRecord(baseAddr + 13, moduleInfo.ChipNum, kNone));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateModuleFlashTopoInfoBin(const std::vector<ModuleBaseInfo>& modelBaseInfo) {
  std::vector<ModuleBaseInfo> modules = modelBaseInfo;
  ModelBaseInfoList(modules).Sort();
  Bytes out;
  for (size_t p = 0; p < modules.size(); ++p) {
    const uint32_t base = FlashTopoAddr + FlashTopoAddrOffset * static_cast<uint32_t>(p + 1);
    out.append(ByteRecord(base, 5, kWait));
    Append(out, GenerateBusBaseInfoBin(modules[p].Bus, base));
    Append(out, GenerateModuleBaseInfoBin(modules[p], base));
  }
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateModuleFlashInfoBin(const CabinetStructureInfo& cabinetStructureInfo) {
  if (cabinetStructureInfo.ModuleBaseInfo.empty()) {
    Log()->Error("data is empty");
    return nerror::OrvikErr(nerror::LengthError);
  }
  Bytes out = Record(FlashTopoAddr, LE16(0x0502), kWait);
  Append(out, GenerateModuleColsWithinRvcardCapacityBin(cabinetStructureInfo));
  Append(out, GenerateModuleRowsWithinRvcardCapacityBin(cabinetStructureInfo));
  Append(out, GenerateModuleFlashTopoInfoBin(cabinetStructureInfo.ModuleBaseInfo));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateCabinetStructureInfoBin(const CabinetStructureInfo& cabinetStructureInfo) {
  if (cabinetStructureInfo.ModuleBaseInfo.empty()) {
    Log()->Error("data is empty");
    return nerror::OrvikErr(nerror::LengthError);
  }
  const ModuleBaseInfo& first = cabinetStructureInfo.ModuleBaseInfo.front();
  const CabinetBaseInfo& cabinet = cabinetStructureInfo.CabinetBaseInfo;
  Bytes out;
  Append(out, GenerateModuleStructureInfoBin(first));
  out.append(ByteRecord(ModuleRowNum, cabinet.ModuleRowsNum, kNone));
  out.append(ByteRecord(ModuleColNum, cabinet.ModuleColsNum, kNone));
  Append(out, GenerateCabinetWidthBin(cabinet.CabinetSize.Width));
  Append(out, GenerateCabinetHeightBin(cabinet.CabinetSize.Height));
  Append(out, GenerateRgbCodeInfoBin(first.RgbCode));
  Append(out, GeneratePonitTableInfoBin(first.PointTableData));
  Append(out, GenerateModuleFlashInfoBin(cabinetStructureInfo));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateGammaBin(const std::vector<uint32_t>& gammaTable, uint32_t bit) {
  const bool tenBit = bit == 10;
  const uint32_t base = tenBit ? GammaTable10BitAddr : GammaTable8BitAddr;
  const uint32_t interval = tenBit ? 4096 : 1024;
  const std::string data = GammaData(gammaTable);
  Bytes out;
  for (uint32_t copy = 0; copy < 3; ++copy) out.append(Record(base + copy * interval, data, kWait));
  return out;
}

nerror::Result<Bytes> VYXManager::GenerateDefaultValueBin() {
  const auto& table = AntiGammaTable();
  Bytes out = ByteRecord(ScreenGrayscaleAddr, DefauleGrayScale, kWait);
  out.append(ByteRecord(AntiGammaBitWidthAddr, 10, kWait));
  out.append(Record(AntiGammaTableAddr, std::string_view(reinterpret_cast<const char*>(table.data()), table.size()),
                    kWait));
  return out;
}

}  // namespace pylora::cabinetpacket
