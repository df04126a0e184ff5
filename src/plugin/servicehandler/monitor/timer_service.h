// Periodic and one-shot timers of many screens on one thread. A timer's
// action runs on that thread and must only hand work on; it is called
// without any lock of the service held, so it may add, reset or cancel
// timers itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace pylora::monitor {

// The time the timers follow. The steady clock is the default; tests use a
// manual one that only moves when told.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on cv until the deadline may have come or the waiter is woken.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) = 0;
  // Registers a waker that a clock which moves by itself never calls.
  virtual uint64_t Subscribe(std::function<void()> wake) = 0;
  virtual void Unsubscribe(uint64_t id) = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
  uint64_t Subscribe(std::function<void()>) override { return 0; }
  void Unsubscribe(uint64_t) override {}
};

// A clock that stands still until Advance moves it.
class ManualClock final : public Clock {
 public:
  TimePoint Now() const override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override;
  uint64_t Subscribe(std::function<void()> wake) override;
  void Unsubscribe(uint64_t id) override;
  void Advance(std::chrono::steady_clock::duration d);

 private:
  std::mutex callMu_;  // held while wakers run; taken before mu_
  mutable std::mutex mu_;
  TimePoint now_{std::chrono::hours(1)};
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::function<void()>> wakers_;
};

class TimerService {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Action = std::function<void()>;
  using Id = uint64_t;

  explicit TimerService(std::shared_ptr<Clock> clock = nullptr);
  // Stops the thread; actions already running end first.
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // A timer that fires every period (the first time one period from now).
  // Periods shorter than a millisecond count as one millisecond.
  Id AddPeriodic(Duration period, Action action);
  // A timer that fires once after the delay and is then forgotten.
  Id AddOneShot(Duration delay, Action action);
  // A new period; the next firing comes one full period from now.
  void Reset(Id id, Duration period);
  void Cancel(Id id);

  size_t Count() const;

 private:
  struct Timer {
    Clock::TimePoint due;
    Duration period{};  // zero: one-shot
    Action action;
  };
  // The state the thread shares; it outlives the service when the service
  // is destroyed by one of its own actions.
  struct Core {
    std::shared_ptr<Clock> clock;
    std::mutex mu;
    std::condition_variable cv;
    std::map<Id, Timer> timers;
    std::set<std::pair<Clock::TimePoint, Id>> queue;
    Id nextId = 1;
    bool stopping = false;
    void Schedule(Id id, Clock::TimePoint due);
    void Run();
  };

  std::shared_ptr<Core> core_;
  uint64_t wakerId_ = 0;
  std::thread thread_;
};

}  // namespace pylora::monitor
