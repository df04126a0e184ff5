#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_manager.h"

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

RcfgxManager::RcfgxManager(CabinetContext& ctx) : ctx_(ctx) {
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetDefaultLogger();
  if (logger.ok()) logger_ = logger.value();
}

nerror::Error RcfgxManager::Init() { return {}; }

nerror::Error RcfgxManager::DeleteRcfgxFile(const std::vector<int64_t>&) {
  if (nerror::Error e = ctx_.RequireReady("DeleteRcfgxFile")) return e;
  return NotAvailable("DeleteRcfgxFile");
}

nerror::Error RcfgxManager::EditRcfgxFileInfo(const std::vector<RcfgxFileInfo>&) {
  if (nerror::Error e = ctx_.RequireReady("EditRcfgxFileInfo")) return e;
  return NotAvailable("EditRcfgxFileInfo");
}

nerror::Result<Bytes> RcfgxManager::ExportRcfgxFile(const std::vector<int64_t>&) {
  return NotAvailable("ExportRcfgxFile");
}

vyx::Result<std::vector<RcfgxFileInfo>> RcfgxManager::GetRcfgxFileList(const std::vector<int64_t>&) {
  return vyx::Error(NotAvailable("GetRcfgxFileList"));
}

nerror::Result<std::vector<RcfgxFileInfo>> RcfgxManager::ImportRcfgxFile(const std::map<std::string, Bytes>&) {
  if (nerror::Error e = ctx_.RequireReady("ImportRcfgxFile")) return e;
  return NotAvailable("ImportRcfgxFile");
}

}  // namespace pylora::cabinetpacket
