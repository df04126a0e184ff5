// Internal to the engine's two networking translation units.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "plugin/protocolhandler/http/web/job_queue.h"
#include "plugin/protocolhandler/http/web/router.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::web::detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

// Worker threads reach the io_context only through this: once the server is
// torn down, their late results are dropped instead of touching freed sockets.
class Lifeline {
 public:
  template <class F>
  bool Run(F&& f) {
    std::shared_lock lock(mu_);
    if (!alive_) return false;
    f();
    return true;
  }
  void Kill() {
    std::unique_lock lock(mu_);
    alive_ = false;
  }

 private:
  std::shared_mutex mu_;
  bool alive_ = true;
};

using Clock = std::chrono::steady_clock;

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Called from any thread. Graceful: close when idle, else after the answer
  // in progress (a WebSocket gets a close handshake). Forced: close at once.
  virtual void Stop(bool force) = 0;
  // Called now and then from an I/O thread: end a read or write past its time.
  virtual void CheckDeadline(Clock::time_point /*now*/) {}
};


struct Core {
  ServerOptions options;
  vyx::WorkerPool* pool = nullptr;
  std::shared_ptr<JobQueue> jobs;
  std::shared_ptr<RouteStore> routes = std::make_shared<RouteStore>();
  Lifeline lifeline;
  // One per I/O thread. A WebSocket connection lives on one of them, so a
  // broadcast (SendToAll) reaches it in order and writes to it directly.
  std::vector<Strand> fanout;
  std::atomic<size_t> nextStrand{0};
  std::atomic<bool> shuttingDown{false};
  std::atomic<uint32_t> busy{0};

  std::mutex mu;
  std::condition_variable changed;
  std::unordered_map<SessionBase*, std::shared_ptr<SessionBase>> sessions;
  // WebSocket callback tasks queued or running on the pool (under mu): a
  // close event outlives its session, and shutdown waits for it, so that no
  // user callback runs once shutdown has returned.
  uint32_t callbackTasks = 0;

  void CallbackTaskQueued() {
    std::lock_guard lock(mu);
    ++callbackTasks;
  }
  void CallbackTaskDone() {
    {
      std::lock_guard lock(mu);
      --callbackTasks;
    }
    changed.notify_all();
  }

  void Register(std::shared_ptr<SessionBase> s) {
    std::lock_guard lock(mu);
    sessions.emplace(s.get(), std::move(s));
  }
  enum class Admission { kAccepted, kOverLimit, kRefused };
  // Registers `s` unless `hardLimit` sessions are open; kOverLimit from `limit` on.
  Admission TryRegister(std::shared_ptr<SessionBase> s, size_t limit, size_t hardLimit) {
    std::lock_guard lock(mu);
    const size_t open = sessions.size();
    if (open >= hardLimit) return Admission::kRefused;
    sessions.emplace(s.get(), std::move(s));
    return open >= limit ? Admission::kOverLimit : Admission::kAccepted;
  }
  void Unregister(SessionBase* s) {
    std::shared_ptr<SessionBase> keep;  // released outside the lock
    {
      std::lock_guard lock(mu);
      auto it = sessions.find(s);
      if (it == sessions.end()) return;
      keep = std::move(it->second);
      sessions.erase(it);
    }
    changed.notify_all();
  }
  std::vector<std::shared_ptr<SessionBase>> SessionList() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<SessionBase>> out;
    out.reserve(sessions.size());
    for (auto& [k, v] : sessions) out.push_back(v);
    return out;
  }
  int32_t OpenCount() {
    std::lock_guard lock(mu);
    return static_cast<int32_t>(sessions.size());
  }
  ErrorAnswer AnswerError(const RequestError& e) const {
    if (options.errorHandler) return options.errorHandler(e);
    return ErrorAnswer{e.status, e.message};
  }
};

// What the WebSocket session takes over from the route that upgraded.
struct UpgradeInfo {
  Ctx::PendingUpgrade upgrade;
  Headers responseHeaders;
  Headers requestHeaders;
  std::string url;
  std::string remoteIp;
  std::vector<std::pair<std::string, std::string>> stringLocals;
  std::string early;  // bytes read past the upgrade request
};

// Takes the socket over (any thread may call it; the session moves to a strand of its own).
void StartWebSocket(std::shared_ptr<Core> core, tcp::socket socket, http::request<http::string_body> request,
                    UpgradeInfo info);

}  // namespace pylora::web::detail
