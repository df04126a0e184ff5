#include "vyxcbb/vyxcore/bounded_tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "vyxcbb/vyxcore/core.h"

namespace vyx {

namespace {

struct FanOut {
  size_t n;
  const std::function<void(size_t)>* body;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t ended = 0;
  std::exception_ptr failure;

  // Takes items until none is left.
  void Work() {
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      std::exception_ptr thrown;
      try {
        (*body)(i);
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(mu);
      if (thrown && !failure) failure = thrown;
      if (++ended == n) cv.notify_all();
    }
  }
};

}  // namespace

void ForEachBounded(size_t n, size_t limit, const std::function<void(size_t)>& body, WorkerPool& pool) {
  if (n == 0) return;
  auto state = std::make_shared<FanOut>();
  state->n = n;
  state->body = &body;
  // Helpers only while the pool has threads to spare; the caller is one more.
  const size_t helpers = std::min(std::max<size_t>(limit, 1), n) - 1;
  for (size_t h = 0; h < helpers; ++h) {
    std::function<void()> job = [state] { state->Work(); };
    if (!pool.TrySubmit(job)) break;
  }
  state->Work();
  {
    ScopedBlocking blocking;
    std::unique_lock lock(state->mu);
    state->cv.wait(lock, [&] { return state->ended == n; });
  }
  // A helper that starts late finds no item and never touches `body`.
  if (state->failure) std::rethrow_exception(state->failure);
}

TaskGate::TaskGate(size_t limit, size_t capacity, PanicHandler onPanic, WorkerPool& pool)
    : state_(std::make_shared<State>()) {
  state_->limit = std::max<size_t>(limit, 1);
  state_->capacity = capacity;
  state_->onPanic = onPanic ? std::move(onPanic) : [](std::exception_ptr e) {
    DefaultLogger()->Error("task failed: {}", PanicValue(e));
  };
  state_->pool = &pool;
}

TaskGate::~TaskGate() { Close(); }

bool TaskGate::Post(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  if (state_->closed || state_->waiting.size() >= state_->capacity) return false;
  state_->waiting.push_back(std::move(task));
  if (state_->running >= state_->limit) return true;
  ++state_->running;
  lock.unlock();
  state_->pool->Submit([state = state_] { Drain(state); });
  return true;
}

void TaskGate::Drain(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  while (!state->waiting.empty()) {
    std::function<void()> task = std::move(state->waiting.front());
    state->waiting.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      state->onPanic(std::current_exception());
    }
    task = nullptr;  // what it holds goes outside the lock
    lock.lock();
  }
  --state->running;
}

void TaskGate::Close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    dropped.swap(state_->waiting);
  }
}

size_t TaskGate::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

size_t TaskGate::Waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->waiting.size();
}

}  // namespace vyx
