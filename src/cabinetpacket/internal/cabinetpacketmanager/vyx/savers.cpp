// Cabinet configuration archives (".cfg") and their entries.
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

namespace pylora::cabinetpacket {

nerror::Result<Bytes> VYXManager::SaveCabinetConfigFile(const CabinetConfig&) {
  return NotAvailable("SaveCabinetConfigFile");
}

nerror::Error VYXManager::SaveCfgFile(const CabinetFileInfo&, const std::string&) {
  return NotAvailable("SaveCfgFile");
}

nerror::Result<Bytes> VYXManager::SaveRcfgx2File(const CabinetFileInfo&) { return NotAvailable("SaveRcfgx2File"); }

}  // namespace pylora::cabinetpacket
