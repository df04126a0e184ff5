// Packing of new vyx files from stored ones: split and merge.
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

namespace pylora::cabinetpacket {

vyx::Result<std::map<std::string, Bytes>> VYXManager::PackVyxFiles(const PackVyxReq&, const std::vector<Bytes>&) {
  return vyx::Error(NotAvailable("PackVyxFiles"));
}

}  // namespace pylora::cabinetpacket
