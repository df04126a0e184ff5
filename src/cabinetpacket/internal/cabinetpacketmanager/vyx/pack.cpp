// Packing of new vyx files from stored ones: split and merge.
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_packer.h"

namespace pylora::cabinetpacket {

nerror::Result<std::map<std::string, Bytes>> VYXManager::PackVyxFiles(const PackVyxReq& packParam,
                                                                      const std::vector<Bytes>& vyxFileList,
                                                                      PackBudget* budget) {
  vyx::LoggerPtr log = Log();
  return VyxPacker(ctx_.Settings(), *log).PackVyxFiles(packParam, vyxFileList, budget);
}

}  // namespace pylora::cabinetpacket
