// The web clients' push endpoint, started by the loader with the HTTP server
// and the WebSocket server object, as the program runs it.
#include "plugin/protocolhandler/websocket/push_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "bootstrap/config/program_path.h"
#include "common/model/device_record.h"
#include "common/model/own_address.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/websocket_settings.h"
#include "support/devicesim/sim_device.h"
#include "support/process_watch.h"
#include "support/program_folder.h"
#include "support/recorder.h"
#include "support/server_config.h"
#include "support/server_plugins.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"
#include "support/wait.h"
#include "support/web_clients.h"

namespace pylora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using webtest::WsClient;

using testsupport::WaitFor;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

class PushEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RegisterPushServerPlugins();
    testsupport::RegisterRecorder();
    vyx::testing::ResetObjects();
    testsupport::Journal::Get().Clear();
    model::SetOwnAddressProvider([] { return std::string("127.0.0.1"); });
  }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    model::SetOwnAddressProvider({});
  }

  void Start(const std::string& pushParm = "") {
    const std::string config = testsupport::FrameworkObjects((dir_.Path() / "dumps").string(),
                                                             {.maxWorkers = maxWorkers_, .commandDispatcher = false}) +
                               testsupport::PushServerObjects(pushParm) +
                               testsupport::ObjectTable("go.test.recorder", "recorder");
    loader_ = testsupport::NewLoader();
    ASSERT_FALSE(loader_->Start(config));
    auto events = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    ASSERT_TRUE(events);
    ASSERT_FALSE(events->RegisterHandler(EventWebClientDisconnected, "recorder"));
    push_ = std::dynamic_pointer_cast<WebSocket>(vyx::FindObject(kPushEndpointObject));
    ASSERT_TRUE(push_);
    dataCenter_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    // Device requests carry the application id that the device service makes.
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_test")).ok());
  }

  std::unique_ptr<WsClient> Connect(const webtest::HeaderList& headers = {}, int* status = nullptr) {
    return WsClient::Connect(port_, kPushRoute, headers, status);
  }

  int Disconnects() {
    int n = 0;
    for (const auto& l : testsupport::Journal::Get().Lines()) n += l == "recorder evt 20002";
    return n;
  }

  void AddDevice(const devicesim::SimDevice& sim) {
    model::Device d;
    d.IP = sim.Ip();
    d.APIPort = std::to_string(sim.Port());
    d.DeviceKey = sim.Key();
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {d.DeviceKey}).ok());
  }

  uint16_t port_ = gFolder->httpPort;
  int maxWorkers_ = 0;  // the worker pool's bound; 0: the default
  testsupport::TempDir dir_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<WebSocket> push_;
  std::shared_ptr<DataCenter> dataCenter_;
};

TEST_F(PushEndpointTest, EveryClientReceivesEveryPushInOrder) {
  Start();
  std::vector<std::unique_ptr<WsClient>> clients;
  ASSERT_TRUE(testsupport::ConnectWebClients(port_, 3, clients));
  for (int i = 0; i < 50; ++i) {
    ASSERT_FALSE(push_->Broadcast(fmt::format(R"({{"deviceKey":"","data":{{"eventSender":"device","eventType":"n{}"}}}})", i)));
  }
  for (auto& c : clients) {
    for (int i = 0; i < 50; ++i) {
      auto m = c->Read(5s);
      ASSERT_TRUE(m);
      EXPECT_EQ(*m, fmt::format(R"({{"deviceKey":"","data":{{"eventSender":"device","eventType":"n{}"}}}})", i));
    }
  }
}

TEST_F(PushEndpointTest, SettingsLimitTheLinksAndDropSilentClients) {
  Start(R"({"linkslimit":2,"pingperiod":100000000,"pingtimeout":2})");
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(a && b);
  int status = 0;
  EXPECT_FALSE(Connect({}, &status));
  EXPECT_EQ(status, 503);
  // Neither reads, so neither answers pings: both go, and each disconnect is announced.
  ASSERT_TRUE(WaitFor([&] { return Disconnects() == 2; }));
  EXPECT_TRUE(Connect());
}

TEST_F(PushEndpointTest, ADisconnectReleasesOnlyThisHostsDeviceLocks) {
  Start();
  devicesim::SimDevice ours({.ip = "127.0.0.5"}), theirs({.ip = "127.0.0.6"}), unlocked({.ip = "127.0.0.7"});
  for (auto* d : {&ours, &theirs, &unlocked}) ASSERT_FALSE(d->Start());
  ours.On("GET", "/api/v1/device/hw/lock", devicesim::Answer::Envelope(0, "ok", R"({"locked":1,"ip":"127.0.0.1"})"));
  ours.On("DELETE", "/api/v1/device/hw/lock", devicesim::Answer::Envelope(0, "ok"));
  theirs.On("GET", "/api/v1/device/hw/lock", devicesim::Answer::Envelope(0, "ok", R"({"locked":1,"ip":"10.1.1.9"})"));
  unlocked.On("GET", "/api/v1/device/hw/lock", devicesim::Answer::Envelope(0, "ok", R"({"locked":2,"ip":"127.0.0.1"})"));
  for (auto* d : {&ours, &theirs, &unlocked}) AddDevice(*d);

  auto client = Connect();
  ASSERT_TRUE(client);
  client->Close();
  EXPECT_TRUE(ours.WaitForRequest("DELETE", "/api/v1/device/hw/lock", 10s));
  ASSERT_TRUE(WaitFor([&] { return Disconnects() == 1; }));
  EXPECT_TRUE(theirs.WaitForRequest("GET", "/api/v1/device/hw/lock", 5s));
  EXPECT_TRUE(unlocked.WaitForRequest("GET", "/api/v1/device/hw/lock", 5s));
  EXPECT_FALSE(theirs.WaitForRequest("DELETE", "/api/v1/device/hw/lock", 300ms));
  EXPECT_FALSE(unlocked.WaitForRequest("DELETE", "/api/v1/device/hw/lock", 0ms));
}

TEST_F(PushEndpointTest, OtherSitesConnectOnlyWhenListed) {
  Start(R"({"alloworigins":["http://ui.example"]})");
  int status = 0;
  EXPECT_FALSE(Connect({{"Origin", "http://evil.example"}}, &status));
  EXPECT_EQ(status, 403);
  EXPECT_TRUE(Connect({{"Origin", "http://ui.example"}}));
  EXPECT_TRUE(Connect({{"Origin", fmt::format("http://127.0.0.1:{}", port_)}}));  // the server's own pages
  EXPECT_TRUE(Connect());                                                           // a local program
}

TEST_F(PushEndpointTest, WithoutListedOriginsForeignPagesAreRefused) {
  Start();
  int status = 0;
  EXPECT_FALSE(Connect({{"Origin", "http://evil.example"}}, &status));
  EXPECT_EQ(status, 403);
}

TEST_F(PushEndpointTest, ParameterMustBeJsonText) {
  vyx::ObjectPtr obj = vyx::CreateNamedObject(kPushEndpointId, "push");
  auto init = [](std::any data) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(vyx::SystemMessage);
    m->SetCode(vyx::SystemObjectInit);
    m->SetData(std::move(data));
    m->SetTargets({"push"});
    return vyx::SendMessage(m).error();
  };
  EXPECT_EQ(init(42).Text(), "data is not string");
  EXPECT_THAT(init(std::string("{nope")).Text(), ::testing::StartsWith("unmarshal failed, err: "));
  EXPECT_FALSE(init(std::string()));
  vyx::FastMessagePtr m = vyx::AllocMessage();
  m->SetType(vyx::CommandMessage);
  m->SetCode(1);
  m->SetTargets({"push"});
  EXPECT_EQ(vyx::SendMessage(m).error().Text(), "message type is not defined");
}

TEST(PushEndpointSettingsTest, EachKeyOfTheParameterSetsItsSetting) {
  using Config = vyx::ws::WebSocketConfig;
  struct Case {
    const char* json;
    int64_t Config::*field;
    int64_t value;
  };
  const Case cases[] = {
      {R"({"readdeadline":7})", &Config::ReadDeadline, 7},
      {R"({"writedeadline":7})", &Config::WriteDeadline, 7},
      {R"({"pingperiod":7})", &Config::PingPeriod, 7},
      {R"({"readlimit":7})", &Config::ReadLimit, 7},
      {R"({"handshaketimeout":7})", &Config::HandshakeTimeout, 7},
      {R"({"readbuffersize":7})", &Config::ReadBufferSize, 7},
      {R"({"writebuffersize":7})", &Config::WriteBufferSize, 7},
      {R"({"linkslimit":7})", &Config::LinksLimit, 7},
      {R"({"pingtimeout":7})", &Config::PingTimeout, 7},
      {R"({"messagetype":2})", &Config::MessageType, 2},
      {R"({"MessageType":1})", &Config::MessageType, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Config config;
    ASSERT_FALSE(json::Decode(c.json, &config));
    EXPECT_EQ(config.*c.field, c.value);
  }
  Config config;
  ASSERT_FALSE(json::Decode(R"({"alloworigins":["http://ui.example"]})", &config));
  EXPECT_EQ(config.AllowOrigins, std::vector<std::string>{"http://ui.example"});
  EXPECT_TRUE(json::Decode(R"({"linkslimit":"many"})", &config));
}

// A reader that falls behind on large pushes holds no more than the link's
// byte bound (16 MiB): past it it is let go with a close frame, while the
// clients that keep up go on receiving every push.
TEST_F(PushEndpointTest, ASlowReaderOfLargePushesIsLetGoAtTheByteBound) {
  static constexpr size_t kPushSize = 4 * 1024 * 1024;
  // Past the bound even with a push's worth taken by the socket buffers.
  constexpr int kPushes = 8;
  // A reader that keeps up has at most two pushes waiting (the one it is
  // taking and the next), well within the bound. Writes, pings and reads
  // may wait long here, so the byte bound alone lets the slow reader go.
  Start(R"({"writedeadline":120000000000,"pingperiod":60000000000,"readdeadline":120000000000})");
  std::vector<std::unique_ptr<webtest::LiveWsClient>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(webtest::LiveWsClient::Connect(port_, kPushRoute));
    ASSERT_TRUE(readers.back());
  }
  auto slow = Connect();  // reads nothing until the pushes are over
  ASSERT_TRUE(slow);
  ASSERT_TRUE(testsupport::WaitWebClientLinks(3));

  auto push = [](int i) { return fmt::format("{:<{}}", i, kPushSize); };
  for (int i = 0; i < kPushes; ++i) {
    ASSERT_FALSE(push_->Broadcast(push(i))) << i;
    // The next push only once the readers have this one: they keep up however slow the build.
    for (auto& r : readers) {
      auto m = r->Next(60s);
      ASSERT_TRUE(m) << i;
      ASSERT_EQ(*m, push(i));
    }
  }
  // What was on its way when it was let go, then the close frame.
  int received = 0;
  while (auto m = slow->Read(30s)) {
    ASSERT_EQ(*m, push(received));
    ++received;
  }
  EXPECT_LT(received, kPushes);
  EXPECT_EQ(slow->CloseCode(), 1008) << "after " << received << " pushes";
  EXPECT_TRUE(testsupport::WaitWebClientLinks(2));
  // The others stay.
  ASSERT_FALSE(push_->Broadcast("after"));
  for (auto& r : readers) EXPECT_EQ(r->Next(30s), "after");
}

// Every leaving web client asks for a release of this host's device locks:
// a thousand leaving at once, with fifty devices online, hold no more
// threads than the bound, and every device is asked.
TEST_F(PushEndpointTest, AThousandClientsLeavingWithFiftyDevicesOnlineStayWithinTheThreadBound) {
  constexpr int kBound = 24;
  constexpr int kClients = 1000;
  constexpr int kDevices = 50;
  testsupport::RaiseDescriptorLimit();
  maxWorkers_ = kBound;
  // Silent clients stay connected while the others connect.
  Start(R"({"pingperiod":60000000000,"readdeadline":120000000000})");
  std::vector<std::unique_ptr<devicesim::SimDevice>> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(std::make_unique<devicesim::SimDevice>(
        devicesim::SimDevice::Options{.ip = fmt::format("127.0.94.{}", i + 1)}));
    ASSERT_FALSE(devices.back()->Start());
    devices.back()->On("GET", "/api/v1/device/hw/lock",
                       devicesim::Answer::Envelope(0, "ok", R"({"locked":0,"ip":""})"));
    AddDevice(*devices.back());
  }
  std::vector<std::unique_ptr<WsClient>> clients;
  ASSERT_TRUE(testsupport::ConnectWebClients(port_, kClients, clients));

  const size_t otherThreads = testsupport::ProcessThreads() - vyx::WorkerPool::Shared().Threads();
  testsupport::ProcessWatch watch;
  clients.clear();  // all leave at once
  EXPECT_TRUE(WaitFor([&] { return Disconnects() == kClients; }, 60s));
  for (auto& d : devices) EXPECT_TRUE(d->WaitForRequest("GET", "/api/v1/device/hw/lock", 30s));
  watch.Stop();
  EXPECT_LE(watch.PeakThreads(), otherThreads + kBound + 2) << "threads before: " << watch.StartThreads();
}

}  // namespace
}  // namespace pylora
