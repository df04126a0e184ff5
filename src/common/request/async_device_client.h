// The device HTTP client for callers on an event loop: an exchange runs on
// the caller's io_context without blocking any thread, and its connections
// are kept alive per device and io_context. The request rules are the
// blocking client's (DeviceHttpRequest); only bodies held in memory are sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/request/device_http_client.h"
#include "vyxcbb/vyxapi/error.h"

namespace boost::asio {
class io_context;
}

namespace pylora {

// One request and its answer, from the moment it is started.
class AsyncDeviceExchange {
 public:
  virtual ~AsyncDeviceExchange() = default;

  // Once the start's `done` has run: status, reason and headers, and the
  // body read so far (all of it when Ended()). The caller may move the body
  // out. After a failure the status is non-zero when the head had arrived.
  virtual DeviceHttpResponse& Answer() noexcept = 0;
  // The whole body is in Answer().body; the connection is back in the pool.
  virtual bool Ended() const noexcept = 0;
  // The body's length when the answer announced one.
  virtual std::optional<uint64_t> Length() const noexcept = 0;

  // Appends the next piece of the body to `out` (kept alive by the caller
  // until `done`) and calls `done` with its size, 0 at the end, or an error.
  // One read at a time; the next piece is read from the device only when
  // asked for. `done` runs on the io_context, or at once when it is gone.
  virtual void Read(std::string& out, std::function<void(vyx::Result<size_t>)> done) = 0;

  // The rest of a body of announced length, left on the connection.
  struct Connection {
    int fd = -1;        // the caller's to close
    uint64_t left = 0;  // the body's bytes still to come on it
  };
  // Only inside the start's `done`, for an answer with a Content-Length
  // whose body is not read to its end: hands the connection over, for a
  // caller that moves the rest of the body itself (in the kernel, say).
  // What was read past Answer().body is appended to it first. The exchange
  // is over then (no time-out of its own runs; reads fail). None otherwise.
  virtual std::optional<Connection> TakeConnection() { return std::nullopt; }

  // Ends the exchange where it stands, with an error wrapping
  // ErrDeviceCancelled for the start's `done` or a read; its connection
  // closes. Any thread; nothing happens once the answer was read to its end.
  virtual void Cancel() = 0;
};

class AsyncDeviceHttpClient {
 public:
  virtual ~AsyncDeviceHttpClient() = default;

  // Sends `request` on `io` and calls `done` on `io` once the answer's head
  // and its body up to `holdUpTo` bytes (the whole body when it is no
  // longer) have arrived, or with the failure. A request's answerLimit caps
  // the whole body (ErrDeviceAnswerTooLarge); 0 sets no cap, for callers
  // that read a long body piece by piece. A body source is refused: the body
  // must be in memory (`body`, or `borrowedBody` kept alive until `done`).
  // The device key's host must be an IP address: nothing is looked up.
  // Never blocks; `done` gets the exchange too, as it may run before Start
  // has returned it.
  using StartDone = std::function<void(vyx::Error, const std::shared_ptr<AsyncDeviceExchange>&)>;
  virtual std::shared_ptr<AsyncDeviceExchange> Start(boost::asio::io_context& io, DeviceHttpRequest request,
                                                     uint64_t holdUpTo, StartDone done) = 0;

  // Ends every exchange in flight to `deviceKey` ("ip:port") with an error
  // wrapping ErrDeviceCancelled and closes its idle connections, on every
  // io_context. Later requests run as usual. Any thread.
  virtual void CancelDevice(std::string_view deviceKey) = 0;
};

// A client of its own. Destroying it ends its exchanges in flight with
// ErrDeviceClientClosed. Its idle connections close with their io_context
// at the latest.
std::unique_ptr<AsyncDeviceHttpClient> NewAsyncDeviceHttpClient(DeviceHttpOptions options = {});

// The process-wide client of the device proxy.
AsyncDeviceHttpClient& SharedAsyncDeviceHttpClient();

}  // namespace pylora
