// The plug-ins of the servers that tests start, registered once a process.
#pragma once

#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/devicediscovery/device_discovery.h"
#include "plugin/servicehandler/websocket/client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/websocket/websocket.h"

namespace testsupport {

// A server that pushes to web clients: the framework's plug-ins, the
// WebSocket library, the data center, the HTTP server and the push endpoint.
inline void RegisterPushServerPlugins() {
  vyx::RegisterFrameworkPlugins();
  vyx::ws::RegisterWebSocketPlugin();
  static const bool once = (pylora::RegisterDataCenterPlugin(), pylora::RegisterWebServerPlugin(),
                            pylora::RegisterPushEndpointPlugin(), true);
  (void)once;
}

// A push server that also keeps device channels and finds devices.
inline void RegisterDiscoveryServerPlugins() {
  RegisterPushServerPlugins();
  static const bool once = (pylora::RegisterTransportPlugin(), pylora::RegisterDeviceDiscoveryPlugin(), true);
  (void)once;
}

}  // namespace testsupport
