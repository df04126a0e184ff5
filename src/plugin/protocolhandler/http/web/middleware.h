// Middleware the server's components install: request id, access log,
// cross-origin and panic recovery, with the text formats they write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/util/uuid.h"
#include "plugin/protocolhandler/http/web/job_queue.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "vyxcbb/vyxcore/duration_text.h"

namespace pylora::web {

inline constexpr std::string_view kRequestIdHeader = "X-Request-ID";
inline constexpr std::string_view kRequestIdLocal = "requestid";
inline constexpr std::string_view kCorsAllowMethods = "GET,POST,HEAD,PUT,DELETE,OPTIONS";

// The request's "X-Request-ID", or a new UUID; echoed in the answer and kept
// in the locals under "requestid". A client's id is kept only when it is 1 to
// 128 visible ASCII characters.
Handler NewRequestIdMiddleware();
inline constexpr size_t kMaxRequestIdLength = 128;
bool IsUsableRequestId(std::string_view id) noexcept;

// Where access-log lines go. A line is the caller's: a sink that keeps it copies it.
class ILineSink {
 public:
  virtual ~ILineSink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Hands lines to `target` on a thread of its own, so that a slow file never
// holds up a request. Lines past `maxQueued` or past `maxQueuedBytes` of
// queued text, and lines the target throws on, are dropped and counted; for
// lines lost to a full queue the target then gets a line that says how many
// went missing. With `joinBytes` > 0 the target gets runs of
// whole lines joined, up to about that many bytes a call (for a file, which
// takes any run of lines); else one line a call.
class QueuedLineSink final : public ILineSink {
 public:
  static constexpr size_t kDefaultMaxQueued = 100000;
  // Lines carry client-chosen paths: the count alone would let a stalled
  // disk hold hundreds of MB.
  static constexpr size_t kDefaultMaxQueuedBytes = 8 * 1024 * 1024;
  // A join size that suits a file: one write per this many bytes of lines.
  static constexpr size_t kFileJoinBytes = 64 * 1024;

  explicit QueuedLineSink(std::function<void(std::string_view lines)> target, size_t maxQueued = kDefaultMaxQueued,
                          size_t joinBytes = 0, size_t maxQueuedBytes = kDefaultMaxQueuedBytes);
  // Writes what is queued, then stops.
  ~QueuedLineSink() override;
  // Never waits for the target: a request's thread only copies the line.
  void Write(std::string_view line) override;
  // Waits until every line queued so far has reached the target.
  void Flush();
  size_t Dropped() const;

 private:
  // Queued lines, end to end, and where each ends. Lines are copied in, so
  // that no request thread's allocation is freed by the writer thread.
  struct Pending {
    std::string text;
    std::vector<size_t> ends;
  };

  void Run();
  // Outside the lock; returns the lines lost to a throwing target.
  size_t Deliver(const Pending& batch);
  // Takes the lock; tells the target of queue drops not yet told, outside it.
  void ReportDrops(std::unique_lock<detail::SpinLock>& lock, size_t failed);

  std::function<void(std::string_view)> target_;
  const size_t maxQueued_;
  const size_t joinBytes_;
  const size_t maxQueuedBytes_;
  mutable detail::SpinLock mu_;  // held for an append; a request never sleeps on it
  std::condition_variable_any cv_;
  std::condition_variable_any idle_;
  Pending pending_;
  bool writing_ = false;
  bool sleeping_ = false;  // the thread waits for a Write to wake it
  int flushWaiters_ = 0;
  bool stop_ = false;
  size_t dropped_ = 0;
  size_t unreported_ = 0;  // dropped for a full queue, not yet told to the target
  std::thread thread_;
};

// One line before the rest of the chain and one after; the chain's error is
// dropped, so the answer is whatever was written (200 and an empty body when
// nothing was). Lines are made in the thread's own buffer.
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

// Local time as 2024-05-06 07:08:09.123456789 +0800 CST.
std::string FormatLogTime(std::chrono::system_clock::time_point t);
// A duration in its shortest natural form: 1.2345ms, 850µs, 2.5s, 1m2s, 0s.
inline std::string FormatDuration(std::chrono::nanoseconds d) { return vyx::DurationText(d); }

}  // namespace pylora::web
