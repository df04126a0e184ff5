#include "plugins.h"

#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/httpmiddleware/middleware_components.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "vyxcbb/framework.h"

namespace pylora {

void RegisterAllPlugins() {
  vyx::RegisterFrameworkPlugins();
  RegisterDataCenterPlugin();
  RegisterWebServerPlugin();
  RegisterHttpMiddlewarePlugin();
}

}  // namespace pylora
