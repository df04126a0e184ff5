// The receiving-card configuration binary of a cabinet configuration.
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

namespace pylora::cabinetpacket {

nerror::Result<Bytes> VYXManager::GenerateBin(const CabinetFileInfo&) { return NotAvailable("GenerateBin"); }

nerror::Result<std::vector<ConfigFile>> VYXManager::GenerateFilesInfo(const std::string&) {
  return NotAvailable("GenerateFilesInfo");
}

}  // namespace pylora::cabinetpacket
