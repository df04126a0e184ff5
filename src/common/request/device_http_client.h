// The HTTP client that talks to the devices' HTTP API: kept-alive connections
// per device, one client shared by the whole process (device requests and the
// device proxy), running on the device I/O service. Calls block their caller,
// which is a worker thread, never an I/O thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {

class DeviceIo;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct DeviceHttpRequest {
  std::string method;  // empty means GET
  // "http://host:port/path?query"; the host and port name the device.
  std::string url;
  // When set, the request target sent byte for byte in place of the URL's
  // path and query (the proxy's rule: a device gets what the client sent).
  // Only a blank or a control byte, which would break the request line, is
  // refused.
  std::string target{};
  // Sent in this order after Host. A Host, Content-Length or
  // Transfer-Encoding entry is dropped: the client frames the request itself.
  HeaderList headers;
  // None: no body. POST, PUT and PATCH always carry a Content-Length.
  std::optional<std::string> body;
  // Bounds the whole exchange, from connecting to the last byte of the
  // answer; 0 means no limit (connecting still gives up after the client's
  // connect time-out).
  std::chrono::nanoseconds timeout{0};
  // Send again, once, on a new connection when a kept-alive one was closed
  // by the device without an answer, whatever the method (by default only
  // requests that may run twice are).
  bool repeatOnClosedIdle = false;
  // A body the caller keeps alive until Do returns, sent without a copy
  // (used when `body` is none).
  std::optional<std::string_view> borrowedBody;
  // The largest answer body read for this request (kSmallAnswerLimit for
  // probes and small records); 0: the client's limit. A larger answer fails
  // with ErrDeviceAnswerTooLarge, read no further than the limit.
  uint64_t answerLimit = 0;
  // A body of `bodySize` bytes read piece by piece while it is sent (used
  // when `body` and `borrowedBody` are none): each call fills up to `size`
  // bytes of `into` and returns how many it filled; 0 or an error before
  // `bodySize` bytes ends the request. Once a piece was taken the request is
  // never sent again.
  std::function<vyx::Result<size_t>(char* into, size_t size)> bodySource{};
  uint64_t bodySize = 0;
};

// The answer cap of probes and small records.
inline constexpr uint64_t kSmallAnswerLimit = uint64_t{1} << 20;

struct DeviceHttpResponse {
  int status = 0;  // 0 until the answer's head has arrived
  std::string reason;
  HeaderList headers;  // in arrival order
  std::string body;

  // The first value of a header, case-insensitive; empty when absent.
  std::string_view Header(std::string_view name) const noexcept;
};

// Failures that callers tell apart with Error::Is.
inline const vyx::Error& ErrDeviceRequestInvalid = vyx::Error::Sentinel("invalid device request");
inline const vyx::Error& ErrDeviceCancelled = vyx::Error::Sentinel("device left the device table");
inline const vyx::Error& ErrDeviceClientClosed = vyx::Error::Sentinel("device http client closed");
inline const vyx::Error& ErrDeviceTimeout = vyx::Error::Sentinel("device request timed out");
inline const vyx::Error& ErrDeviceAnswerTooLarge = vyx::Error::Sentinel("device answer too large");

// A device URL taken apart.
struct DeviceUrl {
  std::string host;    // as written; an IPv6 address keeps its brackets
  std::string port;    // as written; may be empty (80)
  std::string target;  // path and query, escaped for the request line
  // "host:port", the device key the connection pool and CancelDevice use.
  std::string Key() const;
};

// Refuses what cannot become a request line: another scheme than http, a
// control character, a bad escape or port, user information.
vyx::Result<DeviceUrl> ParseDeviceUrl(std::string_view url);
// A method is one HTTP token ("GET", "PUT", ...); empty counts as GET.
bool ValidDeviceMethod(std::string_view method) noexcept;
// Both checks at once; failures wrap ErrDeviceRequestInvalid.
vyx::Error CheckDeviceRequest(std::string_view method, std::string_view url);
// A request target sent as it stands: refused only when empty or when it
// holds a blank, a control byte or DEL; wraps ErrDeviceRequestInvalid.
vyx::Error CheckVerbatimTarget(std::string_view target);

struct DeviceHttpOptions {
  std::chrono::milliseconds connectTimeout{5000};
  // Idle kept-alive connections kept per device; more are closed.
  size_t maxIdlePerDevice = 64;
  // An idle connection unused for this long is closed, by a timer on the
  // I/O service: the device sees it go.
  std::chrono::milliseconds idleTimeout{3000};
  // Largest answer body held in memory, where a request sets none.
  uint64_t bodyLimit = uint64_t{1} << 30;
};

// An answer whose body is read piece by piece (DeviceHttpClient::Open).
// Destroying it before the end closes its connection.
class DeviceAnswerStream {
 public:
  virtual ~DeviceAnswerStream() = default;
  // Status, reason and headers; the body stays empty.
  virtual const DeviceHttpResponse& Head() const = 0;
  // The body's length when the answer announced one.
  virtual std::optional<uint64_t> Length() const = 0;
  // Appends the next piece of the body to `out`: its size, 0 at the end.
  // Blocks, bounded by the request's time-out.
  virtual vyx::Result<size_t> Read(std::string& out) = 0;
  // Ends a Read in progress, or the next one, with an error. Any thread.
  virtual void Cancel() = 0;
};

class DeviceHttpClient {
 public:
  virtual ~DeviceHttpClient() = default;

  // Sends one request and reads the whole answer. The HTTP status is the
  // caller's to judge. On failure the result's value still has a non-zero
  // status when the answer's head had arrived (the failure came while reading
  // the body). Fails at once when called on an I/O thread of the client.
  virtual vyx::Result<DeviceHttpResponse> Do(DeviceHttpRequest request) = 0;

  // As Do, but returns once the answer's head has arrived; the body is read
  // from the stream (the request's answer limit does not apply to it).
  virtual vyx::Result<std::unique_ptr<DeviceAnswerStream>> Open(DeviceHttpRequest request) = 0;

  // Ends, at once, every request in flight to `deviceKey` ("ip:port") with an
  // error wrapping ErrDeviceCancelled, and closes its idle connections. Later
  // requests to the same key run as usual.
  virtual void CancelDevice(std::string_view deviceKey) = 0;

  // Replaces the options' body limit for later requests that set none.
  virtual void SetAnswerLimit(uint64_t bytes) = 0;

  // The simple form.
  vyx::Result<DeviceHttpResponse> Send(std::string method, std::string url, HeaderList headers,
                                       std::optional<std::string> body, std::chrono::nanoseconds timeout,
                                       uint64_t answerLimit = 0) {
    DeviceHttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = timeout;
    request.answerLimit = answerLimit;
    return Do(std::move(request));
  }
};

// A client of its own on `io`. Destroying it ends its requests in flight with
// ErrDeviceClientClosed.
std::unique_ptr<DeviceHttpClient> NewDeviceHttpClient(std::shared_ptr<DeviceIo> io, DeviceHttpOptions options = {});

// The process-wide client, on DeviceIo::Shared().
DeviceHttpClient& SharedDeviceHttpClient();

}  // namespace pylora
