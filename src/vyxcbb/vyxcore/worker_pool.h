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

// Whoever hands jobs to threads and keeps count of the busy ones may want to
// know that a job is about to wait on something slow (a device, a disk):
// it can give the jobs behind it another thread meanwhile.
class BlockingListener {
 public:
  virtual ~BlockingListener() = default;
  virtual void EnterBlocking() = 0;
  virtual void LeaveBlocking() = 0;
  // The listener of the calling thread's current job, if any.
  static BlockingListener* Current();
  static void SetCurrent(BlockingListener* listener);
};

// Marks a wait of the calling thread on something slow.
class ScopedBlocking {
 public:
  ScopedBlocking() : listener_(BlockingListener::Current()) {
    if (listener_) listener_->EnterBlocking();
  }
  ~ScopedBlocking() {
    if (listener_) listener_->LeaveBlocking();
  }
  ScopedBlocking(const ScopedBlocking&) = delete;
  ScopedBlocking& operator=(const ScopedBlocking&) = delete;

 private:
  BlockingListener* listener_;
};

}  // namespace vyx
