// The MQTT bridge plug-in "go.cloud.mqtt": the connection manager, the client
// manager and the WebSocket endpoint, registered in that order.
#pragma once

#include "vyxcbb/vyxapi/object.h"

namespace pylora::mqtt {

void RegisterMqttPlugin();

// The components' creators.
vyx::ObjectPtr NewConnManager();
vyx::ObjectPtr NewClientManager();
// Nothing when the endpoint's WebSocket server instance cannot be made.
vyx::ObjectPtr NewWsManager();

}  // namespace pylora::mqtt
