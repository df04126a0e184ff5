// Screen timers: one tick at a time per screen, at most one more waiting, and
// periods capped at a day.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "plugin/servicehandler/monitor/service_fixture.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace pylora::monitor {
namespace {

using testing::ServiceFixture;

// Tick starts, and a gate that holds the first tick until opened.
struct TickLog {
  std::mutex mu;
  std::condition_variable cv;
  int ticks = 0;
  bool open = false;
  int Count() {
    std::lock_guard lock(mu);
    return ticks;
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

class TickerTest : public ServiceFixture {};

TEST_F(TickerTest, ATickInProgressKeepsAtMostOneMoreWaiting) {
  auto log = std::make_shared<TickLog>();
  EmailAlarmOptions options;
  // The ticks of "probe" (a screen without reports) show how far the timer
  // thread got: it fires due timers in order, the "s" timer first.
  std::atomic<int> probeTicks = 0;
  options.onTick = [log, &probeTicks](const std::string& screenId) {
    if (screenId == "probe") {
      ++probeTicks;
      return;
    }
    std::unique_lock lock(log->mu);
    ++log->ticks;
    log->cv.wait(lock, [&] { return log->open; });
  };
  auto service = StartService(options);
  ASSERT_EQ(Configure(*service, R"({"screenId":"s","intervalTime":-1})").code, 0u);
  service->AddTicker("probe", *service->TickerPeriod("s"));
  model::HandleEmailAlarm report;
  report.MonitorEmailAlarmInfo.ScreenID = "s";
  ASSERT_FALSE(service->HandleEmailAlarmMsg(report).error());

  clock_->Advance(std::chrono::seconds(3));
  ASSERT_TRUE(testsupport::WaitFor([&] { return log->Count() == 1; }, std::chrono::seconds(10)));
  for (int i = 0; i < 5; ++i) {  // these come while the tick runs
    int before = probeTicks;
    clock_->Advance(std::chrono::seconds(3));
    ASSERT_TRUE(testsupport::WaitFor([&] { return probeTicks > before; }, std::chrono::seconds(10)));
  }
  EXPECT_FALSE(service->Idle());
  log->Open();
  ASSERT_TRUE(testsupport::WaitFor([&] { return service->Idle(); }, std::chrono::seconds(10)));
  EXPECT_EQ(log->Count(), 2) << "one waiting tick ran, the others fell away";
  EXPECT_EQ(service->PendingReports(), 0u);

  clock_->Advance(std::chrono::seconds(3));
  EXPECT_TRUE(testsupport::WaitFor([&] { return log->Count() == 3; }, std::chrono::seconds(10)));
}

TEST_F(TickerTest, ATickThatComesAsThePreviousOneEndsIsNotLost) {
  auto log = std::make_shared<TickLog>();
  std::atomic<int> ends{0};
  EmailAlarmOptions options;
  options.onTick = [log](const std::string&) {
    std::lock_guard lock(log->mu);
    ++log->ticks;
    log->cv.notify_all();
  };
  // The first tick's end is where the next tick comes: it must run, now or next.
  std::shared_ptr<ManualClock> clock = clock_;
  options.onTickEnd = [log, clock, &ends](const std::string&) {
    if (ends++ != 0) return;
    clock->Advance(std::chrono::seconds(3));
    std::unique_lock lock(log->mu);
    log->cv.wait_for(lock, std::chrono::seconds(2), [&] { return log->ticks >= 2; });
  };
  auto service = StartService(options);
  ASSERT_EQ(Configure(*service, R"({"screenId":"s","intervalTime":-1})").code, 0u);
  model::HandleEmailAlarm report;
  report.MonitorEmailAlarmInfo.ScreenID = "s";
  ASSERT_FALSE(service->HandleEmailAlarmMsg(report).error());

  clock_->Advance(std::chrono::seconds(3));
  EXPECT_TRUE(testsupport::WaitFor([&] { return log->Count() == 2; }, std::chrono::seconds(10)))
      << "the tick that came as the first one ended was lost";
  ASSERT_TRUE(testsupport::WaitFor([&] { return service->Idle(); }, std::chrono::seconds(10)));
}

TEST_F(TickerTest, PeriodsAreCappedAtADayAndTimersCanBeRemoved) {
  auto service = StartService();
  service->AddTicker("long", std::chrono::hours(100));
  EXPECT_EQ(service->TickerPeriod("long"), std::chrono::hours(24));
  service->AddTicker("long", std::chrono::minutes(5));  // replaces the timer of that screen
  EXPECT_EQ(service->TickerPeriod("long"), std::chrono::minutes(5));
  EXPECT_EQ(service->TickerCount(), 1u);
  service->RemoveTicker("long");
  service->RemoveTicker("never");
  EXPECT_EQ(service->TickerCount(), 0u);
  EXPECT_FALSE(service->HasTicker("long"));
}

}  // namespace
}  // namespace pylora::monitor
