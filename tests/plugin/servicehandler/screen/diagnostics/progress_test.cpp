// The progress bars: the step of one tick as a table, and trackers ticking
// on a shortened period with their pushes recorded.
#include <dirent.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/servicehandler/screen/diagnostics/progress.h"

namespace pylora::diagtest {
namespace {

using namespace std::chrono_literals;
using diagnostics::NextProgress;
using diagnostics::ProgressTable;

TEST(ProgressStepTest, TheBarFollowsTheDevicesScaledTo90AndNeverGoesBack) {
  struct Case {
    std::string name;
    double start;  // the bar before the first tick
    int64_t clientNum;
    std::vector<double> sums;   // the devices' sum at each tick
    std::vector<double> shown;  // the bar after each tick
  };
  const Case cases[] = {
      {"one of two at 50, the other silent", 0, 2, {50, 50, 50}, {22.5, 22.5, 22.5}},
      {"all done: 90 until closed", 0, 2, {200, 200, 200}, {90, 90, 90}},
      {"80 then 10: creeps by 0.5", 0, 2, {80, 10, 10, 10, 10}, {36, 36.5, 37, 37.5, 38}},
      {"rising figures are followed", 0, 4, {0, 100, 200, 300}, {0, 22.5, 45, 67.5}},
      {"nearly done stays below 90", 0, 1, {99.9, 99.9}, {89, 89}},
      {"done, a bar above 99 stays at 99", 99.5, 1, {100}, {99}},
  };
  for (const Case& c : cases) {
    double shown = c.start;
    for (size_t i = 0; i < c.sums.size(); ++i) {
      shown = NextProgress(shown, c.sums[i], c.clientNum);
      EXPECT_DOUBLE_EQ(shown, c.shown[i]) << c.name << " tick " << i;
    }
  }
}

TEST(ProgressStepTest, ACreepingBarIsCappedAt89) {
  double shown = NextProgress(0, 80, 2);
  for (int i = 0; i < 200; ++i) shown = NextProgress(shown, 10, 2);
  EXPECT_EQ(shown, 89);
  EXPECT_EQ(NextProgress(shown, 10, 2), 89);
}

// Pushes of the trackers, in order.
class Pushes {
 public:
  void Add(const std::string& screen, double progress, int64_t status) {
    std::lock_guard lock(mu_);
    all_.push_back({screen, progress, status});
    cv_.notify_all();
  }
  struct Push {
    std::string screen;
    double progress;
    int64_t status;
  };
  std::vector<Push> Of(const std::string& screen) {
    std::lock_guard lock(mu_);
    std::vector<Push> out;
    for (const Push& p : all_) {
      if (p.screen == screen) out.push_back(p);
    }
    return out;
  }
  bool WaitCount(const std::string& screen, size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t count = 0;
      for (const Push& p : all_) count += p.screen == screen;
      return count >= n;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Push> all_;
};

class ProgressTableTest : public ::testing::Test {
 protected:
  std::shared_ptr<monitor::TimerService> timers_ = std::make_shared<monitor::TimerService>();
  Pushes pushes_;
  ProgressTable table_{timers_, 10ms,
                       [this](const std::string& s, double p, int64_t status) { pushes_.Add(s, p, status); }};
};

TEST_F(ProgressTableTest, TicksPushTheBarUntilTheCloseSendsOneFinalPush) {
  table_.initProgress("A", 2);
  ASSERT_TRUE(table_.SetDeviceProgress("A", "d1", 50));
  ASSERT_TRUE(pushes_.WaitCount("A", 3));
  table_.closeProgress("A", diagnostics::diagnosticsFailed);
  EXPECT_FALSE(table_.IsOpen("A"));
  // Another bar's ticks show time passing.
  table_.initProgress("clock", 1);
  ASSERT_TRUE(pushes_.WaitCount("clock", 3));
  std::vector<Pushes::Push> a = pushes_.Of("A");
  ASSERT_GE(a.size(), 4u);
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    EXPECT_EQ(a[i].status, 0);
    // The first tick may come before the device's figure.
    if (i > 0) {
      EXPECT_EQ(a[i].progress, 22.5) << i;
    }
  }
  EXPECT_EQ(a.back().progress, 100);
  EXPECT_EQ(a.back().status, diagnostics::diagnosticsFailed);
  table_.closeProgress("A", diagnostics::diagnosticsFinish);
  EXPECT_EQ(pushes_.Of("A").size(), a.size()) << "a second close finds no tracker";
}

TEST_F(ProgressTableTest, NoDevicesOpenNoTrackerAndASecondOpenKeepsTheFirst) {
  table_.initProgress("none", 0);
  EXPECT_FALSE(table_.IsOpen("none"));
  EXPECT_FALSE(table_.SetDeviceProgress("none", "d1", 50)) << "dropped";

  table_.initProgress("K", 2);
  table_.initProgress("K", 4);
  EXPECT_EQ(table_.Count(), 1u);
  ASSERT_TRUE(table_.SetDeviceProgress("K", "d1", 100));
  ASSERT_TRUE(pushes_.WaitCount("K", 3));
  // Counted over 2 devices, not 4.
  EXPECT_EQ(pushes_.Of("K").back().progress, 45);
  EXPECT_TRUE(pushes_.Of("none").empty());
}

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST_F(ProgressTableTest, TwoHundredOpenTrackersTickOnTheTimerThreadAlone) {
  table_.initProgress("S0", 1);
  ASSERT_TRUE(pushes_.WaitCount("S0", 2));
  const size_t before = ThreadCount();
  for (int i = 1; i < 200; ++i) table_.initProgress("S" + std::to_string(i), 3);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(pushes_.WaitCount("S" + std::to_string(i), 3)) << i;
  EXPECT_EQ(table_.Count(), 200u);
  EXPECT_LE(ThreadCount(), before);
  for (int i = 0; i < 200; ++i) table_.closeProgress("S" + std::to_string(i), diagnostics::diagnosticsFinish);
  EXPECT_EQ(timers_->Count(), 0u);
}

}  // namespace
}  // namespace pylora::diagtest
