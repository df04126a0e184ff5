#include "plugin/protocolhandler/http/proxy/v0_0/handler_base.h"

#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::proxy::v0_0 {

vyx::LoggerPtr HandlerBase::Logger() const {
  std::lock_guard lock(logMu_);
  return log_ ? log_ : Log();
}

vyx::Error HandlerBase::OnObjectInit(const std::string& parm) {
  vyx::Result<HandlerSettings> settings = ParseHandlerSettings(parm);
  if (!settings.ok()) return settings.error();
  settings_ = settings.value();
  return {};
}

vyx::Error HandlerBase::OnSystemMessage(const vyx::MessagePtr& message) {
  switch (message->GetCode()) {
    case vyx::SystemObjectInit:
      return vyx::Component::OnSystemMessage(message);
    case vyx::SystemReady:
      Ready();
      return {};
    default:
      return {};
  }
}

void HandlerBase::Ready() {
  BuildTables();
  if (vyx::Error e = PrepareIdentity()) {
    Log()->Error("{}", e);
    return;
  }
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetLogger(kDeviceLogGroup, ObjectName());
  if (!logger.ok()) {
    Log()->Error("getLogger failed, err: {}", logger.error());
    return;
  }
  {
    std::lock_guard lock(logMu_);
    log_ = logger.value();
  }
  if (!RegistersCodes()) return;
  Logger()->Debug("http proxy group={}", kDeviceLogGroup);
  if (vyx::Error e = RegisterHandlers(Commands(), Events())) Logger()->Error("{}", e);
}

}  // namespace pylora::proxy::v0_0
