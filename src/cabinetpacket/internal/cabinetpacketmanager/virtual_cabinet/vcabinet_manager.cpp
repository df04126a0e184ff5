#include "cabinetpacket/internal/cabinetpacketmanager/virtual_cabinet/vcabinet_manager.h"

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

VCabinetManager::VCabinetManager(CabinetContext& ctx) : ctx_(ctx) {
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetDefaultLogger();
  if (logger.ok()) logger_ = logger.value();
}

nerror::Result<std::vector<VirtualCabinetData>> VCabinetManager::AddVirtualCabinet(
    const std::vector<VirtualCabinetData>&) {
  if (nerror::Error e = ctx_.RequireReady("AddVirtualCabinet")) return e;
  return NotAvailable("AddVirtualCabinet");
}

nerror::Error VCabinetManager::DeleteVirtualCabinet(const std::vector<int64_t>&) {
  if (nerror::Error e = ctx_.RequireReady("DeleteVirtualCabinet")) return e;
  return NotAvailable("DeleteVirtualCabinet");
}

nerror::Error VCabinetManager::EditVirtualCabinetInfo(const std::vector<VirtualCabinetData>&) {
  if (nerror::Error e = ctx_.RequireReady("EditVirtualCabinetInfo")) return e;
  return NotAvailable("EditVirtualCabinetInfo");
}

nerror::Result<std::vector<VirtualCabinetData>> VCabinetManager::GetVirtualCabinetList() {
  if (nerror::Error e = ctx_.RequireReady("GetVirtualCabinetList")) return e;
  return NotAvailable("GetVirtualCabinetList");
}

}  // namespace pylora::cabinetpacket
