#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

#include "bootstrap/config/program_path.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

VYXManager::VYXManager(CabinetContext& ctx) : ctx_(ctx) {
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetDefaultLogger();
  if (logger.ok()) logger_ = logger.value();
}

vyx::LoggerPtr VYXManager::Log() const { return logger_ ? logger_ : vyx::DefaultLogger(); }

nerror::Result<VyxPacket> VYXManager::getVyxInfoFromBytes(const std::string& fileName, std::string_view fileBytes) {
  std::optional<Config> config = ctx_.GetConfig();
  std::string root = JoinPath({config ? std::string_view(config->UserDataPath) : std::string_view(), "vyx"});
  vyx::LoggerPtr log = Log();
  vyx::LoggerPtr commonLog = ctx_.Log();
  return VyxPacketReader(ctx_.Settings(), *log, *commonLog, root).getVyxInfoFromBytes(fileName, fileBytes);
}

}  // namespace pylora::cabinetpacket
