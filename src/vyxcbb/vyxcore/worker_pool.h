// An elastic worker pool for blocking work: a job never waits for a busy
// worker (a new thread is made when none is idle), and idle threads end after
// a while. Jobs may run for minutes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vyx {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30));
  // Waits for the jobs in progress and the queued ones.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job);

  size_t Threads() const;
  size_t IdleThreads() const;

  // The process-wide pool; it is never destroyed.
  static WorkerPool& Shared();

 private:
  void Work();

  const std::chrono::milliseconds idleTimeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable allDone_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace vyx
