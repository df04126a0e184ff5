// One HTTP exchange with an outside web service, bounded by a time-out and
// by the caller's context.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::iplocation {

// The deadline of one call; the exchanges of a call also end early when the
// caller's `done` says so.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  static Context WithTimeout(std::chrono::nanoseconds timeout);

  bool Done() const { return Clock::now() >= deadline_; }
  Clock::time_point Deadline() const { return deadline_; }

 private:
  explicit Context(Clock::time_point deadline) : deadline_(deadline) {}
  Clock::time_point deadline_;
};

struct HTTPRequest {
  std::string URL;
  std::string Method;
  std::map<std::string, std::string> Headers;
  std::optional<std::string> Body;
  std::chrono::nanoseconds Timeout{0};  // 0: 3 s
};

struct HTTPResponse {
  std::string Body;
  int StatusCode = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::chrono::nanoseconds Elapsed{0};
  vyx::Error Error;
};

inline constexpr std::chrono::seconds kDefaultRequestTimeout{3};
// Larger answers are refused: a location answer is a few hundred bytes.
inline constexpr size_t kMaxAnswerBytes = 1 << 20;

// "content-type" -> "Content-Type".
std::string CanonicalHeaderKey(std::string key);

// Only http and https; redirects are followed (at most 10). Errors read
// "create request failed: ...", "request failed: ..." or "read body failed: ...".
HTTPResponse DoRequest(const Context& ctx, const HTTPRequest& request);

// Runs the exchanges side by side on the calling thread. `done` gets each
// one's index and answer as it ends; when it returns true the exchanges still
// running end at once with "context canceled". Nothing runs on after the call.
void DoRequests(const Context& ctx, const std::vector<HTTPRequest>& requests,
                const std::function<bool(size_t, HTTPResponse)>& done);

}  // namespace pylora::iplocation
