// The packet library: import, listing, export and deletion of stored packets.
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

namespace pylora::cabinetpacket {

nerror::Error VYXManager::readAllVyxInfo() { return {}; }

nerror::Result<VyxBaseInfoList> VYXManager::ImportVyxFiles(const std::map<std::string, Bytes>&) {
  if (nerror::Error e = ctx_.RequireReady("ImportVyxFiles")) return e;
  return NotAvailable("ImportVyxFiles");
}

nerror::Result<std::vector<VyxInfoForShow>> VYXManager::GetAllVyxInfo() { return std::vector<VyxInfoForShow>{}; }

nerror::Result<Bytes> VYXManager::ExportVyxFiles(const std::vector<VyxBaseInfo>&) {
  return NotAvailable("ExportVyxFiles");
}

nerror::Error VYXManager::DeleteVyxFiles(const VyxBaseInfoList&) {
  if (nerror::Error e = ctx_.RequireReady("DeleteVyxFiles")) return e;
  return NotAvailable("DeleteVyxFiles");
}

nerror::Result<double> VYXManager::GetVYXResidualStorageSpace() {
  nerror::Result<Config> config = ctx_.RequireConfig("GetVYXResidualStorageSpace");
  if (!config.ok()) return config.error();
  return NotAvailable("GetVYXResidualStorageSpace");
}

nerror::Result<std::string> VYXManager::GetVyxFilePath(VyxFileType) {
  nerror::Result<Config> config = ctx_.RequireConfig("GetVyxFilePath");
  if (!config.ok()) return config.error();
  return NotAvailable("GetVyxFilePath");
}

}  // namespace pylora::cabinetpacket
