// The bounded task runner.
#include "plugin/servicehandler/correction/glimit/glimit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/algorithms/log_capture.h"

namespace pylora::correction {
namespace {

using namespace std::chrono_literals;

// A gate the bodies wait at until the test opens it, one body at a time.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return passes_ > 0; });
    --passes_;
    --waiting_;
  }
  void Open(int n) {
    std::lock_guard lock(mu_);
    passes_ += n;
    cv_.notify_all();
  }
  bool WaitForWaiting(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int passes_ = 0;
};

TEST(GLimitTest, WithOneSlotBodiesRunOneAfterAnotherInSubmissionOrder) {
  GLimit limit(1);
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  };
  for (int i = 0; i < 5; ++i) {
    limit.Run([&, i] {
      note("start " + std::to_string(i));
      note("end " + std::to_string(i));
    });
    note("submitted " + std::to_string(i));
  }
  limit.Wait();
  // Run i+1 returns only once body i has ended, so no two bodies interleave.
  std::vector<std::string> bodies;
  for (const auto& e : events) {
    if (e.rfind("submitted", 0) != 0) bodies.push_back(e);
  }
  std::vector<std::string> want;
  for (int i = 0; i < 5; ++i) {
    want.push_back("start " + std::to_string(i));
    want.push_back("end " + std::to_string(i));
  }
  EXPECT_EQ(bodies, want);
}

TEST(GLimitTest, TheEleventhRunOfTenSlotsWaitsUntilOneBodyEnds) {
  GLimit limit(10);
  Gate gate;
  std::atomic<int> submitted{0};
  auto submitter = std::async(std::launch::async, [&] {
    for (int i = 0; i < 25; ++i) {
      limit.Run([&] { gate.Pass(); });
      ++submitted;
    }
  });
  ASSERT_TRUE(gate.WaitForWaiting(10));
  EXPECT_EQ(submitter.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(submitted.load(), 10);
  gate.Open(1);
  ASSERT_TRUE(gate.WaitForWaiting(10));  // the eleventh body took the freed slot
  gate.Open(100);
  ASSERT_EQ(submitter.wait_for(10s), std::future_status::ready);
  limit.Wait();
  EXPECT_EQ(submitted.load(), 25);
}

TEST(GLimitTest, WaitWithoutSubmissionsReturnsAtOnce) {
  GLimit limit(3);
  limit.Wait();
  GLimit zero(0);  // counts as one slot
  bool ran = false;
  zero.Run([&] { ran = true; });
  zero.Wait();
  EXPECT_TRUE(ran);
}

TEST(GLimitTest, AThrowingBodyIsLoggedWithItsStackAndFreesItsSlot) {
  testsupport::DefaultLogCapture log;
  GLimit limit(1);
  std::atomic<bool> second{false};
  limit.Run([] { throw std::runtime_error("body broke"); });
  limit.Run([&] { second = true; });
  limit.Wait();
  EXPECT_TRUE(second);
  std::string text = log.Text();
  const std::string line = "INFO GLimit task panic: body broke\n";
  size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  // The task's frames follow the line, one a line.
  std::string stack = text.substr(at + line.size());
  EXPECT_THAT(stack, ::testing::HasSubstr("StackText")) << text;
  EXPECT_GE(std::count(stack.begin(), stack.end(), '\n'), 4) << text;
}

}  // namespace
}  // namespace pylora::correction
