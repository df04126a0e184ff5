#include "plugin/protocolhandler/http/proxy/v0_0/handler_base.h"

namespace pylora::proxy::v0_0 {

vyx::Error HandlerBase::ReadSettings(const std::string& parm) {
  return KeepSettings(ParseHandlerSettings(parm), &settings_);
}

}  // namespace pylora::proxy::v0_0
