#include "vyxcbb/vyxcore/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vyxcbb/vyxcore/bounded_tasks.h"

namespace vyx {
namespace {

TEST(WorkerPoolTest, BlockedJobsNeverHoldUpNewOnes) {
  constexpr int kJobs = 8;
  std::latch allStarted(kJobs);
  std::latch release(1);
  // Declared after the latches, so its jobs have ended before they go.
  WorkerPool pool(std::chrono::seconds(5));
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

// Jobs that hold their thread until the test opens them.
class Blockers {
 public:
  void Hold(WorkerPool& pool, int count) {
    for (int i = 0; i < count; ++i) {
      pool.Submit([this] {
        ++running_;
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
        --running_;
      });
    }
  }
  void WaitRunning(int count) {
    while (running_.load() < count) std::this_thread::yield();
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  ~Blockers() { Open(); }
  // Declared after the pool: opens the jobs as the test ends, so the pool can
  // end them before the blockers they wait on go.
  auto OpenAtEnd() {
    return std::unique_ptr<Blockers, void (*)(Blockers*)>(this, [](Blockers* b) { b->Open(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<int> running_{0};
};

TEST(WorkerPoolTest, AtItsBoundJobsWaitForTheNextFreeThread) {
  Blockers blockers;  // outlives the pool, which ends its jobs first
  WorkerPool pool(std::chrono::seconds(5), 8);
  auto opened = blockers.OpenAtEnd();
  blockers.Hold(pool, 20);
  blockers.WaitRunning(8);
  EXPECT_EQ(pool.Threads(), 8u);
  EXPECT_EQ(pool.Queued(), 12u);
  EXPECT_TRUE(pool.Backlogged());
  std::function<void()> job = [] {};
  EXPECT_FALSE(pool.TrySubmit(job));  // left with the caller
  EXPECT_TRUE(job);
  blockers.Open();
  while (pool.Queued() != 0) std::this_thread::yield();
  EXPECT_EQ(pool.PeakThreads(), 8u);
}

TEST(WorkerPoolTest, ARaisedBoundGivesWaitingJobsThreads) {
  Blockers blockers;  // outlives the pool, which ends its jobs first
  WorkerPool pool(std::chrono::seconds(5), 8);
  auto opened = blockers.OpenAtEnd();
  blockers.Hold(pool, 12);
  blockers.WaitRunning(8);
  pool.SetMaxThreads(12);
  blockers.WaitRunning(12);
  EXPECT_EQ(pool.Threads(), 12u);
  pool.SetMaxThreads(1);  // never below the floor
  EXPECT_EQ(pool.MaxThreads(), WorkerPool::kMinThreads);
}

TEST(BoundedTasksTest, AFanOutRunsEveryItemAtMostLimitAtOnce) {
  WorkerPool pool(std::chrono::seconds(5), 16);
  std::atomic<int> now{0}, most{0}, done{0};
  ForEachBounded(
      200, 4,
      [&](size_t) {
        int n = ++now;
        for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // some work
        --now;
        ++done;
      },
      pool);
  EXPECT_EQ(done.load(), 200);
  EXPECT_LE(most.load(), 4);
  EXPECT_GT(most.load(), 1);  // the pool had threads to spare
}

TEST(BoundedTasksTest, AFanOutOnAFullPoolRunsOnItsCaller) {
  Blockers blockers;  // outlives the pool, which ends its jobs first
  WorkerPool pool(std::chrono::seconds(5), 8);
  auto opened = blockers.OpenAtEnd();
  blockers.Hold(pool, 8);
  blockers.WaitRunning(8);
  std::vector<std::thread::id> ran(20);
  ForEachBounded(20, 8, [&](size_t i) { ran[i] = std::this_thread::get_id(); }, pool);
  for (const auto& id : ran) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(BoundedTasksTest, AFanOutThrowsTheFirstFailureAfterEveryItemEnded) {
  std::atomic<int> done{0};
  EXPECT_THROW(ForEachBounded(50, 4,
                              [&](size_t i) {
                                ++done;
                                if (i == 7) throw std::runtime_error("seven");
                              }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 50);
}

TEST(BoundedTasksTest, AGateRunsPostedTasksInOrderAtMostLimitAtOnce) {
  // What the tasks touch outlives the pool, which ends its jobs first.
  std::mutex mu;
  std::vector<int> order;
  std::latch all(50);
  WorkerPool pool(std::chrono::seconds(5), 16);
  TaskGate gate(1, 100, {}, pool);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(gate.Post([&, i] {
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      all.count_down();
    }));
  }
  all.wait();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(BoundedTasksTest, AGateRefusesBeyondItsCapacityAndSurvivesAFailingTask) {
  // What the tasks touch outlives the pool, which ends its jobs first.
  std::atomic<int> failures{0};
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> ran{0};
  WorkerPool pool(std::chrono::seconds(5), 16);
  TaskGate gate(2, 3, [&](std::exception_ptr) { ++failures; }, pool);
  auto held = [&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    ++ran;
  };
  ASSERT_TRUE(gate.Post(held));
  ASSERT_TRUE(gate.Post(held));
  while (gate.Running() != 2 || gate.Waiting() != 0) std::this_thread::yield();
  ASSERT_TRUE(gate.Post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(gate.Post(held));
  ASSERT_TRUE(gate.Post(held));
  EXPECT_FALSE(gate.Post(held));  // three wait already
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  while (ran.load() < 4 || gate.Running() != 0) std::this_thread::yield();
  EXPECT_EQ(failures.load(), 1);
}

}  // namespace
}  // namespace vyx
