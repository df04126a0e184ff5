#include "vyxcbb/vyxcore/worker_pool.h"

#include <cstdio>
#include <system_error>
#include <thread>

namespace vyx {

WorkerPool::WorkerPool(std::chrono::milliseconds idleTimeout) : idleTimeout_(idleTimeout) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  allDone_.wait(lock, [&] { return threads_ == 0; });
}

WorkerPool& WorkerPool::Shared() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::Submit(std::function<void()> job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  if (jobs_.size() <= waiting_) {
    cv_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this] { Work(); }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the job stays queued for the workers there are, or
    // for the thread that the next submission manages to start.
    lock.lock();
    if (--threads_ == 0) allDone_.notify_all();
    size_t waiting = jobs_.size();
    lock.unlock();
    std::fprintf(stderr, "worker pool: no thread could be started (%s); %zu jobs wait\n", e.what(), waiting);
  }
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++waiting_;
      bool got = cv_.wait_for(lock, idleTimeout_, [&] { return !jobs_.empty() || stopping_; });
      --waiting_;
      if (!got) break;  // idle for too long
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release captures outside the lock
    lock.lock();
  }
  if (--threads_ == 0) allDone_.notify_all();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t WorkerPool::IdleThreads() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

namespace {
thread_local BlockingListener* tCurrentListener = nullptr;
}  // namespace

BlockingListener* BlockingListener::Current() { return tCurrentListener; }
void BlockingListener::SetCurrent(BlockingListener* listener) { tCurrentListener = listener; }

}  // namespace vyx
