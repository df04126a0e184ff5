#include "vyxcbb/vyxcore/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace vyx {
namespace {

TEST(WorkerPoolTest, BlockedJobsNeverHoldUpNewOnes) {
  WorkerPool pool(std::chrono::seconds(5));
  constexpr int kJobs = 8;
  std::latch allStarted(kJobs);
  std::latch release(1);
  for (int i = 0; i < kJobs; ++i) {
    pool.Submit([&] {
      allStarted.count_down();
      release.wait();
    });
  }
  allStarted.wait();  // every job runs at once, each on its own thread
  EXPECT_EQ(pool.Threads(), static_cast<size_t>(kJobs));
  release.count_down();
}

TEST(WorkerPoolTest, IdleThreadsAreReusedAndEnd) {
  WorkerPool pool(std::chrono::milliseconds(200));
  std::atomic<int> done{0};
  pool.Submit([&] { ++done; });
  while (done.load() < 1 || pool.IdleThreads() < 1) std::this_thread::yield();
  pool.Submit([&] { ++done; });
  while (done.load() < 2) std::this_thread::yield();
  EXPECT_EQ(pool.Threads(), 1u);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.Threads() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pool.Threads(), 0u);
}

TEST(WorkerPoolTest, DestructorWaitsForQueuedJobs) {
  std::atomic<int> done{0};
  {
    WorkerPool pool;
    for (int i = 0; i < 20; ++i) pool.Submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 20);
}

}  // namespace
}  // namespace vyx
