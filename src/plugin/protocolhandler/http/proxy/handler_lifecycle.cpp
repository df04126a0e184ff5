#include "plugin/protocolhandler/http/proxy/handler_lifecycle.h"

#include "vyxcbb/vyxcore/core.h"

namespace pylora::proxy {

vyx::LoggerPtr HandlerLifecycle::Logger() const {
  std::lock_guard lock(logMu_);
  return log_ ? log_ : Log();
}

vyx::Error HandlerLifecycle::OnObjectInit(const std::string& parm) { return ReadSettings(parm); }

vyx::Error HandlerLifecycle::OnSystemMessage(const vyx::MessagePtr& message) {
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

void HandlerLifecycle::Ready() {
  BuildTables();
  if (vyx::Error e = PrepareIdentity()) {
    Log()->Error("{}", e);
    return;
  }
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetLogger(group_, ObjectName());
  if (!logger.ok()) {
    Log()->Error("getLogger failed, err: {}", logger.error());
    return;
  }
  {
    std::lock_guard lock(logMu_);
    log_ = logger.value();
  }
  if (!RegistersCodes()) return;
  if (AnnouncesGroup()) Logger()->Debug("http proxy group={}", group_);
  if (vyx::Error e = RegisterHandlers(Commands(), Events())) Logger()->Error("{}", e);
}

}  // namespace pylora::proxy
