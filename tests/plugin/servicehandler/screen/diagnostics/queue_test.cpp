// The run queue of a service whose consumer has not started yet: producers
// wait for room, and results that arrive while their run waits there join it.
#include <future>

#include "common/model/diagnostics_event.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics_fixture.h"
#include "support/free_port.h"

namespace pylora::diagtest {
namespace {

class QueueTest : public DiagnosticsFixture {
 protected:
  // A service of its own, sharing the loaded objects, not started.
  void MakeService() {
    service2_ = std::make_shared<diagnostics::DiagnosticsService>(Timings());
    diagnostics::DiagnosticsService::Deps deps;
    deps.project = project_;
    deps.webSocket = pushes_;
    service2_->SetDeps(std::move(deps));
    service2_->SetLogger(service_->Log());
    service2_->SetHandledObserver([runs = handledRuns_](const RunView& run) { runs->Add(run); });
  }
  void TearDown() override {
    if (service2_) service2_->Stop();
    DiagnosticsFixture::TearDown();
  }

  vyx::HandleResult Result(const std::string& key, const std::string& screen) {
    model::HandleDiagnosticsInfo info;
    info.DeviceKey = key;
    info.Data.ScreenId = screen;
    info.Data.DiagnosticsResult = 1;
    return service2_->HandleDiagnosticsChangeMsg(info);
  }

  // A loopback address nothing listens on: connecting is refused.
  static std::string ClosedPortKey() { return fmt::format("127.0.0.1:{}", testsupport::FreePort()); }

  std::shared_ptr<diagnostics::DiagnosticsService> service2_;
};

TEST_F(QueueTest, The256thRunWaitsForRoom) {
  Start();
  // A device that refuses at once: the runs' start requests must not hold
  // the worker pool while the queue is under test.
  project_->SetScreen("Q", {ClosedPortKey()});
  MakeService();
  const std::string body = R"({"screenId":"Q"})";
  for (size_t i = 0; i < diagnostics::kRunQueueCapacity; ++i) {
    vyx::HandleResult r = service2_->CreateMonitorDiagnostics(Bytes(body));
    ASSERT_TRUE(r.value());
    ASSERT_EQ(r.value()->GetCode(), 0u);
  }
  EXPECT_EQ(service2_->QueuedRuns(), diagnostics::kRunQueueCapacity);
  auto last = std::async(std::launch::async, [&] { return service2_->CreateMonitorDiagnostics(Bytes(body)); });
  EXPECT_EQ(last.wait_for(200ms), std::future_status::timeout) << "the request is held while the queue is full";
  service2_->Start();
  ASSERT_EQ(last.wait_for(10s), std::future_status::ready);
  vyx::HandleResult r = last.get();
  ASSERT_TRUE(r.value());
  EXPECT_EQ(r.value()->GetCode(), 0u);
}

TEST_F(QueueTest, ResultsForAQueuedRunJoinIt) {
  Start();
  std::vector<Device*> devices = AddScreen("J", 3);
  MakeService();
  for (Device* d : devices) {
    vyx::HandleResult r = Result(d->Key(), "J");
    EXPECT_FALSE(r.error()) << r.error().Text();
  }
  EXPECT_EQ(service2_->QueuedRuns(), 1u);
  service2_->Start();
  ASSERT_TRUE(handled_.Wait(1));
  RunView run = handled_.All()[0];
  EXPECT_EQ(run.InterruptMsg.size(), 3u);
  EXPECT_EQ(run.TaskState, diagnostics::StateSuccess);
  EXPECT_EQ(service2_->QueuedRuns(), 0u);
}

TEST_F(QueueTest, AResultForAScreenWithoutDevicesIsDropped) {
  Start();
  MakeService();
  vyx::HandleResult r = Result("127.0.70.9:8001", "ghost");
  EXPECT_FALSE(r.error());
  EXPECT_EQ(service2_->QueuedRuns(), 0u);
  EXPECT_TRUE(LogShows("ERROR at least one device is online below the screen, screenID:ghost"));
}

}  // namespace
}  // namespace pylora::diagtest
