// The device transport (object "servicehandler.websocket.websocket"): one
// WebSocket channel to every device that discovery brought online, keyed by
// device key. Every frame a device pushes is raised as event 20003, in
// arrival order and one at a time per device. The interface others call is
// Transporter (transporter.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "plugin/servicehandler/websocket/transporter.h"

namespace pylora {

inline constexpr const char* kTransportPluginId = "go.pylora.servicehandler.transport";
inline constexpr const char* kTransportClientId = "go.pylora.servicehandler.websocket.websocket";

// The object's initialisation parameter; every key is optional.
struct ClientConfig {
  int64_t ReadBufferSize = 0;    // bytes
  int64_t WriteBufferSize = 0;   // bytes
  int64_t HandshakeTimeout = 0;  // nanoseconds
  std::string URL;               // the channel path
  bool operator==(const ClientConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("readbuffersize", &ClientConfig::ReadBufferSize),
                        json::Field("writebuffersize", &ClientConfig::WriteBufferSize),
                        json::Field("handshaketimeout", &ClientConfig::HandshakeTimeout),
                        json::Field("url", &ClientConfig::URL));
  }
};

inline constexpr int64_t BufferSize = 2048;
inline constexpr int64_t Timeout = 3;  // seconds
inline constexpr const char* kDeviceChannelPath = "/api/v1/websocketchannel";

// Missing, zero or negative values take the defaults: 2048-byte buffers, a
// 3 s handshake and the path "/api/v1/websocketchannel".
ClientConfig SetDefault(ClientConfig config);

// Durations of the transport; tests shorten them.
struct TransportTimings {
  // A liveness test passes when the device pings within this window.
  std::chrono::milliseconds pingWindow{3000};
  // Handling one frame for longer than this is logged as slow.
  std::chrono::milliseconds slowHandle{1000};
  std::chrono::milliseconds connectTimeout{3000};
  // Bytes of a channel's frames not yet handled (the one in hand included);
  // past them reading waits for the handler, as it does past the frames'
  // bound, and goes on once handled frames make room.
  size_t inboxBytes = 16 * 1024 * 1024;
};
// Applies to transports that get ready afterwards.
void SetTransportTimings(const TransportTimings& timings);

// Frames that wait for a full receive queue while reading goes on; beyond
// them reading stops until the queue has room.
inline constexpr size_t kChannelQueueSize = 64;

// Bytes of device frames that every channel of the process holds unhandled.
size_t DeviceInboxBytes();

// Registers the plug-in "go.pylora.servicehandler.transport" with its
// components.
void RegisterTransportPlugin();

}  // namespace pylora
