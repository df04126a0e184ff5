// The device handler's direct routes behind the real HTTP server, started by
// the loader with device discovery, the device channels, the web clients'
// push endpoint and simulated devices: IP detectors, manual discovery,
// close-udp, the push test and the profiling listener.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/device/device_handler.h"
#include "plugin/protocolhandler/http/device/profiling.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/devicediscovery/device_discovery.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/capture_writer.h"
#include "support/datacenter_files.h"
#include "support/devicesim/sim_device.h"
#include "support/discovery_server.h"
#include "support/free_port.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/server_plugins.h"
#include "support/sim_devices.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"
#include "support/wait.h"
#include "support/web_clients.h"

namespace pylora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using devicesim::SimDevice;
using ::testing::HasSubstr;
using webtest::WsClient;

constexpr const char* kSuccessNull = R"({"code":0,"data":null,"message":"Success"})";
constexpr const char* kSuccessEmpty = R"({"code":0,"data":"","message":"Success"})";
constexpr const char* kLocalOnly = R"({"code":3,"data":null,"message":"push test is served to local clients only"})";
constexpr const char* kPushTest = "/api/pylora/device/zqk/websocket/test";
constexpr const char* kProfiling = "/api/pylora/device/profiling";

using testsupport::WaitFor;

std::string Gzip(std::string_view in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// This machine's own IPv4 address on an interface other than loopback, if
// it has one. Requests to it never leave the machine.
std::optional<std::string> OwnNonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// One JSON POST from `ip` to `ip`:`port`; the answer's body, or nullopt.
std::optional<std::string> PostFrom(const std::string& ip, uint16_t port, const std::string& path,
                                    const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  std::optional<std::string> out;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string request = fmt::format(
          "POST {} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
          "Connection: close\r\n\r\n{}",
          path, ip, port, body.size(), body);
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
        if (size_t at = answer.find("\r\n\r\n"); at != std::string::npos) out = answer.substr(at + 4);
      }
    }
  }
  ::close(fd);
  return out;
}

// Local addresses (hex, as the kernel lists them) of the TCP sockets that
// listen on `port`.
std::vector<std::string> ListenersOn(uint16_t port) {
  std::vector<std::string> out;
  const std::string suffix = fmt::format(":{:04X}", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > suffix.size() && local.ends_with(suffix)) {
        out.push_back(local.substr(0, local.size() - suffix.size()));
      }
    }
  }
  return out;
}

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder({.discoveryPort = true, .profilingPort = true});

struct StartOptions {
  std::string deviceParm;        // the device handler's parameter
  bool websocketLibrary = true;  // without it every broadcast fails
  bool discovery = true;
};

class DeviceRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::RegisterDiscoveryServerPlugins();
    httphandler::RegisterDeviceHandlerPlugin();
  }

  void SetUp() override {
    testsupport::UseDataCenterFolder(dir_);
    testsupport::ShortenChannelTimings();
    DiscoveryTimings d = testsupport::LoopbackDiscoveryTimings(1000ms);
    d.manualPeriod = 100ms;
    SetDiscoveryTimings(d);
  }

  void TearDown() override {
    Stop();
    SetTransportTimings({});
    SetDiscoveryTimings({});
  }

  void Stop() {
    clients_.clear();
    devices_.StopAll();
    if (loader_) (void)loader_->Stop();
    loader_.reset();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
  }

  void Start(const StartOptions& setup = {}) {
    std::string config = testsupport::FrameworkObjects(dir_ / "exception");
    if (setup.websocketLibrary) config += testsupport::ObjectTable("go.vyx.websocket", "websocket");
    config += testsupport::WebServerObject() +
              testsupport::ObjectTable("go.pylora.protocolhandler.http.device.device",
                                       "protocolhandler.http.device.device", setup.deviceParm) +
              testsupport::ObjectTable(kPushEndpointId, kPushEndpointObject, "{}") +
              testsupport::ReportRoadObject("websocket");
    if (setup.discovery) {
      config += testsupport::DiscoveryObject(R"({"deviceDiscoveryMonitorTimeout":1,"udpBufLen":1024})");
    }
    vyx::testing::ResetObjects();
    log_ = std::make_shared<testsupport::CaptureWriter>();
    loader_ = testsupport::NewLoader(log_);
    ASSERT_TRUE(loader_);
    vyx::Error e = loader_->Start(config);
    ASSERT_FALSE(e) << e.Text();
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    ASSERT_TRUE(dc_);
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_test")).ok());
    if (setup.discovery) {
      ASSERT_TRUE(WaitLog(fmt::format("Successfully listening on 0.0.0.0:{}", gFolder->discoveryPort)));
    }
  }

  webtest::Response Send(std::string_view method, std::string_view target, std::string body = {},
                         std::string contentType = "application/json", bool gzip = false) {
    webtest::HeaderList headers;
    if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
    if (gzip) {
      headers.emplace_back("Content-Encoding", "gzip");
      body = Gzip(body);
    }
    return webtest::Fetch(gFolder->httpPort, method, target, headers, std::move(body));
  }
  std::string Post(std::string_view target, std::string body) { return Send("POST", target, std::move(body)).body; }

  // `n` web clients, each known to the push endpoint.
  void ConnectClients(size_t n) { ASSERT_TRUE(testsupport::ConnectWebClients(gFolder->httpPort, n, clients_)); }

  // A device that announces itself, at any free port.
  SimDevice& AddDevice(const std::string& ip, uint16_t port = 0) {
    devicesim::Identity id;
    id.name = "Ctl";
    id.customName = "ctl-" + ip;
    id.mac = fmt::format("02:00:00:00:09:{:02x}", devices_.size() + 1);
    return devices_.StartFindable({ip, port}, id, 200ms);
  }

  bool Stored(const SimDevice& d) const { return dc_->GetData(DataCenterMemDataDeviceInfo, {d.Key()}).ok(); }

  std::string Log() {
    vyx::SyncLogs();
    return log_->All();
  }
  bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
  }
  size_t LogCount(const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dc_;
  testsupport::SimDevices devices_;
  std::vector<std::unique_ptr<WsClient>> clients_;
};

TEST_F(DeviceRoutesTest, IPDetectorRoutesAnswerWithDiscoverysEnvelope) {
  Start();
  AddDevice("127.0.90.1", 8001);
  const std::string add = "/api/v1/pylora/device/ip-detectAdd";
  EXPECT_EQ(Post(add, R"({"ip":"127.0.90.1"})"),
            R"({"code":0,"data":{"ip":"127.0.90.1","detectStatus":1,"controllerName":"ctl-127.0.90.1",)"
            R"("controllerType":"Ctl","flag":true},"message":"Success"})");
  EXPECT_EQ(Post(add, R"({"ip":"127.0.90.1"})"),
            R"({"code":1,"data":null,"message":"ipDetectAdd ipDetectKey is duplicated"})");
  EXPECT_THAT(Post(add, R"({"ip":"127.0.90.2"})"), HasSubstr(R"("code":0)"));

  // Onto an existing detector: refused, and both detectors stay where they were.
  EXPECT_EQ(Post("/api/v1/pylora/device/ip-detectModify", R"({"oldIp":"127.0.90.2","newIp":"127.0.90.1"})"),
            R"({"code":1,"data":null,"message":"ipDetectAdd IPDetectModify is duplicated"})");
  for (const char* ip : {"127.0.90.1", "127.0.90.2"}) {
    EXPECT_EQ(Post(add, fmt::format(R"({{"ip":"{}"}})", ip)),
              R"({"code":1,"data":null,"message":"ipDetectAdd ipDetectKey is duplicated"})")
        << ip;
  }

  EXPECT_EQ(Post("/api/v1/pylora/device/ip-detectDelete", R"({"ip":"127.0.90.9"})"), kSuccessNull);
}

TEST_F(DeviceRoutesTest, BodiesThatAreNotJsonAnswerCode3WithTheirRoutesText) {
  Start();
  const std::string body = "ip=127.0.90.1";
  auto decoderText = [&](auto record) { return json::Decode(body, &record).Text(); };
  struct Row {
    const char* path;
    const char* prefix;
    std::string decoderText;
  } rows[] = {
      {"ip-detectAdd", "ipDetectAdd request parse body failed", decoderText(IPAddData{})},
      {"ip-detectModify", "IPDetectModify request parse body failed", decoderText(IPModifyData{})},
      {"ip-detectDelete", "IPDetectDelete request parse body failed", decoderText(IPAddData{})},
      {"manual-discovery", "IPManualDiscovery request parse body failed", decoderText(IPListData{})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ASSERT_FALSE(row.decoderText.empty());
    webtest::Response r = Send("POST", fmt::format("/api/v1/pylora/device/{}", row.path), body);
    EXPECT_EQ(r.status, 200);
    // The decoder's text follows the route's own directly.
    EXPECT_EQ(r.body, fmt::format(R"({{"code":3,"data":null,"message":{}}})",
                                  json::Encode(std::string(row.prefix) + row.decoderText)));
  }
}

TEST_F(DeviceRoutesTest, ManualDiscoveryWritesItsFileAndItsDeviceComesOnline) {
  Start();
  ConnectClients(1);
  SimDevice& device = AddDevice("127.0.90.11", 8001);
  EXPECT_EQ(Post("/api/v1/pylora/device/manual-discovery", R"({"ipList":["127.0.90.11"]})"), kSuccessNull);
  EXPECT_EQ(testsupport::ReadText(dir_.Path() / "UserConfig" / "manualDiscoveryIP.json"),
            R"({"8001127.0.90.11":"127.0.90.11"})");

  std::optional<std::string> online;
  ASSERT_TRUE(WaitFor([&] {
    std::optional<std::string> m = clients_[0]->Read(1s);
    if (m && m->find("DeviceOnlineChange") != std::string::npos) online = m;
    return online.has_value();
  }));
  EXPECT_THAT(*online, HasSubstr(R"("ip":"127.0.90.11","apiPort":"8001")"));
  EXPECT_THAT(*online, HasSubstr(R"("onlineStatus":1)"));
  EXPECT_TRUE(Stored(device));
}

// Every manual address is probed every round: the set is bounded, and a
// request that would pass the bound changes nothing.
TEST_F(DeviceRoutesTest, ManualDiscoveryHoldsAtMost4096AddressesAndRefusesMoreWhole) {
  Start();
  auto list = [](size_t from, size_t to) {
    std::vector<std::string> ips;
    for (size_t i = from; i < to; ++i) ips.push_back(fmt::format("127.201.{}.{}", i / 250, 1 + i % 250));
    return json::Encode(IPListData{ips});
  };
  const std::string file = (dir_.Path() / "UserConfig" / "manualDiscoveryIP.json").string();
  const std::string refusal = R"("message":"IPManualDiscovery holds at most 4096 addresses")";
  EXPECT_THAT(Post("/api/v1/pylora/device/manual-discovery", list(0, 4097)), HasSubstr(refusal));
  EXPECT_FALSE(std::filesystem::exists(file) && testsupport::ReadText(file).find("127.201.") != std::string::npos);

  EXPECT_EQ(Post("/api/v1/pylora/device/manual-discovery", list(0, 4000)), kSuccessNull);
  EXPECT_EQ(Post("/api/v1/pylora/device/manual-discovery", list(3990, 4096)), kSuccessNull);
  const std::string full = testsupport::ReadText(file);
  std::map<std::string, std::string> stored;
  EXPECT_FALSE(json::Decode(full, &stored));
  EXPECT_EQ(stored.size(), 4096u);

  std::string refused = Post("/api/v1/pylora/device/manual-discovery", list(4000, 4097));
  EXPECT_THAT(refused, HasSubstr(R"("code":1,)"));
  EXPECT_THAT(refused, HasSubstr(refusal));
  EXPECT_EQ(testsupport::ReadText(file), full);
  // Addresses already held still come again.
  EXPECT_EQ(Post("/api/v1/pylora/device/manual-discovery", list(0, 10)), kSuccessNull);
  EXPECT_EQ(testsupport::ReadText(file), full);
}

TEST_F(DeviceRoutesTest, CloseUdpStopsAnnouncementsFromBringingDevicesOnline) {
  Start();
  SimDevice& before = AddDevice("127.0.90.21");
  ASSERT_FALSE(before.Announce(gFolder->discoveryPort));
  ASSERT_TRUE(WaitFor([&] { return Stored(before); }));

  EXPECT_EQ(Send("GET", "/api/v1/pylora/device/close-udp").body, kSuccessEmpty);
  ASSERT_TRUE(WaitFor([&] { return testsupport::PortFree(SOCK_DGRAM, gFolder->discoveryPort); }));

  // With the port held by this test alone, an announcement can reach nothing else.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(gFolder->discoveryPort);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SimDevice& after = AddDevice("127.0.90.22");
  ASSERT_FALSE(after.Announce(gFolder->discoveryPort));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buf[2048];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), after.AnnouncementText());
  EXPECT_TRUE(after.Requests().empty());
  EXPECT_FALSE(Stored(after));
  EXPECT_TRUE(Stored(before));  // online devices stay online
}

TEST_F(DeviceRoutesTest, PushTestSendsEveryWebClientExactlyThePostedBytes) {
  Start();
  ConnectClients(2);
  const std::string change =
      R"({"deviceKey":"127.0.0.5:8001","data":{"eventSender":"device","eventType":"DeviceOnlineChange",)"
      R"("eventData":{"ip":"127.0.0.5","apiPort":"8001","onlineStatus":1}}})";
  struct Row {
    std::string body;
    bool gzip;
  } rows[] = {{change, false}, {"not json at all, {\"unclosed", false}, {change, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    webtest::Response r = Send("POST", kPushTest, row.body, "application/json", row.gzip);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kSuccessEmpty);
    for (auto& client : clients_) EXPECT_EQ(client->Read(5s), row.body);
  }
}

TEST_F(DeviceRoutesTest, PushTestFromAnotherAddressOfTheMachineIsRefused) {
  std::optional<std::string> own = OwnNonLoopbackAddress();
  if (!own) GTEST_SKIP() << "the machine has no IPv4 address besides loopback";
  Start();
  ConnectClients(1);
  EXPECT_EQ(PostFrom(*own, gFolder->httpPort, kPushTest, R"({"deviceKey":"forged"})"), kLocalOnly);
  // Nothing was broadcast: the next push the client sees is the local one.
  EXPECT_EQ(Post(kPushTest, "local"), kSuccessEmpty);
  EXPECT_EQ(clients_[0]->Read(5s), "local");
  EXPECT_THAT(Log(), HasSubstr(fmt::format("zqkWebsocketTest from {} refused", *own)));
}

TEST_F(DeviceRoutesTest, ASettingSwitchesThePushTestOffOrOpensIt) {
  {
    Start({.deviceParm = R"({"pushTestClients":"none"})"});
    ConnectClients(1);
    EXPECT_EQ(Post(kPushTest, "x"), R"({"code":3,"data":null,"message":"push test is switched off"})");
    Stop();
  }
  std::optional<std::string> own = OwnNonLoopbackAddress();
  if (!own) GTEST_SKIP() << "the machine has no IPv4 address besides loopback";
  Start({.deviceParm = R"({"pushTestClients":"any"})"});
  ConnectClients(1);
  EXPECT_EQ(PostFrom(*own, gFolder->httpPort, kPushTest, "from afar"), kSuccessEmpty);
  EXPECT_EQ(clients_[0]->Read(5s), "from afar");
}

TEST_F(DeviceRoutesTest, ABroadcastFailureAnswersCode2WithItsText) {
  Start({.deviceParm = "", .websocketLibrary = false});
  EXPECT_EQ(Post(kPushTest, "x"), R"({"code":2,"data":null,"message":"broadcast failed, err: no websocket server"})");
}

TEST_F(DeviceRoutesTest, WithoutDiscoveryItsRoutesAnswerTheirFailureCodes) {
  Start({.deviceParm = "", .websocketLibrary = true, .discovery = false});
  const std::string missing = fmt::format("{} : servicehandler.devicediscovery", vyx::ErrVYXObjectNotFound);
  EXPECT_EQ(Send("GET", "/api/v1/pylora/device/close-udp").body,
            fmt::format(R"({{"code":2,"data":{},"message":"Success"}})", json::Encode(missing)));
  for (const char* path : {"ip-detectAdd", "ip-detectModify", "ip-detectDelete", "manual-discovery"}) {
    EXPECT_EQ(Post(fmt::format("/api/v1/pylora/device/{}", path), R"({"ip":"127.0.90.1"})"),
              fmt::format(R"({{"code":3,"data":null,"message":{}}})", json::Encode(missing)))
        << path;
  }
}

TEST_F(DeviceRoutesTest, ProfilingTwiceAnswersAtOnceAndKeepsOneListenerOnLoopback) {
  Start();
  EXPECT_EQ(Send("GET", kProfiling).body, kSuccessNull);
  EXPECT_EQ(Send("GET", kProfiling).body, kSuccessNull);
  // Both tasks are over once each has logged how it ended.
  ASSERT_TRUE(WaitFor([&] {
    return LogCount("profiling listener on ") + LogCount("profiling listener not started: ") == 2;
  }));
  EXPECT_LE(LogCount("profiling listener on "), 1u);
  EXPECT_EQ(ListenersOn(gFolder->profilingPort), std::vector<std::string>{"0100007F"});  // 127.0.0.1

  webtest::Response page = webtest::Fetch(gFolder->profilingPort, "GET", "/");
  ASSERT_EQ(page.status, 200);
  httphandler::ProfilingStatus status;
  ASSERT_FALSE(json::Decode(page.body, &status)) << page.body;
  EXPECT_GE(status.Threads, 2u);
  EXPECT_GT(status.UptimeSeconds, 0.0);
}

}  // namespace
}  // namespace pylora
