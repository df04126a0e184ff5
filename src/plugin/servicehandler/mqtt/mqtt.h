// The server's own MQTT service component: an empty service. It keeps the
// command and event tables of the service components, leaves both empty and
// answers every message as undefined.
#pragma once

namespace pylora::servicehandler::mqtt {

inline constexpr const char* kComponentId = "go.pylora.servicehandler.mqtt.mqtt";

void RegisterMqttServicePlugin();

}  // namespace pylora::servicehandler::mqtt
