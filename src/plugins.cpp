#include "plugins.h"

#include "plugin/datacenter/datacenter.h"
#include "vyxcbb/framework.h"

namespace pylora {

void RegisterAllPlugins() {
  vyx::RegisterFrameworkPlugins();
  RegisterDataCenterPlugin();
}

}  // namespace pylora
