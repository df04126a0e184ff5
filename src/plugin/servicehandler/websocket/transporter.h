// The device channels as other services use them (object
// "servicehandler.websocket.websocket"): one WebSocket channel per online
// device, keyed by device key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {

inline constexpr const char* kTransporterObject = "servicehandler.websocket.websocket";

// Event 20003: one frame a device pushed on its channel, raised in arrival
// order, one at a time per device.
inline constexpr uint32_t EventDeviceWebSocketMessage = 20003;

struct WebSocketDispatcherMsg {
  std::string IP;
  std::string Port;
  std::string Data;  // the frame's payload exactly as received
};

class Transporter {
 public:
  virtual ~Transporter() = default;
  // Opens a channel to the device; an existing channel under the key is closed first.
  virtual vyx::Error Connect(const std::string& deviceKey) = 0;
  // The same without a waiting thread: the connection is made on the event
  // loop and `done` gets the result on a worker of the device events.
  virtual void ConnectAsync(const std::string& deviceKey, std::function<void(vyx::Error)> done) {
    done(Connect(deviceKey));
  }
  // Closes the channel under the key and forgets it; no channel is success.
  virtual vyx::Error Disconnect(const std::string& deviceKey) = 0;
  // Whether a read or write error means that the connection is gone.
  virtual bool IsConnClosed(const vyx::Error& error) const = 0;
  virtual bool IsConnect(const std::string& deviceKey) = 0;
  // Liveness: whether the device sends a WebSocket ping within the test
  // window while the frames it sent are handled (a handler that does not
  // move on for the window fails the test).
  virtual bool Ping(const std::string& deviceKey) = 0;
  // The same test without a waiting thread: `done` gets the result at once
  // or later on an I/O thread, so it must not block.
  virtual void PingAsync(const std::string& deviceKey, std::function<void(bool)> done) = 0;
  // Queues the bytes as one text frame on the channel.
  virtual vyx::Error Write(const std::string& deviceKey, std::string_view data) = 0;
};

}  // namespace pylora
