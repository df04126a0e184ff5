// Builders of the receiving-card parameter records of a cabinet configuration.
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

namespace pylora::cabinetpacket {

nerror::Result<Bytes> VYXManager::GenerateAbnormalImageBin(uint8_t, uint8_t) {
  return NotAvailable("GenerateAbnormalImageBin");
}

nerror::Result<Bytes> VYXManager::GenerateBaseCorrectionInfoBin(bool, bool, bool, bool, bool) {
  return NotAvailable("GenerateBaseCorrectionInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateBrightnessDecayEnableBin(bool) {
  return NotAvailable("GenerateBrightnessDecayEnableBin");
}

nerror::Result<Bytes> VYXManager::GenerateBusBaseInfoBin(const Bus&, uint32_t) {
  return NotAvailable("GenerateBusBaseInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateCabinetBaseInfoBin(const BaseInfo&) {
  return NotAvailable("GenerateCabinetBaseInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateCabinetFuncCfgBin(const CabinetFuncCfgInfo&) {
  return NotAvailable("GenerateCabinetFuncCfgBin");
}

nerror::Result<Bytes> VYXManager::GenerateCabinetHeightBin(const std::string&) {
  return NotAvailable("GenerateCabinetHeightBin");
}

nerror::Result<Bytes> VYXManager::GenerateCabinetStructureInfoBin(const CabinetStructureInfo&) {
  return NotAvailable("GenerateCabinetStructureInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateCabinetWidthBin(const std::string&) {
  return NotAvailable("GenerateCabinetWidthBin");
}

nerror::Result<Bytes> VYXManager::GenerateCoefficientDataBin(double, uint32_t) {
  return NotAvailable("GenerateCoefficientDataBin");
}

nerror::Result<Bytes> VYXManager::GenerateCorrectionInfoBin(const std::vector<CorrectionSwitchInfo>&) {
  return NotAvailable("GenerateCorrectionInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateDefaultValueBin() { return NotAvailable("GenerateDefaultValueBin"); }

nerror::Result<Bytes> VYXManager::GenerateFuncSwitchInfoBin(const FunctionSwitchInfo&) {
  return NotAvailable("GenerateFuncSwitchInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateGammaBin(const std::vector<uint32_t>&, uint32_t) {
  return NotAvailable("GenerateGammaBin");
}

nerror::Result<Bytes> VYXManager::GenerateIndicatorEnableBin(bool) {
  return NotAvailable("GenerateIndicatorEnableBin");
}

nerror::Result<Bytes> VYXManager::GenerateLowGrayCorrectionInfoBin(bool) {
  return NotAvailable("GenerateLowGrayCorrectionInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateLowThresholdBin(const ThresholdInfo&) {
  return NotAvailable("GenerateLowThresholdBin");
}

nerror::Result<Bytes> VYXManager::GenerateLowThresholdDataBin(uint32_t, uint32_t) {
  return NotAvailable("GenerateLowThresholdDataBin");
}

nerror::Result<Bytes> VYXManager::GenerateModuleBaseInfoBin(const ModuleBaseInfo&, uint32_t) {
  return NotAvailable("GenerateModuleBaseInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateModuleColsWithinRvcardCapacityBin(const CabinetStructureInfo&) {
  return NotAvailable("GenerateModuleColsWithinRvcardCapacityBin");
}

nerror::Result<Bytes> VYXManager::GenerateModuleFlashInfoBin(const CabinetStructureInfo&) {
  return NotAvailable("GenerateModuleFlashInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateModuleFlashTopoInfoBin(const std::vector<ModuleBaseInfo>&) {
  return NotAvailable("GenerateModuleFlashTopoInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateModuleRowsWithinRvcardCapacityBin(const CabinetStructureInfo&) {
  return NotAvailable("GenerateModuleRowsWithinRvcardCapacityBin");
}

nerror::Result<Bytes> VYXManager::GenerateModuleStructureInfoBin(const ModuleBaseInfo&) {
  return NotAvailable("GenerateModuleStructureInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateVyxValidTagBin() { return NotAvailable("GenerateVyxValidTagBin"); }

nerror::Result<Bytes> VYXManager::GenerateOptimizationLevelBin(uint8_t) {
  return NotAvailable("GenerateOptimizationLevelBin");
}

nerror::Result<Bytes> VYXManager::GeneratePonitTableInfoBin(const std::string&) {
  return NotAvailable("GeneratePonitTableInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateRgbCodeInfoBin(const std::string&) {
  return NotAvailable("GenerateRgbCodeInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateThresholdCoefficientBin(const ThresholdInfo&) {
  return NotAvailable("GenerateThresholdCoefficientBin");
}

nerror::Result<Bytes> VYXManager::GenerateThresholdDataInfoBin(const ThresholdInfo&) {
  return NotAvailable("GenerateThresholdDataInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateThresholdInterValBin(const ThresholdInfo&) {
  return NotAvailable("GenerateThresholdInterValBin");
}

nerror::Result<Bytes> VYXManager::GenerateThresholdSwitchInfoBin(bool) {
  return NotAvailable("GenerateThresholdSwitchInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateWidthOrHeightBin(const std::string&, uint32_t) {
  return NotAvailable("GenerateWidthOrHeightBin");
}

}  // namespace pylora::cabinetpacket
