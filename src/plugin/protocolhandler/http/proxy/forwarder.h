// Sends a web client's request to a device as it came and puts the device's
// answer in its place; no framework, so it is tested alone.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {
class AsyncDeviceHttpClient;
class DeviceHttpClient;
struct DeviceHttpRequest;
}
namespace pylora::web {
class Ctx;
}

namespace pylora::proxy {

struct ForwardSettings {
  // The longest wait for a device's answer: the slowest operation that
  // passes through the proxy (firmware and large uploads) must fit.
  std::chrono::seconds timeout{900};
  // GET is sent at most this many times in all on failures that allow it.
  int attempts = 5;
  // The request's body goes to the device as it arrives, and an answer
  // larger than the context's stream buffer goes to the client as it
  // arrives. Only for a request sent once, to one device: copies need the
  // whole body.
  bool stream = false;
};

class Forwarder {
 public:
  using LogLine = std::function<void(bool error, const std::string& text)>;

  Forwarder(DeviceHttpClient& client, ForwardSettings settings, LogLine log = {})
      : client_(client), settings_(settings), log_(std::move(log)) {}
  // With `inline_` for requests whose chain runs on the connection's I/O
  // thread: the answer is deferred and made when the device's comes.
  // `lateFailure` then hears of a failure that comes after Forward returned.
  Forwarder(DeviceHttpClient& client, AsyncDeviceHttpClient* inlineClient, ForwardSettings settings, LogLine log,
            std::function<void(const vyx::Error&)> lateFailure)
      : client_(client),
        inline_(inlineClient),
        settings_(settings),
        log_(std::move(log)),
        lateFailure_(std::move(lateFailure)) {}

  // Sends the request to "http://<deviceKey><uri>", `uri` as the request
  // target byte for byte, with its method, headers
  // (but "Connection") and body as they stand; the device's status, headers
  // (but "Connection") and body become the answer. On failure the answer is
  // status 504 with an empty body and the error is returned. On the I/O
  // thread, with an inline client, it returns once the exchange has started
  // and the deferred answer follows.
  vyx::Error Forward(web::Ctx& ctx, std::string_view deviceKey, std::string_view uri);

 private:
  vyx::Error ForwardStreamed(web::Ctx& ctx, DeviceHttpRequest request, int attempts, const std::string& target);
  vyx::Error ForwardInline(web::Ctx& ctx, DeviceHttpRequest request, int attempts, const std::string& target);

  DeviceHttpClient& client_;
  AsyncDeviceHttpClient* inline_ = nullptr;
  ForwardSettings settings_;
  LogLine log_;
  std::function<void(const vyx::Error&)> lateFailure_;
};

}  // namespace pylora::proxy
