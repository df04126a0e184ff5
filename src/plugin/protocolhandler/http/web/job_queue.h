// Hands request jobs to the worker pool without a thread wake-up per request
// on a busy server: a worker that finished a job looks for the next one for a
// short while before it goes back to the pool, and a new worker is taken from
// the pool only when nobody works, the backlog outgrows the running workers,
// or the oldest job has waited `stall` (`blockedStall` once `busyWorkers`
// work). A watchdog makes the same check while no job arrives and gives every
// job that waits too long a worker, so handlers that block for minutes hold
// up the jobs behind them by no more than a few milliseconds. The queue takes
// no more than three quarters of the pool's bound, and a worker gives its
// thread back after a job whenever other work waits for one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "vyxcbb/vyxcore/spin_lock.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::web::detail {

// The queue's critical sections are a few instructions long; sleeping in the
// kernel on contention would cost more than spinning.
using SpinLock = vyx::SpinLock;

class JobQueue : public std::enable_shared_from_this<JobQueue>, public vyx::BlockingListener {
 public:
  using Job = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  struct Tuning {
    std::chrono::microseconds linger{50};  // a free worker looks this long for a next job
    size_t maxLingering = 2;               // workers looking at once; others leave at once
    std::chrono::microseconds stall{100};  // a job waiting this long gets a new worker
    size_t backlogPerWorker = 4;           // so does a backlog of more jobs than this per running worker
    // From this many workers on, more threads would only queue for the CPUs:
    // a job then gets a new worker only once it waited `blockedStall`, which
    // means the running ones are held up by handlers that block.
    size_t busyWorkers = 8;
    std::chrono::microseconds blockedStall{2000};
    std::chrono::microseconds watchPeriod{1000};
  };

  JobQueue(vyx::WorkerPool& pool, Tuning tuning) : pool_(pool), tuning_(tuning) {}
  ~JobQueue();

  // The watchdog runs between Start and Stop; the owner keeps a reference meanwhile.
  void Start();
  void Stop();

  void Push(Job job);

  // A running job waits on something slow: it no longer counts as busy, so
  // the jobs behind it get a worker at once instead of after a stall.
  void EnterBlocking() override;
  void LeaveBlocking() override;

 private:
  struct Entry {
    Job job;
    Clock::time_point queuedAt;
  };

  void Drain();
  void Watch();
  // Under mu_: takes a worker from the pool when the jobs need one.
  bool NeedsWorker(Clock::time_point now) const;
  // Workers this queue takes from the pool at most.
  size_t MaxWorkers() const;
  void AddWorker(std::unique_lock<SpinLock>& lock);

  vyx::WorkerPool& pool_;
  const Tuning tuning_;
  SpinLock mu_;
  std::condition_variable_any watchCv_;
  std::deque<Entry> jobs_;
  std::atomic<size_t> queued_{0};  // jobs_.size(), read without the lock while looking
  size_t looking_ = 0;             // workers looking for a job, or on their way
  size_t running_ = 0;             // workers running a job
  size_t blocked_ = 0;             // of those, waiting on something slow (not counted in running_)
  size_t lingering_ = 0;
  bool watchIdle_ = false;
  bool stopping_ = false;
  std::thread watchdog_;
};

}  // namespace pylora::web::detail
