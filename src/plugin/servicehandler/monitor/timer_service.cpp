#include "plugin/servicehandler/monitor/timer_service.h"

#include <algorithm>
#include <vector>

namespace pylora::monitor {

Clock::TimePoint ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint) {
  cv.wait(lock);  // Advance wakes every waiter, which then looks at Now again
}

uint64_t ManualClock::Subscribe(std::function<void()> wake) {
  std::lock_guard calls(callMu_);
  std::lock_guard lock(mu_);
  uint64_t id = nextId_++;
  wakers_[id] = std::move(wake);
  return id;
}

void ManualClock::Unsubscribe(uint64_t id) {
  // Once this returns, no call of that waker is in progress or to come.
  std::lock_guard calls(callMu_);
  std::lock_guard lock(mu_);
  wakers_.erase(id);
}

void ManualClock::Advance(std::chrono::steady_clock::duration d) {
  std::lock_guard calls(callMu_);
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mu_);
    now_ += d;
    for (const auto& [id, w] : wakers_) wakers.push_back(w);
  }
  for (const auto& w : wakers) w();
}

TimerService::TimerService(std::shared_ptr<Clock> clock) : core_(std::make_shared<Core>()) {
  core_->clock = clock ? std::move(clock) : std::make_shared<SteadyClock>();
  std::weak_ptr<Core> weak = core_;
  wakerId_ = core_->clock->Subscribe([weak] {
    if (auto core = weak.lock()) {
      std::lock_guard lock(core->mu);
      core->cv.notify_all();
    }
  });
  thread_ = std::thread([core = core_] { core->Run(); });
}

TimerService::~TimerService() {
  core_->clock->Unsubscribe(wakerId_);
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
  }
  core_->cv.notify_all();
  // An action that drops the last owner runs on the thread itself: the
  // thread then ends on its own, keeping the state it needs.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

TimerService::Id TimerService::AddPeriodic(Duration period, Action action) {
  period = std::max<Duration>(period, std::chrono::milliseconds(1));
  std::lock_guard lock(core_->mu);
  Id id = core_->nextId++;
  core_->timers[id] = Timer{{}, period, std::move(action)};
  core_->Schedule(id, core_->clock->Now() + period);
  return id;
}

TimerService::Id TimerService::AddOneShot(Duration delay, Action action) {
  std::lock_guard lock(core_->mu);
  Id id = core_->nextId++;
  core_->timers[id] = Timer{{}, Duration::zero(), std::move(action)};
  core_->Schedule(id, core_->clock->Now() + delay);
  return id;
}

void TimerService::Reset(Id id, Duration period) {
  period = std::max<Duration>(period, std::chrono::milliseconds(1));
  std::lock_guard lock(core_->mu);
  auto it = core_->timers.find(id);
  if (it == core_->timers.end()) return;
  it->second.period = period;
  core_->Schedule(id, core_->clock->Now() + period);
}

void TimerService::Cancel(Id id) {
  std::lock_guard lock(core_->mu);
  auto it = core_->timers.find(id);
  if (it == core_->timers.end()) return;
  core_->queue.erase({it->second.due, id});
  core_->timers.erase(it);
}

size_t TimerService::Count() const {
  std::lock_guard lock(core_->mu);
  return core_->timers.size();
}

// Called with mu held.
void TimerService::Core::Schedule(Id id, Clock::TimePoint due) {
  Timer& t = timers[id];
  queue.erase({t.due, id});
  t.due = due;
  queue.insert({due, id});
  cv.notify_all();
}

void TimerService::Core::Run() {
  std::unique_lock lock(mu);
  while (!stopping) {
    if (queue.empty()) {
      cv.wait(lock);
      continue;
    }
    auto [due, id] = *queue.begin();
    if (clock->Now() < due) {
      clock->WaitUntil(lock, cv, due);
      continue;
    }
    queue.erase(queue.begin());
    Timer& t = timers[id];
    Action action = t.action;
    if (t.period == Duration::zero()) {
      timers.erase(id);
    } else {
      // Firings missed while the thread was late fall away: the next one
      // is a whole period after this one, and never in the past.
      Clock::TimePoint next = due + t.period;
      Clock::TimePoint now = clock->Now();
      if (next <= now) next = now + t.period;
      t.due = next;
      queue.insert({next, id});
    }
    lock.unlock();
    if (action) action();
    action = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace pylora::monitor
