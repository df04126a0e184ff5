// The MQTT bridge's WebSocket endpoint: its own instance of the framework's
// WebSocket server, mounted on the HTTP server, hands every message of a web
// client to the client manager (event 90000) and every ended connection
// (event 90001).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::mqtt {

inline constexpr const char* kWsManagerId = "go.mqtt.websocketServer";
inline constexpr const char* kDefaultWebServerName = "protocolhandler.http.web.webserver";
inline constexpr const char* kDefaultWebSocketPath = "/api/v1/mqtt/ws";

// The endpoint's initialisation parameter; keys in any letter case.
struct EndpointSettings {
  std::string WebServerComponentName;
  std::string WebSocketPath;
  // Sites other than the server's own whose pages may open the bridge.
  std::vector<std::string> AllowOrigins;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("WebServerComponentName", &EndpointSettings::WebServerComponentName),
                        json::Field("WebSocketPath", &EndpointSettings::WebSocketPath),
                        json::Field("AllowOrigins", &EndpointSettings::AllowOrigins));
  }
};

// The time spans the endpoint gives its WebSocket library at ready; tests
// may change them.
struct EndpointTimings {
  std::chrono::nanoseconds readDeadline = std::chrono::seconds(3);
  std::chrono::nanoseconds writeDeadline = std::chrono::seconds(3);
  std::chrono::nanoseconds pingPeriod = std::chrono::seconds(1);
};
// Applies to endpoints that get ready afterwards.
void SetEndpointTimings(const EndpointTimings& timings);

}  // namespace pylora::mqtt
