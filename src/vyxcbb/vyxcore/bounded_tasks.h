// Work that the network starts, run a bounded number at a time on the
// worker pool: a fan-out whose caller waits for every item (one request per
// device of a list, say), and a gate that runs posted tasks in arrival order
// without its poster waiting.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "vyxcbb/vyxcore/worker_pool.h"

namespace vyx {

// Items of one fan-out running at once by default.
inline constexpr size_t kDefaultFanOut = 8;

// Runs body(i) for every i below n, at most `limit` at once: on threads the
// pool can give at once and on the calling thread, which takes every item
// left when the pool is at its bound (so a full pool never deadlocks it).
// Returns when every item has ended; the first exception a body threw is
// then thrown again here.
void ForEachBounded(size_t n, size_t limit, const std::function<void(size_t)>& body,
                    WorkerPool& pool = WorkerPool::Shared());

// Runs posted tasks on the pool, at most `limit` at once, the others waiting
// in arrival order; beyond `capacity` waiting tasks Post refuses. A task that
// throws is handed to `onPanic` and the gate goes on.
class TaskGate {
 public:
  using PanicHandler = std::function<void(std::exception_ptr)>;

  TaskGate(size_t limit, size_t capacity, PanicHandler onPanic = {}, WorkerPool& pool = WorkerPool::Shared());
  // Tasks still waiting are dropped; running ones end on their own.
  ~TaskGate();
  TaskGate(const TaskGate&) = delete;
  TaskGate& operator=(const TaskGate&) = delete;

  // False when the task was refused (the queue is full, or the gate closed).
  bool Post(std::function<void()> task);
  // Drops the waiting tasks and refuses new ones.
  void Close();

  size_t Running() const;
  size_t Waiting() const;

 private:
  struct State {
    size_t limit;
    size_t capacity;
    PanicHandler onPanic;
    WorkerPool* pool;
    mutable std::mutex mu;
    std::deque<std::function<void()>> waiting;
    size_t running = 0;
    bool closed = false;
  };
  static void Drain(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace vyx
