#include "plugin/servicehandler/mqtt/bridge/plugin.h"

#include "plugin/servicehandler/mqtt/bridge/conn_manager.h"
#include "plugin/servicehandler/mqtt/bridge/model.h"
#include "plugin/servicehandler/mqtt/bridge/ws_manager.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::mqtt {

void RegisterMqttPlugin() {
  vyx::PluginInfo p{"go.cloud.mqtt",
                    "1.0.0",
                    {{kConnManagerId, "1.0.0", NewConnManager, ""},
                     {"go.cloud.mqtt.client", "1.0.0", NewClientManager, ""},
                     {kWsManagerId, "1.0.0", NewWsManager, ""}}};
  if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
}

}  // namespace pylora::mqtt
