#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

VYXManager::VYXManager(CabinetContext& ctx) : ctx_(ctx) {
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetDefaultLogger();
  if (logger.ok()) logger_ = logger.value();
}

}  // namespace pylora::cabinetpacket
