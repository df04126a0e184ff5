// Generation of vyx files, manifests and upgrade archives.
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

namespace pylora::cabinetpacket {

vyx::Error VYXManager::GenerateManifest(const VyxInfo&, const std::string&) { return NotAvailable("GenerateManifest"); }

vyx::Error VYXManager::GenerateManufacture(const std::vector<Manufacturer>&, const std::string&) {
  return NotAvailable("GenerateManufacture");
}

vyx::Error VYXManager::GenerateVyxFile(const std::vector<std::string>&, const std::vector<std::string>&,
                                       const std::string&) {
  return NotAvailable("GenerateVyxFile");
}

vyx::Result<Bytes> VYXManager::GenerateVyxUpgradeFile(const std::string&, const std::string&) {
  return vyx::Error(NotAvailable("GenerateVyxUpgradeFile"));
}

vyx::Result<Bytes> VYXManager::GenerateCabinetUpgradeFile(const std::vector<std::string>&, const std::string&) {
  return vyx::Error(NotAvailable("GenerateCabinetUpgradeFile"));
}

}  // namespace pylora::cabinetpacket
