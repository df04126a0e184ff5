// One WebSocket client connection to a device, on the device I/O service.
// Beast stays behind this header: the channel logic above it only sees
// reads, writes, pings and errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {

class DeviceIo;

// Read and write failures that mean the connection is gone wrap this error.
inline const vyx::Error& ErrConnGone = vyx::Error::Sentinel("connection is gone");

struct DeviceWsDialOptions {
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds handshakeTimeout{3000};
  size_t readBufferSize = 2048;
  size_t writeBufferSize = 2048;
  // Largest message read; a larger one ends the connection (close 1009).
  size_t readLimit = 16 * 1024 * 1024;
};

class DeviceWebSocket {
 public:
  // Called on an I/O thread; it must not block.
  using ReadHandler = std::function<void(const vyx::Error& error, std::string payload, bool text)>;
  using WriteHandler = std::function<void(const vyx::Error& error)>;

  virtual ~DeviceWebSocket() = default;

  // Connects and performs the handshake of "ws://host:port" + target. Blocks
  // its caller, which must not be a thread of `io`.
  static vyx::Result<std::shared_ptr<DeviceWebSocket>> Dial(const std::shared_ptr<DeviceIo>& io,
                                                            const std::string& host, const std::string& port,
                                                            const std::string& target,
                                                            const DeviceWsDialOptions& options);
  // The same without blocking: `done` gets the connection or the failure on
  // an I/O thread of `io` (at once, on the caller's thread, for a bad address).
  using DialDone = std::function<void(vyx::Result<std::shared_ptr<DeviceWebSocket>>)>;
  static void DialAsync(const std::shared_ptr<DeviceIo>& io, const std::string& host, const std::string& port,
                        const std::string& target, const DeviceWsDialOptions& options, DialDone done);

  // Called for every ping frame the device sends (the pong goes back by
  // itself); set it before the first read. Runs on an I/O thread.
  virtual void SetPingHandler(std::function<void()> onPing) = 0;
  // Reads one whole message. One read at a time.
  virtual void AsyncRead(ReadHandler handler) = 0;
  // Writes one message. One write at a time.
  virtual void AsyncWrite(std::string data, bool text, WriteHandler handler) = 0;
  // Closes the TCP connection at once, without a close frame; pending
  // operations end with errors. Safe from any thread.
  virtual void CloseSocket() = 0;
  // False once the connection can no longer be read (after a close frame,
  // say). Only meaningful inside a handler.
  virtual bool IsOpen() const = 0;

  // "ip:port" of both ends.
  virtual const std::string& LocalAddr() const = 0;
  virtual const std::string& RemoteAddr() const = 0;
};

}  // namespace pylora
