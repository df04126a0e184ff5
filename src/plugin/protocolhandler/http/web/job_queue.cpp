#include "plugin/protocolhandler/http/web/job_queue.h"

#include <algorithm>

#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::web::detail {

namespace {

// The watchdog sleeps for good after this many empty looks.
constexpr int kIdleLooks = 50;

}  // namespace

JobQueue::~JobQueue() { Stop(); }

void JobQueue::Start() {
  std::lock_guard<SpinLock> lock(mu_);
  if (watchdog_.joinable() || stopping_) return;
  watchdog_ = std::thread([this] { Watch(); });
}

void JobQueue::Stop() {
  {
    std::lock_guard<SpinLock> lock(mu_);
    stopping_ = true;
  }
  watchCv_.notify_all();
  if (watchdog_.joinable() && watchdog_.get_id() != std::this_thread::get_id()) watchdog_.join();
}

size_t JobQueue::MaxWorkers() const {
  // The routes' pool is the queue's own; on a shared one the rest stays for
  // the work that requests are not.
  const size_t max = pool_.MaxThreads();
  if (&pool_ == &vyx::WorkerPool::For(vyx::Purpose::Routes)) return max;
  const size_t reserve = std::max<size_t>(4, max / 4);
  return max > reserve ? max - reserve : 1;
}

bool JobQueue::NeedsWorker(Clock::time_point now) const {
  if (jobs_.size() <= looking_) return false;
  if (looking_ + running_ + blocked_ >= MaxWorkers()) return false;
  if (running_ == 0 && looking_ == 0) return true;
  const auto waited = now - jobs_.front().queuedAt;
  if (running_ + looking_ >= tuning_.busyWorkers) return waited >= tuning_.blockedStall;
  // Enough waiting already to keep every running worker busy for a while.
  if (jobs_.size() - looking_ > tuning_.backlogPerWorker * running_) return true;
  return waited >= tuning_.stall;
}

void JobQueue::AddWorker(std::unique_lock<SpinLock>& lock) {
  ++looking_;
  lock.unlock();
  pool_.Submit([self = shared_from_this()] { self->Drain(); });
  lock.lock();
}

void JobQueue::Push(Job job) {
  const auto now = Clock::now();
  std::unique_lock lock(mu_);
  jobs_.push_back(Entry{std::move(job), now});
  queued_.store(jobs_.size(), std::memory_order_release);
  if (NeedsWorker(now)) {
    AddWorker(lock);
  } else if (watchIdle_ && jobs_.size() > looking_) {
    watchIdle_ = false;
    watchCv_.notify_one();
  }
}

void JobQueue::Drain() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front().job);
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_release);
      --looking_;
      ++running_;
      lock.unlock();
      vyx::BlockingListener::SetCurrent(this);
      job();
      vyx::BlockingListener::SetCurrent(nullptr);
      job = nullptr;
      lock.lock();
      --running_;
      ++looking_;
      // Other work waits for a thread: this one goes back to the pool, and the
      // requests left queue behind that work for a new worker.
      if (pool_.Backlogged()) {
        --looking_;
        if (!jobs_.empty()) AddWorker(lock);
        return;
      }
      continue;
    }
    if (lingering_ >= tuning_.maxLingering) {
      --looking_;
      return;
    }
    ++lingering_;
    lock.unlock();
    const auto until = Clock::now() + tuning_.linger;
    while (queued_.load(std::memory_order_acquire) == 0 && Clock::now() < until) {
      for (int i = 0; i < 32; ++i) vyx::CpuRelax();
    }
    lock.lock();
    --lingering_;
    if (!jobs_.empty()) continue;
    --looking_;
    return;
  }
}

void JobQueue::EnterBlocking() {
  std::unique_lock lock(mu_);
  --running_;
  ++blocked_;
  if (NeedsWorker(Clock::now())) AddWorker(lock);
}

void JobQueue::LeaveBlocking() {
  std::lock_guard lock(mu_);
  --blocked_;
  ++running_;
}

void JobQueue::Watch() {
  std::unique_lock lock(mu_);
  int emptyLooks = 0;
  while (!stopping_) {
    if (emptyLooks >= kIdleLooks) {
      watchIdle_ = true;
      watchCv_.wait(lock, [&] { return stopping_ || !watchIdle_; });
      emptyLooks = 0;
      continue;
    }
    watchCv_.wait_for(lock, tuning_.watchPeriod);
    if (stopping_) break;
    emptyLooks = jobs_.empty() ? emptyLooks + 1 : 0;
    // Every job that waits behind blocked handlers gets a worker now, not one per period.
    const auto now = Clock::now();
    while (!stopping_ && NeedsWorker(now)) AddWorker(lock);
  }
}

}  // namespace pylora::web::detail
