// A site of many devices against the server's discovery, channels, push
// endpoint, HTTP server and device routes: a thousand devices announced
// once each all come online on the event loop, and while their offline
// steps are held the routes that report the server's state still answer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/device/device_handler.h"
#include "plugin/servicehandler/device/device_service.h"
#include "plugin/servicehandler/devicediscovery/device_discovery.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/capture_writer.h"
#include "support/datacenter_files.h"
#include "support/devicesim/sim_device.h"
#include "support/discovery_server.h"
#include "support/process_watch.h"
#include "support/program_folder.h"
#include "support/push_recorder.h"
#include "support/server_config.h"
#include "support/server_plugins.h"
#include "support/sim_devices.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/wait.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora {
namespace {

using namespace std::chrono_literals;
using devicesim::SimDevice;
using testsupport::WaitFor;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder({.discoveryPort = true});

constexpr const char* kLatchId = "go.test.offlinelatch";

// Holds every delete notice of the device table (the offline step of a
// device) until it is opened: the offline handling of the devices waits
// there as on a slow receiver.
class OfflineLatch : public vyx::Component {
 public:
  OfflineLatch() : vyx::Component(kLatchId) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::EventMessage && message->GetCode() == DataCenterMemDataDeviceInfo) {
      const auto* change = message->DataAs<DataCenterChangeMsg>();
      if (change != nullptr && change->EventType == DataCenterEventType::Delete) Hold();
    }
    return vyx::Component::HandleMessage(message);
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  size_t Held() const { return held_.load(); }
  size_t Passed() const { return passed_.load(); }

 private:
  void Hold() {
    std::unique_lock lock(mu_);
    ++held_;
    cv_.wait(lock, [&] { return !closed_; });
    --held_;
    ++passed_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::atomic<size_t> held_{0};
  std::atomic<size_t> passed_{0};
};

class SiteTest : public ::testing::Test {
 protected:
  static constexpr int kWorkers = 24;

  static void SetUpTestSuite() {
    testsupport::RegisterDiscoveryServerPlugins();
    testsupport::RegisterPushRecorder();
    static const bool once = [] {
      httphandler::RegisterDeviceHandlerPlugin();
      RegisterDeviceServicePlugin();
      vyx::PluginInfo p{"go.test.offlinelatch.plugin", "1.0.0", {{kLatchId, "1.0.0", vyx::MakeCreator<OfflineLatch>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    ASSERT_TRUE(once);
  }

  // Time-outs far beyond what a busy machine needs: a device announces
  // once, and a bring-online that gave up would never be tried again.
  void SetUp() override {
    testsupport::UseDataCenterFolder(dir_);
    testsupport::RaiseDescriptorLimit();
    TransportTimings t;
    t.connectTimeout = 60s;
    SetTransportTimings(t);
    SetDiscoveryTimings(testsupport::LoopbackDiscoveryTimings(60000ms));
  }

  void TearDown() override {
    if (latch_) latch_->Open();
    devices_.StopAll();
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    SetTransportTimings({});
    SetDiscoveryTimings({});
  }

  void Start() {
    std::string config = testsupport::FrameworkObjects(dir_ / "exception", {.maxWorkers = kWorkers}) +
                         testsupport::ObjectTable("go.test.pushrecorder", kPushEndpointObject) +
                         testsupport::WebServerObject() + testsupport::ReportRoadObject("websocket", R"({"handshaketimeout":60000000000})") +
                         testsupport::DiscoveryObject() +
                         testsupport::ObjectTable("go.pylora.servicehandler.device.device", "servicehandler.device.device",
                                                  R"({"ownAddressInterface":"lo","ipLocationServices":[]})") +
                         testsupport::ObjectTable("go.pylora.protocolhandler.http.device.device",
                                                  "protocolhandler.http.device.device") +
                         testsupport::ObjectTable(kLatchId, "test.offlinelatch");
    vyx::testing::ResetObjects();
    log_ = std::make_shared<testsupport::CaptureWriter>();
    loader_ = testsupport::NewLoader(log_);
    ASSERT_TRUE(loader_);
    ASSERT_FALSE(loader_->Start(config));
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    pushes_ = std::dynamic_pointer_cast<testsupport::PushRecorder>(vyx::FindObject(kPushEndpointObject));
    latch_ = std::dynamic_pointer_cast<OfflineLatch>(vyx::FindObject("test.offlinelatch"));
    ASSERT_TRUE(dc_ && pushes_ && latch_);
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_site")).ok());
    ASSERT_TRUE(WaitFor([&] { return webtest::Fetch(gFolder->httpPort, "GET", "/health").status == 200; }, 10s));
  }

  // Devices on 127.0.70.10 and on, each answering discovery's reads and
  // pinging on its channel.
  void StartFleet(int count) {
    for (int n = 0; n < count; ++n) {
      devicesim::Identity id;
      id.sn = fmt::format("SITE{:05}", n);
      id.mac = fmt::format("02:00:00:{:02x}:{:02x}:01", n / 256, n % 256);
      devices_.StartFindable({fmt::format("127.0.{}.{}", 70 + n / 200, 10 + n % 200)}, id, 1000ms);
    }
  }

  // Devices whose online (1) or offline (0) push came.
  std::set<std::string> Changed(int status) const {
    std::set<std::string> out;
    const std::string want = fmt::format(R"("onlineStatus":{})", status);
    for (const std::string& p : pushes_->Pushes()) {
      if (p.find(R"("eventType":"DeviceOnlineChange")") == std::string::npos || p.find(want) == std::string::npos) continue;
      size_t at = p.find(R"("ip":")");
      if (at != std::string::npos) out.insert(p.substr(at + 6, p.find('"', at + 6) - at - 6));
    }
    return out;
  }

  uint16_t Port() const { return gFolder->discoveryPort; }

  // The log's error lines, the first few: why devices did not come online.
  std::string Failures() {
    vyx::SyncLogs();
    std::string all = log_->All(), out;
    size_t lines = 0;
    for (size_t at = 0; at < all.size() && lines < 20;) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      if (all.compare(at, 6, "ERROR ") == 0 || all.compare(at, 5, "WARN ") == 0) {
        out.append(all, at, end - at + 1);
        ++lines;
      }
      at = end + 1;
    }
    return out;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<testsupport::PushRecorder> pushes_;
  std::shared_ptr<OfflineLatch> latch_;
  testsupport::SimDevices devices_;
};

// A site powering up: every device announces itself once. Every one comes
// online, none is dropped, and bringing them online holds no thread beyond
// the workers' bound: the exchanges with the devices run on the event loop.
TEST_F(SiteTest, AThousandDevicesAnnouncedOnceEachAllComeOnlineWithinTheThreadBound) {
  constexpr int kDevices = 1000;
  Start();
  StartFleet(kDevices);
  const size_t otherThreads = testsupport::ProcessThreads() - vyx::WorkerPool::AllThreads();
  testsupport::ProcessWatch watch;
  for (size_t i = 0; i < devices_.size(); ++i) ASSERT_FALSE(devices_[i].Announce(Port()));
  EXPECT_TRUE(WaitFor([&] { return Changed(1).size() == kDevices; }, 240s)) << Changed(1).size() << " online\n"
                                                                            << Failures();
  watch.Stop();
  EXPECT_LE(watch.PeakThreads(), otherThreads + kWorkers) << "threads before: " << watch.StartThreads();
  vyx::SyncLogs();
  EXPECT_EQ(log_->All().find("devices wait to come online"), std::string::npos);
}

// The devices leave at once and their offline steps are held: the health
// check and the device list answer all the same, and once the steps go on
// every device is pushed offline.
TEST_F(SiteTest, WhileTheOfflineStepsOfAThousandDevicesAreHeldTheRoutesStillAnswer) {
  constexpr int kDevices = 1000;
  Start();
  StartFleet(kDevices);
  for (size_t i = 0; i < devices_.size(); ++i) ASSERT_FALSE(devices_[i].Announce(Port()));
  ASSERT_TRUE(WaitFor([&] { return Changed(1).size() == kDevices; }, 240s)) << Changed(1).size() << " online\n"
                                                                            << Failures();

  latch_->Close();
  devices_.StopAll();
  // Every worker that takes offline steps is held.
  const size_t share = vyx::WorkerPool::Share(vyx::Purpose::DeviceEvents, kWorkers);
  ASSERT_TRUE(WaitFor([&] { return latch_->Held() == share; }, 60s)) << latch_->Held() << " held";
  for (int round = 0; round < 20; ++round) {
    webtest::Response health = webtest::Fetch(gFolder->httpPort, "GET", "/health");
    EXPECT_EQ(health.status, 200);
    webtest::Response list = webtest::Fetch(gFolder->httpPort, "GET", "/api/v1/pylora/device/device-list");
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find(R"("code":0)"), std::string::npos) << list.body.substr(0, 200);
  }
  EXPECT_EQ(latch_->Held(), share);
  latch_->Open();
  EXPECT_TRUE(WaitFor([&] { return Changed(0).size() == kDevices; }, 120s)) << Changed(0).size() << " offline";
}

}  // namespace
}  // namespace pylora
