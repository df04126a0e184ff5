// The device transport started by the loader, against simulated devices'
// channels: greeting, frames as event 20003, liveness, close codes, reconnects
// and dial failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/devicesim/sim_device.h"
#include "support/raw_ws_device.h"
#include "support/recorder.h"
#include "support/capture_writer.h"
#include "support/datacenter_files.h"
#include "support/server_config.h"
#include "support/sim_devices.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora {
namespace {

using namespace std::chrono_literals;
using devicesim::SimDevice;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::WaitFor;

constexpr const char* kAppId = "Launcher_6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRANSPORT_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRANSPORT_TEST_ASAN 1
#endif

#ifdef TRANSPORT_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the process holds allocated now: the sanitizer's count where it runs
// (what it keeps back after a free is not counted), else the C library's.
size_t LiveHeapBytes() {
#ifdef TRANSPORT_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    RegisterTransportPlugin();
    testsupport::RegisterRecorder();
  }

  void SetUp() override {
    testsupport::UseDataCenterFolder(dir_);
    TransportTimings t;
    t.pingWindow = 1500ms;
    SetTransportTimings(t);
  }

  void TearDown() override {
    devices_.StopAll();
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    SetTransportTimings({});
  }

  void Start(const std::string& initParm = "", bool withAppId = true) {
    const std::string config = testsupport::FrameworkObjects(dir_ / "exception", {.commandDispatcher = false}) +
                               testsupport::ObjectTable("go.test.recorder", "reports") +
                               testsupport::ReportRoadObject("websocket", initParm);
    vyx::testing::ResetObjects();
    loader_ = testsupport::NewLoader();
    ASSERT_TRUE(loader_);
    ASSERT_FALSE(loader_->Start(config));
    // Every log line, kept in memory for the assertions.
    log_ = std::make_shared<testsupport::CaptureWriter>();
    ASSERT_FALSE(vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, log_, vyx::NewLogFormat("%L %M")));
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    transport_ = std::dynamic_pointer_cast<Transporter>(vyx::FindObject(kTransporterObject));
    reports_ = std::dynamic_pointer_cast<testsupport::Recorder>(vyx::FindObject("reports"));
    ASSERT_TRUE(dc_ && transport_ && reports_);
    auto events = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    ASSERT_FALSE(events->RegisterHandler(EventDeviceWebSocketMessage, "reports"));
    // The data center is one per process: its records outlive a loader.
    if (withAppId) {
      ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string(kAppId)).ok());
    } else {
      (void)dc_->DeleteData(DataCenterMemDataDeviceAppID);
    }
  }

  SimDevice& AddDevice(devicesim::ChannelOptions channel = {}) {
    SimDevice& d = devices_.Start({fmt::format("127.0.0.{}", 40 + devices_.size())});
    d.SetChannel(channel);
    return d;
  }

  std::string Log() {
    vyx::SyncLogs();
    return log_->All();
  }

  testsupport::TempDir dir_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<Transporter> transport_;
  std::shared_ptr<testsupport::Recorder> reports_;
  testsupport::SimDevices devices_;
};

TEST_F(TransportTest, ChannelIsGreetedWithTheApplicationIdAndRecordsTheLocalAddress) {
  Start();
  SimDevice& device = AddDevice();
  ASSERT_FALSE(transport_->Connect(device.Key()));
  EXPECT_TRUE(transport_->IsConnect(device.Key()));
  ASSERT_TRUE(device.WaitFrames(1, 5s));
  EXPECT_EQ(device.Frames().front(), kAppId);

  vyx::Result<Value> local = dc_->GetData(DataCenterMemDataLocalAddr, {device.Key()});
  ASSERT_TRUE(local.ok()) << local.error().Text();
  ASSERT_NE(local.value().As<std::string>(), nullptr);
  std::string peer = device.ChannelPeer();
  EXPECT_EQ(*local.value().As<std::string>(), peer.substr(0, peer.find(':')));
  EXPECT_THAT(Log(), HasSubstr(fmt::format("sendAppID {} AppID :{} OK ", device.Key(), kAppId)));
}

TEST_F(TransportTest, WithoutAnApplicationIdTheChannelOpensUngreeted) {
  Start("", /*withAppId=*/false);
  SimDevice& device = AddDevice();
  ASSERT_FALSE(transport_->Connect(device.Key()));
  ASSERT_FALSE(transport_->Write(device.Key(), "first"));
  ASSERT_TRUE(device.WaitFrames(1, 5s));
  EXPECT_EQ(device.Frames().front(), "first");
  EXPECT_THAT(Log(), HasSubstr("no device appid"));
}

TEST_F(TransportTest, FramesAreRaisedAsEventsInArrivalOrder) {
  Start();
  SimDevice& device = AddDevice();
  ASSERT_FALSE(transport_->Connect(device.Key()));
  ASSERT_TRUE(device.WaitChannels(1, 5s));
  constexpr int kFrames = 200;
  for (int i = 0; i < kFrames; ++i) ASSERT_FALSE(device.SendFrame(fmt::format(R"({{"n":{}}})", i)));
  ASSERT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, kFrames, 10s));
  std::vector<testsupport::RecordedEvent> events = reports_->Events(EventDeviceWebSocketMessage);
  for (int i = 0; i < kFrames; ++i) {
    const auto* m = events[i].DataAs<WebSocketDispatcherMsg>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(events[i].code, EventDeviceWebSocketMessage);
    EXPECT_EQ(events[i].source, "");
    EXPECT_EQ(m->IP, device.Ip());
    EXPECT_EQ(m->Port, std::to_string(device.Port()));
    EXPECT_EQ(m->Data, fmt::format(R"({{"n":{}}})", i));
  }
}

TEST_F(TransportTest, PingPassesOnlyWhileTheDevicePings) {
  Start();
  SimDevice& device = AddDevice({.pingInterval = 100ms});
  EXPECT_FALSE(transport_->Ping(device.Key()));  // no channel: false at once
  ASSERT_FALSE(transport_->Connect(device.Key()));
  EXPECT_TRUE(transport_->Ping(device.Key()));
  device.SetPingInterval(0ms);
  EXPECT_TRUE(WaitFor([&] { return !transport_->Ping(device.Key()); }));
  device.SetPingInterval(100ms);
  EXPECT_TRUE(transport_->Ping(device.Key()));
}

TEST_F(TransportTest, PingFailsWhenTheChannelClosesDuringTheTest) {
  TransportTimings t;
  t.pingWindow = 20s;
  SetTransportTimings(t);
  Start();
  SimDevice& device = AddDevice({.pingInterval = 0ms});
  ASSERT_FALSE(transport_->Connect(device.Key()));
  ASSERT_TRUE(device.WaitChannels(1, 5s));
  auto result = std::async(std::launch::async, [&] { return transport_->Ping(device.Key()); });
  device.CloseChannel(1000);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);  // well before the window ends
  EXPECT_FALSE(result.get());
}

TEST_F(TransportTest, ADeviceThatEndsItsChannelIsForgotten) {
  struct Case {
    const char* name;
    std::function<void(SimDevice&)> end;
  };
  const Case cases[] = {
      {"close 1000", [](SimDevice& d) { d.CloseChannel(1000); }},
      {"close 1001", [](SimDevice& d) { d.CloseChannel(1001); }},
      {"close 4000 (not a standard code)", [](SimDevice& d) { d.CloseChannel(4000); }},
      {"dropped connection", [](SimDevice& d) { d.DropChannel(); }},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDevice& device = AddDevice();
    ASSERT_FALSE(transport_->Connect(device.Key()));
    ASSERT_TRUE(device.WaitChannels(1, 5s));
    c.end(device);
    EXPECT_TRUE(WaitFor([&] { return !transport_->IsConnect(device.Key()); }));
  }
  EXPECT_THAT(Log(), HasSubstr("conn will be closed"));
}

TEST_F(TransportTest, ReconnectReplacesTheOldChannelAndKeepsTheNewOne) {
  Start();
  SimDevice& device = AddDevice();
  ASSERT_FALSE(transport_->Connect(device.Key()));
  ASSERT_TRUE(device.WaitFrames(1, 5s));
  ASSERT_FALSE(transport_->Connect(device.Key()));
  ASSERT_TRUE(device.WaitChannels(2, 5s));
  ASSERT_TRUE(device.WaitFrames(1, 5s));
  EXPECT_EQ(device.Frames().front(), kAppId);
  // The old channel's closing does not take the new one's entry with it.
  EXPECT_TRUE(transport_->IsConnect(device.Key()));
  ASSERT_FALSE(device.SendFrame("on the new channel"));
  ASSERT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, 1, 5s));
  EXPECT_EQ(reports_->Events(EventDeviceWebSocketMessage).back().DataAs<WebSocketDispatcherMsg>()->Data, "on the new channel");

  EXPECT_FALSE(transport_->Disconnect(device.Key()));
  EXPECT_FALSE(transport_->IsConnect(device.Key()));
  EXPECT_TRUE(device.WaitChannelClosed(5s));
  EXPECT_FALSE(transport_->Disconnect(device.Key()));  // no channel is success
  EXPECT_THAT(Log(), HasSubstr(fmt::format("connect [\"{}\"] exist", device.Key())));
}

TEST_F(TransportTest, DialFailuresRegisterNothing) {
  Start(R"({"handshaketimeout":300000000})");
  SimDevice& hanging = AddDevice({.hangHandshake = true});
  SimDevice& gone = AddDevice();
  std::string goneKey = gone.Key();
  gone.Stop();

  for (const std::string& key : {hanging.Key(), goneKey}) {
    SCOPED_TRACE(key);
    vyx::Error e = transport_->Connect(key);
    EXPECT_THAT(e.Text(), StartsWith("device link failed, err: "));
    EXPECT_FALSE(transport_->IsConnect(key));
  }
  EXPECT_EQ(hanging.HangingHandshakes(), 1);
  EXPECT_EQ(transport_->Write(goneKey, "x").Text(), fmt::format("no connec :{}", goneKey));
  EXPECT_THAT(Log(), HasSubstr("device link fail, addr: ws://" + goneKey + "/api/v1/websocketchannel"));
}

TEST_F(TransportTest, AFloodingDevicePassesTheLivenessTestWhileItsFramesMoveOn) {
  struct Case {
    const char* name;
    int frames;
    std::chrono::milliseconds ping;  // 0: the device never pings
    bool stalled;                    // the handler never ends its frame
    bool passes;
  };
  // Up to twice the queue's room reading goes on, so the device's pings must
  // be seen; beyond it reading waits for the handler, and frames that move
  // on show the device alive. A handler that does not move on for the window
  // fails the test whatever the device sends.
  const Case cases[] = {
      {"below the pause, pinging", 100, 100ms, false, true},
      {"below the pause, silent", 100, 0ms, false, false},
      {"beyond the pause, pinging", 400, 100ms, false, true},
      {"beyond the pause, silent", 400, 0ms, false, true},
      {"beyond the pause, pinging, handler stalled", 400, 100ms, true, false},
      {"one frame, pinging, handler stalled", 1, 100ms, true, false},
  };
  static_assert(100 > kChannelQueueSize && 100 < 2 * kChannelQueueSize && 400 > 2 * kChannelQueueSize);
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDevice& device = AddDevice({.pingInterval = c.ping});
    ASSERT_FALSE(transport_->Connect(device.Key()));
    ASSERT_TRUE(device.WaitChannels(1, 5s));
    const size_t before = reports_->Events(EventDeviceWebSocketMessage).size();
    reports_->BlockEvents(c.stalled);
    reports_->DelayEvents(c.stalled ? 0ms : 5ms);  // slow, but moving on
    for (int i = 0; i < c.frames; ++i) ASSERT_FALSE(device.SendFrame(std::to_string(i)));
    ASSERT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, before + 1, 5s));
    EXPECT_EQ(transport_->Ping(device.Key()), c.passes);
    reports_->BlockEvents(false);
    reports_->DelayEvents(0ms);
    // Every frame is raised all the same, in order.
    ASSERT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, before + c.frames, 20s));
    std::vector<testsupport::RecordedEvent> events = reports_->Events(EventDeviceWebSocketMessage);
    for (int i = 0; i < c.frames; ++i) {
      EXPECT_EQ(events[before + i].DataAs<WebSocketDispatcherMsg>()->Data, std::to_string(i));
    }
    EXPECT_TRUE(transport_->Disconnect(device.Key()).Text().empty());
  }
  EXPECT_THAT(Log(), HasSubstr("recvChan is full, current handle msg: "));
}

TEST_F(TransportTest, ADeviceSendingLargeReportsIsPausedAtTheByteBoundWhileHandlingIsHeld) {
  constexpr size_t kMiB = 1024 * 1024;
  constexpr int kFrames = 8;
  const size_t bound = TransportTimings{}.inboxBytes;
  Start();
  testsupport::RawWsDevice device("127.0.0.60");
  ASSERT_FALSE(transport_->Connect(device.Key()));
  ASSERT_TRUE(device.WaitOpen(5s));
  // The handler holds a small first frame; the server's growth counts from here.
  const size_t before = reports_->Events(EventDeviceWebSocketMessage).size();
  reports_->BlockEvents(true);
  device.SendFrames("first", 1);
  ASSERT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, before + 1, 10s));
  const std::string report(14 * kMiB, 'r');
  const uint64_t all = 5 + kFrames * report.size();
  const size_t baseline = LiveHeapBytes();

  std::atomic<bool> watching{true};
  std::atomic<size_t> peakHeap{0}, peakInbox{0};
  std::thread watch([&] {
    while (watching) {
      peakHeap = std::max(peakHeap.load(), LiveHeapBytes());
      peakInbox = std::max(peakInbox.load(), DeviceInboxBytes());
      std::this_thread::sleep_for(200us);
    }
  });
  device.SendFrames(report, kFrames);
  // Reading pauses once the frames waiting reach the bound...
  EXPECT_TRUE(WaitFor([&] { return DeviceInboxBytes() >= bound; }, 30s)) << DeviceInboxBytes();
  // ...and stays paused: the device cannot send all it has.
  EXPECT_FALSE(WaitFor([&] { return device.Sent() == all; }, 3s));
  watching = false;
  watch.join();
  EXPECT_LT(device.Sent(), all);
  EXPECT_LE(peakInbox.load(), bound + report.size());
  EXPECT_LT(peakHeap.load() - baseline, 64 * kMiB) << (peakHeap.load() - baseline) / kMiB << " MiB";

  // Handled frames make room: every report comes, in full.
  reports_->BlockEvents(false);
  EXPECT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, before + 1 + kFrames, 120s));
  EXPECT_TRUE(WaitFor([&] { return device.Sent() == all; }, 10s)) << device.Sent();
  EXPECT_TRUE(WaitFor([] { return DeviceInboxBytes() == 0; }, 10s)) << DeviceInboxBytes();
  EXPECT_TRUE(transport_->Disconnect(device.Key()).Text().empty());
}

TEST_F(TransportTest, FramesNamedInLogLinesAreCutToAFewKiB) {
  TransportTimings t;
  t.slowHandle = 0ms;  // every frame's handling is logged as slow
  SetTransportTimings(t);
  Start();
  SimDevice& device = AddDevice();
  ASSERT_FALSE(transport_->Connect(device.Key()));
  ASSERT_TRUE(device.WaitChannels(1, 5s));
  const size_t before = reports_->Events(EventDeviceWebSocketMessage).size();
  // A large frame in hand while more than the queue's room of frames come.
  reports_->BlockEvents(true);
  ASSERT_FALSE(device.SendFrame(std::string(1024 * 1024, 'w')));
  ASSERT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, before + 1, 10s));
  for (size_t i = 0; i <= kChannelQueueSize; ++i) ASSERT_FALSE(device.SendFrame(std::to_string(i)));
  ASSERT_TRUE(WaitFor([&] { return Log().find("recvChan is full, current handle msg: ") != std::string::npos; }, 10s));
  reports_->BlockEvents(false);
  ASSERT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, before + 2 + kChannelQueueSize, 10s));

  const std::string log = Log();
  for (const char* text : {"recvChan is full, current handle msg: ", "handleTandrelWS slow, msg: w"}) {
    SCOPED_TRACE(text);
    const size_t at = log.find(text);
    ASSERT_NE(at, std::string::npos);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_LT(line.size(), 8u * 1024);
    EXPECT_THAT(line, HasSubstr("...(1048576 bytes in all)"));
  }
  EXPECT_TRUE(transport_->Disconnect(device.Key()).Text().empty());
}

TEST_F(TransportTest, ErrorsThatMeanTheConnectionIsGone) {
  Start();
  struct Case {
    std::string text;
    bool closed;
  };
  const Case cases[] = {
      {"write: broken pipe", true},
      {"read: connection reset by peer", true},
      {"unexpected EOF", true},
      {"use of closed network connection", true},
      {"read tcp 1.2.3.4:5: i/o timeout", true},
      {"websocket: close 1000 (normal)", true},
      {"websocket: close 1015", true},
      {"websocket: close 1004", false},
      {"websocket: close 1014", false},
      {"something else", false},
  };
  for (const Case& c : cases) EXPECT_EQ(transport_->IsConnClosed(vyx::Error::New(c.text)), c.closed) << c.text;
  EXPECT_FALSE(transport_->IsConnClosed({}));
}

TEST_F(TransportTest, OnlyLifecycleMessagesAreDefined) {
  Start();
  for (uint32_t type : {vyx::CommandMessage, vyx::EventMessage, 7u}) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(type);
    m->SetCode(1);
    m->SetTargets({kTransporterObject});
    EXPECT_EQ(vyx::SendMessage(m).error().Text(), "message type is not defined");
  }
}

TEST(TransportSettingsTest, MissingOrNonPositiveValuesTakeTheDefaults) {
  ClientConfig d = SetDefault({});
  EXPECT_EQ(d, (ClientConfig{2048, 2048, 3'000'000'000, "/api/v1/websocketchannel"}));
  EXPECT_EQ(SetDefault({-1, 0, -5, ""}), d);
  ClientConfig given{4096, 1024, 1'000'000'000, "/ws"};
  EXPECT_EQ(SetDefault(given), given);
}

}  // namespace
}  // namespace pylora
