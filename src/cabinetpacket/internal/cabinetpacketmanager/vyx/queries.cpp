// Queries of stored cabinet configurations and their modes.
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

namespace pylora::cabinetpacket {

nerror::Result<bool> VYXManager::CheckCfgIsExist(const VyxBaseInfo&, const CabinetFileParam&) {
  return NotAvailable("CheckCfgIsExist");
}

nerror::Result<VyxBaseInfo> VYXManager::FindNewestVyx(const CabinetFileParam&) { return NotAvailable("FindNewestVyx"); }

nerror::Result<CfgInfo> VYXManager::GetCfgInfo(const VyxBaseInfo&, const CabinetFileParam&) {
  return NotAvailable("GetCfgInfo");
}

nerror::Result<MultiModeInfo> VYXManager::GetModeInfo(const CabinetFileParam&, uint8_t) {
  return NotAvailable("GetModeInfo");
}

std::vector<MultiModeInfo> VYXManager::GetModesInfoInCfg(const CabinetFileParam&) { return {}; }

nerror::Result<Bytes> VYXManager::ReadModeData(int64_t, const CfgFileInfo&, uint8_t, float) {
  return NotAvailable("ReadModeData");
}

}  // namespace pylora::cabinetpacket
