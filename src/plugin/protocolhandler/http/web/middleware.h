// Middleware the server's components install: request id, access log,
// cross-origin and panic recovery, with the text formats they write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "plugin/protocolhandler/http/web/web_server.h"

namespace pylora::web {

inline constexpr std::string_view kRequestIdHeader = "X-Request-ID";
inline constexpr std::string_view kRequestIdLocal = "requestid";
inline constexpr std::string_view kCorsAllowMethods = "GET,POST,HEAD,PUT,DELETE,OPTIONS";

// The request's "X-Request-ID", or a new UUID; echoed in the answer and kept
// in the locals under "requestid".
Handler NewRequestIdMiddleware();

// Where access-log lines go.
class ILineSink {
 public:
  virtual ~ILineSink() = default;
  virtual void Write(std::string line) = 0;
};

// Hands lines to `target` on a thread of its own, so that a slow file never
// holds up a request. Lines past `maxQueued` are dropped and counted.
class QueuedLineSink final : public ILineSink {
 public:
  explicit QueuedLineSink(std::function<void(std::string_view line)> target, size_t maxQueued = 100000);
  // Writes what is queued, then stops.
  ~QueuedLineSink() override;
  void Write(std::string line) override;
  // Waits until every line queued so far has reached the target.
  void Flush();
  size_t Dropped() const;

 private:
  void Run();

  std::function<void(std::string_view)> target_;
  const size_t maxQueued_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::string> lines_;
  bool writing_ = false;
  bool stop_ = false;
  size_t dropped_ = 0;
  std::thread thread_;
};

// One line before the rest of the chain and one after; the chain's error is
// dropped, so the answer is whatever was written (200 and an empty body when
// nothing was).
Handler NewAccessLogMiddleware(std::shared_ptr<ILineSink> sink);

// Any origin may call the API: the request's Origin is reflected, OPTIONS is
// answered 204. Credentials are never allowed: nothing here uses them, and a
// reflected origin together with them would let any site act with a
// browser's cookies.
Handler NewCorsMiddleware();

// An exception from a later handler becomes status 500 and a "panic: " record
// with the stack; the exception's text is returned up the chain as an error.
using PanicWriter = std::function<void(std::string_view text)>;
Handler NewRecoverMiddleware(PanicWriter writer = {});  // default: standard error

// Random (version 4) UUID in its 36-character text form.
std::string NewUuidV4();
// Local time as 2024-05-06 07:08:09.123456789 +0800 CST.
std::string FormatLogTime(std::chrono::system_clock::time_point t);
// A duration in its shortest natural form: 1.2345ms, 850µs, 2.5s, 1m2s, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace pylora::web
