#include "plugin/servicehandler/screen/diagnostics/fan_out.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "common/request/request.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::diagnostics {

namespace {

// Runs body(i) for every i below n, at most `limit` at once, the caller
// taking its share.
void ForEachLimited(size_t n, size_t limit, const std::function<void(size_t)>& body) {
  if (n == 0) return;
  struct Shared {
    std::atomic<size_t> next{0};
    std::mutex mu;
    std::condition_variable cv;
    size_t ended = 0;
  };
  auto state = std::make_shared<Shared>();
  auto work = [state, n, &body] {
    for (size_t i; (i = state->next.fetch_add(1)) < n;) {
      body(i);
      std::lock_guard lock(state->mu);
      if (++state->ended == n) state->cv.notify_all();
    }
  };
  const size_t helpers = std::min(std::max<size_t>(limit, 1), n) - 1;
  for (size_t h = 0; h < helpers; ++h) vyx::WorkerPool::Shared().Submit(work);
  work();
  vyx::ScopedBlocking blocking;
  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->ended == n; });
}

}  // namespace

FanOutResult DoRequest(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                       const std::string& body, const FanOutOptions& options, const vyx::LoggerPtr& log) {
  std::vector<std::string> unique;
  {
    std::set<std::string> seen;
    for (const std::string& k : keys) {
      if (seen.insert(k).second) unique.push_back(k);
    }
  }
  std::vector<vyx::Result<std::string>> answers(unique.size());
  ForEachLimited(unique.size(), options.limit, [&](size_t i) {
    HTTPContext request;
    request.URL = "http://" + unique[i] + path;
    request.Method = method;
    request.ContentType = "application/json";
    if (!body.empty()) request.Data = body;
    request.Timeout = options.timeout;
    try {
      answers[i] = request.Request();
    } catch (...) {
      answers[i] = OrvikErr(InternalErr, vyx::PanicValue(std::current_exception()));
    }
    if (!answers[i].ok()) log->Error("doRequest request {} failed: {}", path, answers[i].error());
  });
  FanOutResult out;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (answers[i].ok()) {
      out.replies[unique[i]] = std::move(answers[i].value());
    } else {
      out.errors[unique[i]] = answers[i].error();
    }
  }
  return out;
}

}  // namespace pylora::diagnostics
