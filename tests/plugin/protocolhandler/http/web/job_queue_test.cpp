#include "plugin/protocolhandler/http/web/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "vyxcbb/vyxcore/worker_pool.h"
#include "web_fixture.h"

namespace webtest {
namespace {

using pylora::web::detail::JobQueue;

TEST(WebJobQueueTest, JobsBehindMoreBlockedJobsThanIdleWorkersStillRun) {
  JobQueue::Tuning few;  // as the server runs it: few workers unless handlers block
  few.busyWorkers = 2;
  const std::pair<const char*, JobQueue::Tuning> tunings[] = {{"default tuning", JobQueue::Tuning{}},
                                                              {"two busy workers", few}};
  for (const auto& [name, tuning] : tunings) {
    SCOPED_TRACE(name);
    Gate gate;
    std::atomic<int> done{0};
    vyx::WorkerPool pool(std::chrono::seconds(2));  // no idle worker at first
    auto jobs = std::make_shared<JobQueue>(pool, tuning);
    jobs->Start();
    constexpr int kBlocked = 16;
    constexpr int kQuick = 64;
    // Blocked and quick jobs interleaved, then a burst of quick ones.
    for (int i = 0; i < kBlocked; ++i) {
      jobs->Push([&] { gate.Wait(); });
      jobs->Push([&] { done.fetch_add(1); });
    }
    for (int i = kBlocked; i < kQuick; ++i) jobs->Push([&] { done.fetch_add(1); });
    EXPECT_TRUE(WaitFor([&] { return gate.Entered() == kBlocked && done.load() == kQuick; }))
        << gate.Entered() << " blocked, " << done.load() << " quick";
    EXPECT_EQ(gate.Left(), 0) << "every quick job ran while the blocked ones still blocked";
    gate.Open();
    EXPECT_TRUE(WaitFor([&] { return gate.Left() == kBlocked; }));
    jobs->Stop();
  }
}

}  // namespace
}  // namespace webtest
