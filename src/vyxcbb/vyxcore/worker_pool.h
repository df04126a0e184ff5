// The worker pool for blocking work: a job gets a thread of its own while
// fewer than MaxThreads run (an idle one, else a new one), otherwise it waits
// in arrival order for the next thread that is free. Idle threads end after a
// while. Jobs may run for minutes. Whoever waits for a job of its own should
// hand it over with TrySubmit and run it itself when the pool is at its
// bound: a waiting thread that holds the last free one would wait for good.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace vyx {

// The kinds of blocking work, each with a share of the threads of its own:
// no one kind can hold every worker, and none waits behind another.
enum class Purpose : unsigned char {
  General,       // guarded tasks of the components, fan-outs
  Routes,        // request handlers of the web server
  DeviceEvents,  // device reports, bring-online and offline steps
  Downloads,     // disk work of downloads
  Diagnostics,   // diagnosis runs, the converter
  Mail,          // SMTP sessions
  Cloud,         // cloud calls, the MQTT bridge's blocking steps
};
inline constexpr size_t kPurposes = 7;
std::string_view PurposeName(Purpose purpose);

class WorkerPool {
 public:
  // Fits a small machine: blocking jobs (device requests, disk) cost a stack
  // each, not a CPU.
  static constexpr size_t kDefaultMaxThreads = 64;
  // Below this the pool's long-lived service tasks would leave no room.
  static constexpr size_t kMinThreads = 8;

  explicit WorkerPool(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                      size_t maxThreads = kDefaultMaxThreads, std::string_view threadName = "worker",
                      size_t minThreads = kMinThreads);
  // Waits for the jobs in progress and the queued ones.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the job as soon as a thread is free.
  void Submit(std::function<void()> job);
  // Hands the job to a thread that takes it at once, or leaves it with the
  // caller (false) when the pool is at its bound.
  bool TrySubmit(std::function<void()>& job);

  // Values below the pool's floor (kMinThreads unless made with another)
  // count as the floor. Threads beyond a lowered
  // bound end as they fall idle.
  void SetMaxThreads(size_t maxThreads);
  size_t MaxThreads() const noexcept { return maxThreads_.load(std::memory_order_relaxed); }

  size_t Threads() const;
  size_t IdleThreads() const;
  // Threads that run a job (or are between jobs), seen at one moment.
  size_t BusyThreads() const;
  // Jobs waiting for a thread.
  size_t Queued() const;
  // Whether jobs wait for a thread, read without a lock: a worker that serves
  // a queue of its own may give its thread back to them.
  bool Backlogged() const noexcept {
    return queued_.load(std::memory_order_relaxed) > idle_.load(std::memory_order_relaxed);
  }
  // The most threads at once since the pool was made or ResetPeak.
  size_t PeakThreads() const;
  void ResetPeak();

  // The process-wide pool of general work (For(Purpose::General)); it is
  // never destroyed.
  static WorkerPool& Shared();
  // The process-wide pool of one kind of work; never destroyed.
  static WorkerPool& For(Purpose purpose);
  // Shares `total` threads out among the purposes' pools (the bound of the
  // whole process's blocking work; below the sum of the pools' floors, 24,
  // the floors hold); Share tells each one's part.
  static void SetTotalThreads(size_t total);
  static size_t Share(Purpose purpose, size_t total);
  // Threads of every purpose's pool at the moment.
  static size_t AllThreads();

 private:
  void Work();
  // Under mu_: starts a thread; false when none could be had.
  bool StartThread(std::unique_lock<std::mutex>& lock);
  // Under mu_: publishes the counts Backlogged reads.
  void Count();

  const std::chrono::milliseconds idleTimeout_;
  const size_t minThreads_;
  char threadName_[16] = {};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable allDone_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<size_t> maxThreads_;
  size_t threads_ = 0;
  size_t waiting_ = 0;
  std::atomic<size_t> queued_{0};  // jobs_.size() and waiting_, for Backlogged
  std::atomic<size_t> idle_{0};
  size_t peak_ = 0;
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
