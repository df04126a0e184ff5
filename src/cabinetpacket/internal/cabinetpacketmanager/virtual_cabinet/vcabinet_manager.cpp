#include "cabinetpacket/internal/cabinetpacketmanager/virtual_cabinet/vcabinet_manager.h"

#include <chrono>

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

namespace {
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

VCabinetManager::VCabinetManager(CabinetContext& ctx) : ctx_(ctx) {
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetDefaultLogger();
  if (logger.ok()) logger_ = logger.value();
}

vyx::LoggerPtr VCabinetManager::Log() const { return logger_ ? logger_ : vyx::DefaultLogger(); }

nerror::Error VCabinetManager::Failed(std::string_view format, const nerror::Error& cause) const {
  nerror::Error err = nerror::OrvikErrf(nerror::InternalErr, format, cause.Text());
  Log()->Error("{}", err.Text());
  return err;
}

nerror::Result<std::vector<VirtualCabinetData>> VCabinetManager::AddVirtualCabinet(
    const std::vector<VirtualCabinetData>& list) {
  if (nerror::Error e = ctx_.RequireReady("AddVirtualCabinet")) return e;
  std::vector<VirtualCabinetData> stamped = list;
  for (VirtualCabinetData& v : stamped) v.CreateTime = NowMs();
  nerror::Result<std::vector<VirtualCabinetData>> added = ctx_.Db().GetVCabinetTable().AddVirtualCabinet(stamped);
  if (!added.ok()) return Failed("add virtual cabinet to db failed: %v", added.error());
  return added;
}

nerror::Error VCabinetManager::DeleteVirtualCabinet(const std::vector<int64_t>& ids) {
  if (nerror::Error e = ctx_.RequireReady("DeleteVirtualCabinet")) return e;
  if (nerror::Error err = ctx_.Db().GetVCabinetTable().DelVirtualCabinet(ids)) {
    return Failed("delete virtual cabinet to db failed: %v", err);
  }
  return {};
}

nerror::Error VCabinetManager::EditVirtualCabinetInfo(const std::vector<VirtualCabinetData>& list) {
  if (nerror::Error e = ctx_.RequireReady("EditVirtualCabinetInfo")) return e;
  if (nerror::Error err = ctx_.Db().GetVCabinetTable().UpdateVirtualCabinet(list)) {
    return Failed("update virtual cabinet to db failed: %v", err);
  }
  return {};
}

nerror::Result<std::vector<VirtualCabinetData>> VCabinetManager::GetVirtualCabinetList() {
  if (nerror::Error e = ctx_.RequireReady("GetVirtualCabinetList")) return e;
  nerror::Result<std::vector<VirtualCabinetData>> list = ctx_.Db().GetVCabinetTable().GetVirtualCabinet();
  if (!list.ok()) return Failed("get virtual cabinet list form db failed: %v", list.error());
  return list;
}

}  // namespace pylora::cabinetpacket
