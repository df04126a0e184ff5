// Device discovery started by the loader with the transport, the data
// center and a recording push endpoint, against simulated devices that
// announce themselves: online, rejections, liveness and offline.
#include "plugin/servicehandler/devicediscovery/device_discovery.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "common/request/device_http_client.h"
#include "common/request/device_leaving.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/project/project.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/devicesim/sim_device.h"
#include "support/process_watch.h"
#include "support/push_recorder.h"
#include "support/raw_device.h"
#include "support/recorder.h"
#include "support/capture_writer.h"
#include "support/datacenter_files.h"
#include "support/discovery_server.h"
#include "support/free_port.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/server_plugins.h"
#include "support/sim_devices.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"
#include "support/wait.h"

namespace pylora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using devicesim::Answer;
using devicesim::SimDevice;
using ::testing::HasSubstr;

constexpr const char* kAppId = "Launcher_0b7c5d6e-1f2a-4b3c-8d9e-0a1b2c3d4e5f";

using testsupport::WaitFor;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder({.discoveryPort = true});

class DiscoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::RegisterDiscoveryServerPlugins();
    testsupport::RegisterPushRecorder();
    testsupport::RegisterRecorder();
  }

  void SetUp() override {
    testsupport::UseDataCenterFolder(dir_);
    testsupport::ShortenChannelTimings();
    SetDiscoveryTimings(testsupport::LoopbackDiscoveryTimings(1000ms));
  }

  void TearDown() override {
    devices_.StopAll();
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    SetTransportTimings({});
    SetDiscoveryTimings({});
  }

  // With the real push endpoint (HTTP server and WebSocket library) when
  // realPush is set, else with a recorder in its place.
  void Start(bool realPush = false) {
    std::string config = testsupport::FrameworkObjects(dir_ / "exception", {.maxWorkers = maxWorkers_}) +
                         testsupport::ObjectTable("go.test.recorder", "reports");
    config += realPush ? testsupport::PushServerObjects("{}")
                       : testsupport::ObjectTable("go.test.pushrecorder", kPushEndpointObject);
    config += testsupport::ReportRoadObject("websocket") + testsupport::DiscoveryObject() + extraObjects_;
    vyx::testing::ResetObjects();
    // Every log line, kept in memory for the assertions.
    log_ = std::make_shared<testsupport::CaptureWriter>();
    loader_ = testsupport::NewLoader(log_);
    ASSERT_TRUE(loader_);
    ASSERT_FALSE(loader_->Start(config));
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    transport_ = std::dynamic_pointer_cast<Transporter>(vyx::FindObject(kTransporterObject));
    discovery_ = std::dynamic_pointer_cast<IDeviceDiscovery>(vyx::FindObject(kDeviceDiscoveryObject));
    pushes_ = std::dynamic_pointer_cast<testsupport::PushRecorder>(vyx::FindObject(kPushEndpointObject));
    reports_ = std::dynamic_pointer_cast<testsupport::Recorder>(vyx::FindObject("reports"));
    ASSERT_TRUE(dc_ && transport_ && discovery_ && reports_);
    auto events = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    ASSERT_FALSE(events->RegisterHandler(EventDeviceWebSocketMessage, "reports"));
    ASSERT_TRUE(realPush || pushes_);
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string(kAppId)).ok());
    ASSERT_TRUE(WaitLog(fmt::format("Successfully listening on 0.0.0.0:{}", Port())));
  }

  static uint16_t Port() { return gFolder->discoveryPort; }

  // A simulated device answering everything discovery reads; it pings often.
  SimDevice& AddDevice(std::chrono::milliseconds pingInterval = 200ms) {
    size_t n = devices_.size() + 1;
    devicesim::Identity id;
    id.sn = fmt::format("SN{:04}", n);
    id.mac = fmt::format("02:00:00:00:01:{:02x}", n);
    id.screenName = fmt::format("Screen-{}", n);
    return devices_.StartFindable({fmt::format("127.0.{}.{}", 60 + n / 200, 10 + n % 200)}, id, pingInterval);
  }

  // Whether a push says that the device went online (1) or offline (0).
  static bool IsChange(const std::string& push, const SimDevice& d, int status) {
    return push.find(R"("eventType":"DeviceOnlineChange")") != std::string::npos &&
           push.find(fmt::format(R"("eventData":{{"ip":"{}","apiPort":"{}")", d.Ip(), d.Port())) != std::string::npos &&
           push.find(fmt::format(R"("onlineStatus":{})", status)) != std::string::npos;
  }
  std::optional<std::string> WaitChange(const SimDevice& d, int status, std::chrono::milliseconds timeout = 10s) {
    return pushes_->WaitFor([&](const std::string& p) { return IsChange(p, d, status); }, timeout);
  }
  bool WaitOnline(const SimDevice& d) { return WaitChange(d, 1).has_value(); }
  size_t Pushes(const SimDevice& d) const {
    size_t n = 0;
    for (const std::string& p : pushes_->Pushes()) {
      n += p.find(fmt::format(R"("ip":"{}","apiPort":"{}")", d.Ip(), d.Port())) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  std::optional<model::Device> Stored(const SimDevice& d) const {
    vyx::Result<Value> v = dc_->GetData(DataCenterMemDataDeviceInfo, {d.Key()});
    if (!v.ok() || v.value().As<model::Device>() == nullptr) return std::nullopt;
    return *v.value().As<model::Device>();
  }
  static size_t RequestsTo(const SimDevice& d, std::string_view path) {
    size_t n = 0;
    for (const auto& r : d.Requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  // Runs an operation of the HTTP device routes with the body; gives the answer.
  std::string Call(vyx::Error (IDeviceDiscovery::*op)(web::Ctx&), std::string body) {
    web::Ctx ctx;
    ctx.SetBody(std::move(body));
    EXPECT_FALSE(((*discovery_).*op)(ctx));
    return ctx.ResponseBody();
  }
  std::string Add(const std::string& ip) {
    return Call(&IDeviceDiscovery::IPDetectAdd, fmt::format(R"({{"ip":"{}"}})", ip));
  }

  // A device whose API answers at port 8001, where detectors and manual
  // addresses look.
  SimDevice& AddDeviceAt8001(const std::string& ip) {
    devicesim::Identity id;
    id.name = "Ctl";
    id.customName = "ctl-" + ip;
    id.mac = "02:00:00:00:08:01";
    return devices_.StartFindable({ip, 8001}, id, 200ms);
  }

  size_t LogCount(const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<std::string> DetectorPushes(const std::string& ip) {
    std::vector<std::string> out;
    for (const std::string& p : pushes_->Pushes()) {
      if (p.find(R"("eventType":"ipDetectorChange")") != std::string::npos &&
          p.find(fmt::format(R"("ip":"{}")", ip)) != std::string::npos) {
        out.push_back(p);
      }
    }
    return out;
  }

  std::string Log() {
    vyx::SyncLogs();
    return log_->All();
  }
  bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
  }

  testsupport::TempDir dir_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<Transporter> transport_;
  std::shared_ptr<IDeviceDiscovery> discovery_;
  std::shared_ptr<testsupport::PushRecorder> pushes_;
  std::shared_ptr<testsupport::Recorder> reports_;  // the channels' frames (event 20003)
  testsupport::SimDevices devices_;
  int maxWorkers_ = 0;  // the worker pool's bound; 0: the default
  std::string extraObjects_;  // configured after discovery's object
};

TEST_F(DiscoveryTest, AnAnnouncedDeviceComesOnlineWithItsRecordChannelAndPush) {
  Start();
  SimDevice& device = AddDevice();
  ASSERT_FALSE(device.Announce(Port()));
  ASSERT_TRUE(WaitOnline(device));

  std::optional<model::Device> d = Stored(device);
  ASSERT_TRUE(d);
  const devicesim::Identity& id = device.DeviceIdentity();
  EXPECT_EQ(d->IP, device.Ip());
  EXPECT_EQ(d->APIPort, std::to_string(device.Port()));
  EXPECT_EQ(d->HTTPSPort, "");
  EXPECT_EQ(d->Mac, id.mac);
  EXPECT_EQ(d->AuthType, 0);
  EXPECT_EQ(d->OnlineStatus, model::Online);
  EXPECT_EQ(d->SN, id.sn);
  EXPECT_EQ(d->ModelID, id.modelID);
  EXPECT_EQ(d->DeviceKey, device.Key());
  EXPECT_EQ(d->ProtocolVersion, "V1.1");
  EXPECT_EQ(d->CapabilityVersion, "V3.0");
  EXPECT_EQ(d->HwVersion, id.hwVersion);
  EXPECT_EQ(d->DeviceGroupInfo.UUID, id.screenUUID);
  EXPECT_EQ(d->DeviceGroupInfo.GroupName, id.screenName);
  EXPECT_FALSE(d->DeviceGroupInfo.IsDeviceGroup);
  EXPECT_GT(d->LastUpdate, 0);

  // The push carries the record as web clients read it, about no device.
  std::vector<std::string> pushes = pushes_->Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0], fmt::format(R"({{"deviceKey":"","data":{{"eventSender":"device","eventType":"DeviceOnlineChange",)"
                                   R"("eventData":{{"ip":"{}","apiPort":"{}","httpsPort":"","mac":"{}","authType":0,)"
                                   R"("onlineStatus":1,"sn":"{}","modelID":{},"workMode":0}}}}}})",
                                   device.Ip(), device.Port(), id.mac, id.sn, id.modelID));

  EXPECT_TRUE(transport_->IsConnect(device.Key()));
  ASSERT_TRUE(device.WaitFrames(1, 5s));
  EXPECT_EQ(device.Frames().front(), kAppId);
  vyx::Result<Value> local = dc_->GetData(DataCenterMemDataLocalAddr, {device.Key()});
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(*local.value().As<std::string>(), "127.0.0.1");
  // The probes, each once.
  for (const char* path : {"/api/v1/device/discovery", "/api/v1/device/hw", "/api/protocol/version",
                           "/api/capability/version", "/api/v1/device/screen"}) {
    EXPECT_EQ(RequestsTo(device, path), 1u) << path;
  }
  EXPECT_EQ(device.WaitForRequest("GET", "/api/v1/device/discovery", 1s)->target,
            "/api/v1/device/discovery?vendorName=tirv");
  EXPECT_EQ(device.WaitForRequest("GET", "/api/v1/device/screen", 1s)->Header("Application-Id"), kAppId);
}

// The project index reads a device when its record enters the table: the
// device is pushed online only once its entry is filed, and while the index
// waits for the device's answer no worker waits with it.
TEST_F(DiscoveryTest, ADeviceIsPushedOnlineOnlyOnceTheProjectIndexHasReadIt) {
  RegisterProjectPlugin();
  extraObjects_ = testsupport::ObjectTable(kProjectComponentId, kProjectObject);
  Start();
  auto project = std::dynamic_pointer_cast<IProject>(vyx::FindObject(kProjectObject));
  ASSERT_TRUE(project);
  SimDevice& device = AddDevice();
  Answer held = Answer::Envelope(0, "ok", R"({"projectName":"p","projectOrdinal":1,"projectID":"P1"})");
  held.hold = true;
  device.On("GET", "/api/v1/device/project/info", held);
  device.On("GET", "/api/v1/screen",
            Answer::Envelope(0, "ok", R"({"screens":[{"screenID":"S1","screenGroupID":"G1"}],"screenGroups":[]})"));
  ASSERT_FALSE(device.Announce(Port()));

  ASSERT_TRUE(device.WaitHeld(1, 10s));
  vyx::WorkerPool& pool = vyx::WorkerPool::For(vyx::Purpose::DeviceEvents);
  EXPECT_TRUE(WaitFor([&] { return pool.BusyThreads() == 0; }, 10s)) << "busy workers: " << pool.BusyThreads();
  EXPECT_TRUE(Stored(device));
  EXPECT_EQ(Pushes(device), 0u);
  EXPECT_FALSE(project->GetDeviceInfoFromMap(device.Key()));

  device.ReleaseHeld();
  ASSERT_TRUE(WaitOnline(device));
  std::optional<model::DeviceInfo> entry = project->GetDeviceInfoFromMap(device.Key());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ProjectID, "P1");
  EXPECT_EQ(entry->DeviceSN, device.DeviceIdentity().sn);
  EXPECT_EQ(project->GetDeviceListInScreen("S1"), std::vector<std::string>{device.Key()});
}

// Devices in the table whose services still read them hold no bring-online
// slot: others come online meanwhile, and the slow ones are announced once
// read, each brought online once.
TEST_F(DiscoveryTest, DevicesWhoseProjectReadsStallKeepNoOtherDeviceWaiting) {
  DiscoveryTimings timings = testsupport::LoopbackDiscoveryTimings(1000ms);
  timings.bringOnlines = 2;
  SetDiscoveryTimings(timings);
  RegisterProjectPlugin();
  extraObjects_ = testsupport::ObjectTable(kProjectComponentId, kProjectObject);
  Start();
  Answer held = Answer::Envelope(0, "ok", R"({"projectName":"p","projectOrdinal":1,"projectID":"P1"})");
  held.hold = true;
  std::vector<SimDevice*> stalled;
  for (int i = 0; i < 2; ++i) {
    SimDevice& device = AddDevice();
    device.On("GET", "/api/v1/device/project/info", held);
    ASSERT_FALSE(device.Announce(Port()));
    stalled.push_back(&device);
  }
  for (SimDevice* device : stalled) {
    ASSERT_TRUE(device->WaitHeld(1, 10s));
    EXPECT_TRUE(Stored(*device));
    // Announced again while it is read: still one bring-online.
    ASSERT_FALSE(device->Announce(Port()));
  }
  // The project reads' time-out is far longer than these waits.
  SimDevice& other = AddDevice();
  ASSERT_FALSE(other.Announce(Port()));
  EXPECT_TRUE(WaitFor([&] { return Stored(other).has_value(); }, 10s));
  EXPECT_TRUE(WaitOnline(other));
  for (SimDevice* device : stalled) EXPECT_EQ(Pushes(*device), 0u);

  for (SimDevice* device : stalled) device->ReleaseHeld();
  for (SimDevice* device : stalled) {
    ASSERT_TRUE(WaitOnline(*device));
    EXPECT_EQ(RequestsTo(*device, "/api/v1/device/discovery"), 1u);
    EXPECT_EQ(Pushes(*device), 1u);
  }
}

TEST_F(DiscoveryTest, AMulticastAnnouncementOnLoopbackBringsADeviceOnline) {
  Start();
  SimDevice& device = AddDevice();
  ASSERT_FALSE(device.AnnounceMulticast(Port()));
  ASSERT_TRUE(WaitOnline(device));
  EXPECT_THAT(Log(), HasSubstr("Will join group on interface: lo"));
}

TEST_F(DiscoveryTest, AnnouncementsOfAnOnlineDeviceChangeNothing) {
  Start();
  SimDevice& device = AddDevice();
  ASSERT_FALSE(device.Announce(Port()));
  ASSERT_TRUE(WaitOnline(device));
  size_t requests = device.Requests().size();
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(device.Announce(Port()));
  // A second device's whole bring-online outlasts the online check of the first.
  SimDevice& later = AddDevice();
  ASSERT_FALSE(later.Announce(Port()));
  ASSERT_TRUE(WaitOnline(later));
  EXPECT_EQ(device.Requests().size(), requests);
  EXPECT_EQ(Pushes(device), 1u);
  EXPECT_EQ(device.ChannelsOpened(), 1);
}

TEST_F(DiscoveryTest, TwoAnnouncementsAtOnceStartOneBringOnline) {
  Start();
  SimDevice& device = AddDevice();
  device.On("GET", "/api/v1/device/discovery", Answer::Held());
  ASSERT_FALSE(device.Announce(Port()));
  ASSERT_TRUE(device.WaitHeld(1, 5s));
  ASSERT_FALSE(device.Announce(Port()));
  ASSERT_TRUE(WaitLog(fmt::format(R"(is discovering)")));
  device.On("GET", "/api/v1/device/discovery", Answer::Envelope(0, "ok", "true"));
  device.ReleaseHeld();
  ASSERT_TRUE(WaitOnline(device));
  EXPECT_EQ(RequestsTo(device, "/api/v1/device/discovery"), 1u);
  EXPECT_EQ(RequestsTo(device, "/api/v1/device/hw"), 1u);
}

TEST_F(DiscoveryTest, TheVendorCheckKeepsOutOnlyAnExplicitFalseOrNull) {
  struct Case {
    const char* name;
    Answer vendor;
    bool online;
  };
  const Case cases[] = {
      {"false", Answer::Envelope(0, "ok", "false"), false},
      {"null", Answer::Envelope(0, "ok", "null"), false},
      {"missing data", Answer::Json(R"({"code":0})"), false},
      {"true", Answer::Envelope(0, "ok", "true"), true},
      {"404", Answer::Text("404 page not found", 404), true},
      {"false with status 500", Answer::Envelope(0, "ok", "false", 500), true},
      {"not an envelope", Answer::Text("<html>"), true},
      {"a number", Answer::Envelope(0, "ok", "1"), true},
      {"no answer in time", Answer::Slow(5000ms), true},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDevice& device = AddDevice();
    device.On("GET", "/api/v1/device/discovery", c.vendor);
    ASSERT_FALSE(device.Announce(Port()));
    if (c.online) {
      EXPECT_TRUE(WaitOnline(device));
      continue;
    }
    ASSERT_TRUE(device.WaitForRequest("GET", "/api/v1/device/discovery", 5s));
    SimDevice& sentinel = AddDevice();
    ASSERT_FALSE(sentinel.Announce(Port()));
    ASSERT_TRUE(WaitOnline(sentinel));
    EXPECT_EQ(RequestsTo(device, "/api/v1/device/hw"), 0u);
    EXPECT_EQ(Pushes(device), 0u);
    EXPECT_EQ(device.ChannelsOpened(), 0);
  }
}

TEST_F(DiscoveryTest, OlderDevicesAndMissingScreensStillComeOnline) {
  Start();
  SimDevice& older = AddDevice();
  older.On("GET", "/api/protocol/version", Answer::Text("404 page not found", 404));
  older.On("GET", "/api/capability/version", Answer::Text("404 page not found", 404));
  SimDevice& noScreen = AddDevice();
  noScreen.On("GET", "/api/v1/device/screen", Answer::Envelope(5, "busy"));
  ASSERT_FALSE(older.Announce(Port()));
  ASSERT_FALSE(noScreen.Announce(Port()));
  ASSERT_TRUE(WaitOnline(older));
  ASSERT_TRUE(WaitOnline(noScreen));
  EXPECT_EQ(Stored(older)->ProtocolVersion, "V1.0");
  EXPECT_EQ(Stored(older)->CapabilityVersion, "V1.0");
  EXPECT_EQ(Stored(noScreen)->DeviceGroupInfo, tandrel::report::DeviceGroupInfoChangeMsg{});
  EXPECT_THAT(Log(), HasSubstr("deviceToOnline call getTandrelDeviceInfo err,err ="));
}

TEST_F(DiscoveryTest, FailedProbesKeepADeviceOutUntilItsNextAnnouncement) {
  Start();
  SimDevice& badVersion = AddDevice();
  badVersion.On("GET", "/api/protocol/version", Answer::Text("oops", 500));
  SimDevice& badHw = AddDevice();
  badHw.On("GET", "/api/v1/device/hw", Answer::Text("<html>not found</html>", 404));
  SimDevice& silentHw = AddDevice();
  silentHw.On("GET", "/api/v1/device/hw", Answer::Held());

  ASSERT_FALSE(badVersion.Announce(Port()));
  ASSERT_FALSE(badHw.Announce(Port()));
  ASSERT_FALSE(silentHw.Announce(Port()));
  ASSERT_TRUE(WaitLog(fmt::format("invalid device info :{}", badVersion.Key())));
  ASSERT_TRUE(WaitLog(fmt::format("getDeviceInfo httpResponseData Unmarshal error , ip :{}, poer :{}", badHw.Ip(),
                                  badHw.Port())));
  // A device that never answers holds its key only for the probe's time.
  ASSERT_TRUE(WaitLog(fmt::format("getDeviceInfo error , ip :{}, port :{}，", silentHw.Ip(), silentHw.Port())));
  // The version probe came after the channel: it stays open until replaced.
  EXPECT_EQ(badVersion.ChannelsOpened(), 1);
  EXPECT_TRUE(badVersion.ChannelOpen());
  for (const SimDevice* d : {&badVersion, &badHw, &silentHw}) {
    EXPECT_FALSE(Stored(*d));
    EXPECT_EQ(Pushes(*d), 0u);
  }

  // The next announcements go through once the devices answer.
  badVersion.ServeDiscovery(badVersion.DeviceIdentity());
  silentHw.ServeDiscovery(silentHw.DeviceIdentity());
  silentHw.ReleaseHeld();
  ASSERT_FALSE(badVersion.Announce(Port()));
  ASSERT_FALSE(silentHw.Announce(Port()));
  ASSERT_TRUE(WaitOnline(badVersion));
  ASSERT_TRUE(WaitOnline(silentHw));
  EXPECT_EQ(badVersion.ChannelsOpened(), 2);
  EXPECT_EQ(RequestsTo(silentHw, "/api/v1/device/hw"), 2u);
}

TEST_F(DiscoveryTest, MalformedOrDangerousAnnouncementsAreRefusedWithALogLine) {
  Start();
  SimDevice& device = AddDevice();
  struct Case {
    std::string datagram;
    std::string log;
  };
  const Case cases[] = {
      {R"({"data":[]})", "empty udp data, data: "},
      {R"({"data":[{"apiPort":8001,"mac":"m","authType":0}]})", "invalid apiPort data, data: "},
      {R"({"data":[{"apiPort":"8001","mac":"m","authType":0}],"n":1})", "json Unmarshal failed, err: "},
      {R"({"data":[{"apiPort":"80@10.9.9.9","mac":"m","authType":0}]})",
       "announcement refused, ip: " + device.Ip() + ", apiPort: 80@10.9.9.9"},
      {R"({"data":[{"apiPort":"0","mac":"m","authType":0}]})", "announcement refused, ip: " + device.Ip() + ", apiPort: 0"},
      {R"({"data":[{"apiPort":"65536","mac":"m","authType":0}]})",
       "announcement refused, ip: " + device.Ip() + ", apiPort: 65536"},
      {R"({"data":[{"apiPort":"8001","mac":"m","authType":0,"https":"443/x"}]})", "https: 443/x, err: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    ASSERT_FALSE(device.SendDatagram(c.datagram, "127.0.0.1", Port()));
    EXPECT_TRUE(WaitLog(c.log));
  }
  EXPECT_THAT(Log(), HasSubstr(R"(buf is {"data":[]})"));
  EXPECT_TRUE(device.Requests().empty());
}

TEST_F(DiscoveryTest, ADeviceThatClosesItsChannelGoesOfflineAndItsRequestsEnd) {
  Start();
  SimDevice& device = AddDevice();
  ASSERT_FALSE(device.Announce(Port()));
  ASSERT_TRUE(WaitOnline(device));
  std::optional<model::Device> before = Stored(device);
  ASSERT_TRUE(before);

  device.On("GET", "/api/v1/slow", Answer::Held());
  auto inFlight = std::async(std::launch::async, [&] {
    return SharedDeviceHttpClient().Send("GET", "http://" + device.Key() + "/api/v1/slow", {}, std::nullopt, 60s);
  });
  ASSERT_TRUE(device.WaitHeld(1, 5s));

  device.CloseChannel(1000);
  std::optional<std::string> push = WaitChange(device, 0);
  ASSERT_TRUE(push);
  EXPECT_FALSE(Stored(device));
  EXPECT_FALSE(transport_->IsConnect(device.Key()));
  ASSERT_EQ(inFlight.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(inFlight.get().error().Is(ErrDeviceCancelled));
  EXPECT_THAT(Log(), HasSubstr(fmt::format("websocket Ping failed , device {} is about to go offline", device.Key())));
  EXPECT_THAT(Log(), HasSubstr(fmt::format("device offline ==> {}", device.Key())));

  // The offline push carries the record with status 0.
  EXPECT_THAT(*push, HasSubstr(fmt::format(R"("sn":"{}")", before->SN)));

  // It comes back with its next announcement.
  ASSERT_FALSE(device.Announce(Port()));
  EXPECT_TRUE(WaitFor([&] { return Pushes(device) == 3; }));
  EXPECT_TRUE(Stored(device));
}

TEST_F(DiscoveryTest, ADeviceThatStopsPingingGoesOffline) {
  Start();
  SimDevice& device = AddDevice(200ms);
  ASSERT_FALSE(device.Announce(Port()));
  ASSERT_TRUE(WaitOnline(device));
  // Pinging devices pass several checks.
  ASSERT_TRUE(WaitFor([&] { return Log().find("PING test: true") != std::string::npos; }));
  device.SetPingInterval(0ms);
  ASSERT_TRUE(WaitChange(device, 0));
  EXPECT_FALSE(Stored(device));
  EXPECT_TRUE(device.WaitChannelClosed(5s));
}

// Exchanges with a leaving device are ended only once it is out of the
// table: one that checks the table after setting its watch cannot miss both.
TEST_F(DiscoveryTest, ALeavingDevicesWatchesEndOnlyOnceItIsOutOfTheTable) {
  Start();
  SimDevice& device = AddDevice(200ms);
  ASSERT_FALSE(device.Announce(Port()));
  ASSERT_TRUE(WaitOnline(device));
  std::promise<bool> inTable;
  std::shared_ptr<void> watch = WatchDeviceLeaving(device.Key(), [&] {
    inTable.set_value(dc_->GetData(DataCenterMemDataDeviceInfo, {device.Key()}).ok());
  });
  device.SetPingInterval(0ms);
  std::future<bool> told = inTable.get_future();
  ASSERT_EQ(told.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(told.get());
  EXPECT_TRUE(WaitChange(device, 0));
}

TEST_F(DiscoveryTest, AfterCloseUdpTheListenerIsGoneForGood) {
  Start();
  EXPECT_FALSE(testsupport::PortFree(SOCK_DGRAM, Port()));
  EXPECT_FALSE(discovery_->CloseUdp());
  EXPECT_TRUE(WaitFor([&] { return testsupport::PortFree(SOCK_DGRAM, Port()); }));
  EXPECT_FALSE(discovery_->CloseUdp());  // once more: nothing to do
  EXPECT_THAT(Log(), HasSubstr("offListen: "));
}

TEST_F(DiscoveryTest, WebClientsSeeADeviceComeOnline) {
  Start(/*realPush=*/true);
  std::unique_ptr<webtest::WsClient> client = webtest::WsClient::Connect(gFolder->httpPort, kPushRoute);
  ASSERT_TRUE(client);
  SimDevice& device = AddDevice();
  ASSERT_FALSE(device.Announce(Port()));
  std::optional<std::string> push;
  ASSERT_TRUE(WaitFor([&] {
    std::optional<std::string> m = client->Read(1s);
    if (m && m->find("DeviceOnlineChange") != std::string::npos) push = m;
    return push.has_value();
  }));
  EXPECT_THAT(*push, HasSubstr(fmt::format(R"("ip":"{}","apiPort":"{}")", device.Ip(), device.Port())));
  EXPECT_THAT(*push, HasSubstr(R"("deviceKey":"","data":{"eventSender":"device")"));
}

TEST_F(DiscoveryTest, IPDetectorsAnswerTheirFirstProbeAndAreKeptOncePerAddress) {
  Start();
  AddDeviceAt8001("127.0.70.1");
  EXPECT_EQ(Add("127.0.70.1"), R"({"code":0,"data":{"ip":"127.0.70.1","detectStatus":1,"controllerName":)"
                               R"("ctl-127.0.70.1","controllerType":"Ctl","flag":true},"message":"Success"})");
  EXPECT_EQ(Add("127.0.70.1"), R"({"code":1,"data":null,"message":"ipDetectAdd ipDetectKey is duplicated"})");
  EXPECT_EQ(Call(&IDeviceDiscovery::IPDetectModify, R"({"oldIp":"127.0.70.9","newIp":"127.0.70.1"})"),
            R"({"code":1,"data":null,"message":"ipDetectAdd IPDetectModify is duplicated"})");
  // From an unknown address: the new detector is simply added.
  EXPECT_EQ(Call(&IDeviceDiscovery::IPDetectModify, R"({"oldIp":"127.0.70.8","newIp":"127.0.70.2"})"),
            R"({"code":0,"data":{"ip":"127.0.70.2","detectStatus":0,"controllerName":"","controllerType":"",)"
            R"("flag":false},"message":"Success"})");
  EXPECT_EQ(Call(&IDeviceDiscovery::IPDetectDelete, R"({"ip":"127.0.70.5"})"),
            R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_EQ(Call(&IDeviceDiscovery::IPDetectDelete, R"({"ip":"127.0.70.2"})"),
            R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_THAT(Add("127.0.70.2"), HasSubstr(R"("code":0)"));
  // Modify moves the detector: the old address is free again.
  EXPECT_THAT(Call(&IDeviceDiscovery::IPDetectModify, R"({"oldIp":"127.0.70.2","newIp":"127.0.70.3"})"),
              HasSubstr(R"("code":0)"));
  EXPECT_THAT(Add("127.0.70.2"), HasSubstr(R"("code":0)"));

  EXPECT_THAT(Call(&IDeviceDiscovery::IPDetectAdd, "not json"),
              HasSubstr(R"("code":3,"data":null,"message":"ipDetectAdd request parse body failed)"));
  EXPECT_THAT(Call(&IDeviceDiscovery::IPDetectModify, "{"),
              HasSubstr(R"("code":3,"data":null,"message":"IPDetectModify request parse body failed)"));
  EXPECT_THAT(Call(&IDeviceDiscovery::IPDetectDelete, ""),
              HasSubstr(R"("code":3,"data":null,"message":"IPDetectDelete request parse body failed)"));
  EXPECT_THAT(Log(), HasSubstr("ipDetectAdd ipDetectKey is duplicated"));
}

TEST_F(DiscoveryTest, OnlyIPv4AddressesAreWatched) {
  Start();
  for (const char* ip : {"10.0.0.300", "abc", "127.0.70.1:80", "", "127.0.70.1/24", "http://127.0.70.1"}) {
    SCOPED_TRACE(ip);
    std::string first = Add(ip);
    EXPECT_THAT(first, HasSubstr(R"("code":1,"data":null,"message":"ipDetectAdd invalid ip)"));
    EXPECT_EQ(Add(ip), first);  // refused again, never stored
    EXPECT_THAT(Call(&IDeviceDiscovery::IPDetectModify, fmt::format(R"({{"oldIp":"127.0.70.1","newIp":"{}"}})", ip)),
                HasSubstr(R"("code":1,"data":null,"message":"IPDetectModify invalid ip)"));
  }
  EXPECT_TRUE(DetectorPushes("abc").empty());
}

TEST_F(DiscoveryTest, DetectorChangesArePushedOncePerTransition) {
  Start();
  SimDevice& device = AddDeviceAt8001("127.0.71.1");
  EXPECT_THAT(Add("127.0.71.1"), HasSubstr(R"("detectStatus":1)"));
  EXPECT_THAT(Add("127.0.71.2"), HasSubstr(R"("detectStatus":0)"));  // nothing answers there

  device.Stop();
  ASSERT_TRUE(WaitFor([&] { return DetectorPushes("127.0.71.1").size() == 1; }));
  EXPECT_THAT(DetectorPushes("127.0.71.1")[0],
              HasSubstr(R"({"deviceKey":"","data":{"eventSender":"device","eventType":"ipDetectorChange","eventData":)"
                        R"({"ip":"127.0.71.1","detectStatus":2,"controllerName":"ctl-127.0.71.1","controllerType":"Ctl",)"
                        R"("flag":true}}})"));
  // Lost stays lost without further pushes; never found is never pushed.
  size_t rounds = LogCount("ipDetect  ipDetectInfo ip is 127.0.71.1");
  ASSERT_TRUE(WaitFor([&] { return LogCount("ipDetect  ipDetectInfo ip is 127.0.71.1") >= rounds + 3; }));
  EXPECT_EQ(DetectorPushes("127.0.71.1").size(), 1u);
  EXPECT_TRUE(DetectorPushes("127.0.71.2").empty());
  EXPECT_THAT(Log(), HasSubstr("ipDetectInfoUpdate err！！！,ip is 127.0.71.1"));

  ASSERT_FALSE(device.Start());  // the same address and port again
  ASSERT_TRUE(WaitFor([&] { return DetectorPushes("127.0.71.1").size() == 2; }));
  EXPECT_THAT(DetectorPushes("127.0.71.1")[1], HasSubstr(R"("detectStatus":1)"));
}

TEST_F(DiscoveryTest, ManuallyListedDevicesComeOnlineAndTheListIsKept) {
  Start();
  SimDevice& device = AddDeviceAt8001("127.0.72.1");
  EXPECT_THAT(Add("127.0.72.9"), HasSubstr(R"("code":0)"));
  EXPECT_EQ(Call(&IDeviceDiscovery::IPManualDiscovery, R"({"ipList":["127.0.72.1"]})"),
            R"({"code":0,"data":null,"message":"Success"})");
  const fs::path file = dir_.Path() / "UserConfig" / "manualDiscoveryIP.json";
  EXPECT_EQ(testsupport::ReadText(file), R"({"8001127.0.72.1":"127.0.72.1"})");

  ASSERT_TRUE(WaitOnline(device));
  std::optional<model::Device> d = Stored(device);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->DeviceKey, "127.0.72.1:8001");
  EXPECT_EQ(d->APIPort, "8001");
  EXPECT_EQ(d->HTTPSPort, "");
  EXPECT_EQ(d->AuthType, 0);
  // Every detector went with the new list.
  EXPECT_TRUE(WaitFor([&] { return Add("127.0.72.9").find(R"("code":0)") != std::string::npos; }));

  // An online device is not probed again.
  size_t probes = RequestsTo(device, "/api/v1/device/hw");
  size_t checks = LogCount("PING test: true");
  ASSERT_TRUE(WaitFor([&] { return LogCount("PING test: true") >= checks + 2; }));
  EXPECT_EQ(RequestsTo(device, "/api/v1/device/hw"), probes);

  // The list only grows, and only by addresses.
  EXPECT_EQ(Call(&IDeviceDiscovery::IPManualDiscovery, R"({"ipList":["127.0.72.1"]})"),
            R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_THAT(Call(&IDeviceDiscovery::IPManualDiscovery, R"({"ipList":["127.0.72.2","10.1.1.1.1"]})"),
              HasSubstr(R"("code":1,"data":null,"message":"IPManualDiscovery invalid ip)"));
  EXPECT_THAT(Call(&IDeviceDiscovery::IPManualDiscovery, R"({"ipList":"127.0.72.2"})"),
              HasSubstr(R"("code":3,"data":null,"message":"IPManualDiscovery request parse body failed)"));
  EXPECT_EQ(testsupport::ReadText(file), R"({"8001127.0.72.1":"127.0.72.1"})");
}

TEST_F(DiscoveryTest, AfterCloseUdpManuallyListedDevicesStillComeOnline) {
  Start();
  ASSERT_FALSE(discovery_->CloseUdp());
  SimDevice& device = AddDeviceAt8001("127.0.73.1");
  EXPECT_EQ(Call(&IDeviceDiscovery::IPManualDiscovery, R"({"ipList":["127.0.73.1"]})"),
            R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_TRUE(WaitOnline(device));
}

TEST_F(DiscoveryTest, ADeviceWhoseReportsAreNoLongerHandledGoesOffline) {
  Start();
  SimDevice& device = AddDevice(200ms);  // it keeps pinging throughout
  ASSERT_FALSE(device.Announce(Port()));
  ASSERT_TRUE(WaitOnline(device));
  // The handler of its reports stalls on the first one.
  reports_->BlockEvents(true, EventDeviceWebSocketMessage);
  ASSERT_FALSE(device.SendFrame(R"({"eventType":"stuck"})"));
  ASSERT_TRUE(reports_->WaitEvents(EventDeviceWebSocketMessage, 1, 5s));
  ASSERT_TRUE(WaitChange(device, 0));
  EXPECT_FALSE(Stored(device));
  EXPECT_TRUE(device.WaitChannelClosed(5s));
  reports_->BlockEvents(false);
  // Handled again, it comes back with its next announcement.
  ASSERT_FALSE(device.Announce(Port()));
  EXPECT_TRUE(WaitFor([&] { return Pushes(device) == 3; }));
}

// One address announcing ten thousand ports, each of which accepts the
// connection and never answers: the server's threads stay within its bound,
// and a device elsewhere still comes online meanwhile.
TEST_F(DiscoveryTest, AFloodOfAnnouncementsFromOneAddressStaysWithinTheThreadBound) {
  constexpr int kBound = 24;
  constexpr int kAnnouncements = 10000;
  maxWorkers_ = kBound;
  Start();
  testsupport::RaiseDescriptorLimit();
  testsupport::Tarpit tarpit("127.0.91.1", kAnnouncements);
  ASSERT_EQ(tarpit.Ports().size(), static_cast<size_t>(kAnnouncements));
  SimDevice& elsewhere = AddDevice();
  const size_t otherThreads = testsupport::ProcessThreads() - vyx::WorkerPool::AllThreads();
  testsupport::ProcessWatch watch;
  for (int i = 0; i < kAnnouncements; ++i) {
    const uint16_t port = tarpit.Ports()[static_cast<size_t>(i)];
    ASSERT_FALSE(devicesim::SendUdp(
        "127.0.91.1", fmt::format(R"({{"data":[{{"apiPort":"{}","mac":"02:00:00:00:91:01","authType":0}}]}})", port),
        "127.0.0.1", Port(), false));
  }
  // Announced as devices do, again and again: the flood may have filled the socket's buffer.
  EXPECT_TRUE(WaitFor(
      [&] {
        (void)elsewhere.Announce(Port());
        return WaitChange(elsewhere, 1, 200ms).has_value();
      },
      60s));
  // The one bring-online of the address gives up on its silent device.
  EXPECT_TRUE(WaitLog("getDeviceInfo error , ip :127.0.91.1", 20s));
  watch.Stop();
  EXPECT_GE(tarpit.Accepted(), 1u);
  EXPECT_LE(watch.PeakThreads(), otherThreads + kBound + 2) << "threads before: " << watch.StartThreads();
  EXPECT_THAT(Log(), HasSubstr("is discovering"));
}

// A device whose vendor check answers a gigabyte: the answer is read no
// further than the probes' cap, and the device is let through as on any
// other failure of the check.
TEST_F(DiscoveryTest, AGigabyteProbeAnswerCostsLittleMemory) {
  constexpr uint64_t kGigabyte = uint64_t{1} << 30;
  struct Case {
    const char* name;
    std::string head;
    bool chunked;
  };
  const Case cases[] = {
      {"a gigabyte announced", fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kGigabyte), false},
      {"chunks without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"ended by closing only", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
  };
  // The answer's 1 MiB cap, its buffer's growth steps kept apart by the
  // sanitizers (freed blocks wait in quarantine, the thread sanitizer adds
  // its shadow: 4.4 and 5.8 MiB were seen on a busy machine) and the other
  // threads' memory meanwhile; a gigabyte held would still be far past it.
  constexpr uint64_t kRssBound = uint64_t{16} << 20;
  Start();
  // What the sending costs this process is made before the watch.
  const std::string zeros(64 * 1024, '0');
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", zeros.size(), zeros);
  // A first device with a fair answer: the threads and buffers that any
  // bring-online uses are there before the watched ones.
  {
    testsupport::RawHttpDevice fair("127.0.92.10", [&](int fd, const std::string&) {
      (void)testsupport::SendAll(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                                 zeros.size(), zeros));
      return false;
    });
    ASSERT_FALSE(devicesim::SendUdp(
        fair.Ip(), fmt::format(R"({{"data":[{{"apiPort":"{}","mac":"02:00:00:00:92:10","authType":0}}]}})", fair.Port()),
        "127.0.0.1", Port(), false));
    ASSERT_TRUE(fair.WaitHeads(2, 30s));
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RawHttpDevice device(fmt::format("127.0.92.{}", ++n), [&](int fd, const std::string& head) {
      if (head.find("/api/v1/device/discovery") == std::string::npos) {
        (void)testsupport::SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
      }
      if (!testsupport::SendAll(fd, c.head)) return false;
      const std::string& piece = c.chunked ? chunk : zeros;
      for (uint64_t sent = 0; sent < kGigabyte; sent += zeros.size()) {
        if (!testsupport::SendAll(fd, piece)) break;  // the server let go
      }
      return false;
    });
    ASSERT_TRUE(device.Listening());
    testsupport::ProcessWatch watch;
    ASSERT_FALSE(devicesim::SendUdp(
        device.Ip(),
        fmt::format(R"({{"data":[{{"apiPort":"{}","mac":"02:00:00:00:92:0{}","authType":0}}]}})", device.Port(), n),
        "127.0.0.1", Port(), false));
    // The hardware probe comes once the vendor check is over.
    ASSERT_TRUE(device.WaitHeads(2, 30s));
    watch.Stop();
    EXPECT_LT(watch.PeakRss() - watch.StartRss(), kRssBound);
    EXPECT_TRUE(WaitLog(fmt::format("getDeviceDiscoveryInfo error , ip :{}, port :{}", device.Ip(), device.Port())));
  }
  EXPECT_THAT(Log(), HasSubstr("the answer's body is larger than the 1 MiB allowed for it"));
}

}  // namespace
}  // namespace pylora
