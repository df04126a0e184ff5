#include "vyxcbb/vyxcore/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

namespace vyx {

namespace {

struct ShareRule {
  std::string_view name;
  size_t per64;  // threads of a 64-thread bound
  size_t least;
};
// Routes and device events (a site of devices reports all the time) take
// the largest parts; the rest are few at once by nature.
constexpr std::array<ShareRule, kPurposes> kShares{{
    {"general", 12, WorkerPool::kMinThreads},
    {"routes", 20, 4},
    {"device-events", 20, 4},
    {"downloads", 3, 2},
    {"diagnostics", 3, 2},
    {"mail", 3, 2},
    {"cloud", 3, 2},
}};

}  // namespace

std::string_view PurposeName(Purpose purpose) { return kShares[static_cast<size_t>(purpose)].name; }

WorkerPool::WorkerPool(std::chrono::milliseconds idleTimeout, size_t maxThreads, std::string_view threadName,
                       size_t minThreads)
    : idleTimeout_(idleTimeout), minThreads_(std::max<size_t>(1, minThreads)), maxThreads_(std::max(maxThreads, minThreads_)) {
  threadName.copy(threadName_, sizeof threadName_ - 1);
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  allDone_.wait(lock, [&] { return threads_ == 0; });
}

WorkerPool& WorkerPool::Shared() { return For(Purpose::General); }

namespace {

std::array<WorkerPool*, kPurposes>& Pools() {
  static std::array<WorkerPool*, kPurposes>* pools = [] {
    auto* all = new std::array<WorkerPool*, kPurposes>();
    for (size_t i = 0; i < kPurposes; ++i) {
      const auto p = static_cast<Purpose>(i);
      (*all)[i] = new WorkerPool(std::chrono::seconds(30), WorkerPool::Share(p, WorkerPool::kDefaultMaxThreads),
                                 "w-" + std::string(kShares[i].name).substr(0, 12), kShares[i].least);
    }
    return all;
  }();
  return *pools;
}

}  // namespace

WorkerPool& WorkerPool::For(Purpose purpose) { return *Pools()[static_cast<size_t>(purpose)]; }

size_t WorkerPool::Share(Purpose purpose, size_t total) {
  // Each purpose has its floor; the threads beyond the floors go by weight,
  // the odd ones to the largest remainders, so that the shares add up to
  // the total (or to the floors' sum, for a smaller total).
  size_t floors = 0, weights = 0;
  for (const ShareRule& r : kShares) {
    floors += r.least;
    weights += r.per64;
  }
  const size_t rest = total > floors ? total - floors : 0;
  std::array<size_t, kPurposes> share{};
  std::array<size_t, kPurposes> remainder{};
  size_t given = 0;
  for (size_t i = 0; i < kPurposes; ++i) {
    share[i] = kShares[i].least + rest * kShares[i].per64 / weights;
    remainder[i] = rest * kShares[i].per64 % weights;
    given += share[i];
  }
  for (size_t left = std::max(total, floors) - given; left > 0; --left) {
    size_t best = 0;
    for (size_t i = 1; i < kPurposes; ++i) {
      if (remainder[i] > remainder[best]) best = i;
    }
    ++share[best];
    remainder[best] = 0;
  }
  return share[static_cast<size_t>(purpose)];
}

void WorkerPool::SetTotalThreads(size_t total) {
  for (size_t i = 0; i < kPurposes; ++i) {
    const auto p = static_cast<Purpose>(i);
    Pools()[i]->SetMaxThreads(Share(p, total));
  }
}

size_t WorkerPool::AllThreads() {
  size_t n = 0;
  for (WorkerPool* p : Pools()) n += p->Threads();
  return n;
}

void WorkerPool::Count() {
  queued_.store(jobs_.size(), std::memory_order_relaxed);
  idle_.store(waiting_, std::memory_order_relaxed);
}

bool WorkerPool::StartThread(std::unique_lock<std::mutex>& lock) {
  ++threads_;
  peak_ = std::max(peak_, threads_);
  lock.unlock();
  try {
    std::thread([this] {
      pthread_setname_np(pthread_self(), threadName_);
      Work();
    }).detach();
    lock.lock();
    return true;
  } catch (const std::system_error& e) {
    lock.lock();
    if (--threads_ == 0) allDone_.notify_all();
    size_t waiting = jobs_.size();
    lock.unlock();
    std::fprintf(stderr, "worker pool: no thread could be started (%s); %zu jobs wait\n", e.what(), waiting);
    lock.lock();
    return false;
  }
}

void WorkerPool::Submit(std::function<void()> job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  Count();
  if (jobs_.size() <= waiting_) {
    cv_.notify_one();
    return;
  }
  // At the bound the job waits for the next free thread; so does it when no
  // thread could be started (the next submission tries again).
  if (threads_ < maxThreads_) (void)StartThread(lock);
}

bool WorkerPool::TrySubmit(std::function<void()>& job) {
  std::unique_lock lock(mu_);
  if (jobs_.size() < waiting_) {
    jobs_.push_back(std::move(job));
    Count();
    cv_.notify_one();
    return true;
  }
  if (threads_ >= maxThreads_ || stopping_) return false;
  // The thread comes first, so that a failure leaves the job with the caller.
  if (!StartThread(lock)) return false;
  jobs_.push_back(std::move(job));
  Count();
  cv_.notify_one();
  return true;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty() || threads_ > maxThreads_) {
      if (stopping_ && jobs_.empty()) break;
      if (threads_ > maxThreads_) break;  // the bound was lowered
      ++waiting_;
      Count();
      bool got = cv_.wait_for(lock, idleTimeout_, [&] { return !jobs_.empty() || stopping_; });
      --waiting_;
      Count();
      if (!got) break;  // idle for too long
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    Count();
    lock.unlock();
    job();
    job = nullptr;  // release captures outside the lock
    lock.lock();
  }
  if (--threads_ == 0) allDone_.notify_all();
}

void WorkerPool::SetMaxThreads(size_t maxThreads) {
  std::unique_lock lock(mu_);
  maxThreads_ = std::max(maxThreads, minThreads_);
  // Jobs that waited for room get threads now.
  while (jobs_.size() > waiting_ && threads_ < maxThreads_) {
    if (!StartThread(lock)) break;
  }
  cv_.notify_all();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t WorkerPool::IdleThreads() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

size_t WorkerPool::BusyThreads() const {
  std::lock_guard lock(mu_);
  return threads_ - waiting_;
}

size_t WorkerPool::Queued() const {
  std::lock_guard lock(mu_);
  return jobs_.size() > waiting_ ? jobs_.size() - waiting_ : 0;
}

size_t WorkerPool::PeakThreads() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void WorkerPool::ResetPeak() {
  std::lock_guard lock(mu_);
  peak_ = threads_;
}

namespace {
thread_local BlockingListener* tCurrentListener = nullptr;
}  // namespace

BlockingListener* BlockingListener::Current() { return tCurrentListener; }
void BlockingListener::SetCurrent(BlockingListener* listener) { tCurrentListener = listener; }

}  // namespace vyx
