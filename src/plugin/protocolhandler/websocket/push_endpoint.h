// The web clients' push channel as the services use it (object
// "protocolhandler.websocket.websocket"): every push reaches every web client.
#pragma once

#include <cstdint>
#include <string_view>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {

inline constexpr const char* kPushEndpointObject = "protocolhandler.websocket.websocket";
inline constexpr const char* kPushEndpointId = "go.pylora.protocolhandler.websocket.websocket";
inline constexpr const char* kPushRoute = "/api/v1/pylora/ws";

// Event 20002: a web client went away.
inline constexpr uint32_t EventWebClientDisconnected = 20002;

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Hands the bytes (the JSON text of one data-change record) to every
  // connected web client; a failure reads "broadcast failed, err: ...".
  virtual vyx::Error Broadcast(std::string_view data) = 0;
};

void RegisterPushEndpointPlugin();

}  // namespace pylora
