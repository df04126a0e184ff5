// What a web client or a device can make the proxy hold: threads for a preset
// over a huge device list, connections a device no longer uses, workers and
// slots for downloads a device never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/servicehandler/devicediscovery/device_discovery.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/discovery_server.h"
#include "support/process_watch.h"
#include "support/push_recorder.h"
#include "support/raw_device.h"
#include "v1_fixture.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::proxy::v1test {
namespace {

// A port on `ip` where nothing listens, kept so for the test's life: every
// connection to it is refused at once.
class ClosedPort {
 public:
  explicit ClosedPort(const std::string& ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    key_ = ip + ":" + std::to_string(ntohs(a.sin_port));
  }
  ~ClosedPort() { ::close(fd_); }
  const std::string& Key() const { return key_; }

 private:
  int fd_ = -1;
  std::string key_;
};

class V1BoundsTest : public V1ProxyTest {
 protected:
  static constexpr int kBound = 24;
  void SetUp() override {
    V1ProxyTest::SetUp();
    maxWorkers_ = kBound;
    Start({"preset"});
  }
};

TEST_F(V1BoundsTest, APresetListingOneDeviceFiftyThousandTimesStaysWithinTheThreadBound) {
  constexpr int kEntries = 50000;
  ClosedPort refusing("127.0.93.1");  // every phase request fails at once
  AddDevice(refusing.Key(), "02:00:00:00:93:01");
  std::string list;
  for (int i = 0; i < kEntries; ++i) list += fmt::format("{}\"{}\"", i == 0 ? "" : ",", refusing.Key());
  const std::string body = fmt::format(R"({{"deviceList":[{}],"sequenceNumber":1}})", list);

  const size_t otherThreads = testsupport::ProcessThreads() - vyx::WorkerPool::Shared().Threads();
  testsupport::ProcessWatch watch;
  webtest::HttpClient client(port_, 300s);
  webtest::Response r = client.Request("POST", "/api/v1/preset/current/screens/update",
                                       {{"Device-Key", refusing.Key()}}, body);
  watch.Stop();
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_LE(watch.PeakThreads(), otherThreads + kBound + 2) << "threads before: " << watch.StartThreads();
}

TEST_F(V1BoundsTest, AConnectionToADeviceIsClosedAfterThreeIdleSeconds) {
  std::mutex mu;
  std::chrono::steady_clock::time_point answered;
  testsupport::RawHttpDevice device("127.0.93.2", [&](int fd, const std::string&) {
    {
      std::lock_guard lock(mu);
      answered = std::chrono::steady_clock::now();
    }
    return testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");  // kept alive
  });
  ASSERT_TRUE(device.Listening());
  AddDevice(device.Key(), "02:00:00:00:93:02");
  webtest::Response r = Call("GET", "/api/v1/device/anything", device.Key());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}");
  ASSERT_TRUE(device.WaitCloses(1, 10s));
  std::lock_guard lock(mu);
  const auto idle = device.Closes()[0] - answered;
  EXPECT_GE(idle, 3s);
  EXPECT_LT(idle, 5s);
  EXPECT_EQ(device.Heads().size(), 1u);
}

// The device handler's downloads, from a device that takes them and never answers.
class V1DownloadBoundsTest : public V1ProxyTest {
 protected:
  // Workers of the routes' pool that run a job now.
  static size_t BusyRouteWorkers() {
    vyx::WorkerPool& pool = vyx::WorkerPool::For(vyx::Purpose::Routes);
    const size_t threads = pool.Threads();
    const size_t idle = pool.IdleThreads();
    return threads > idle ? threads - idle : 0;
  }

  // A request sent on a connection of its own, left unread.
  int SendDownload(const std::string& path, const std::string& key) {
    const int fd = testsupport::ConnectLoopback(port_);
    if (fd < 0) return -1;
    const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\n\r\n", path, key);
    (void)testsupport::SendAll(fd, request);
    return fd;
  }

  size_t Count(std::string_view text) {
    const std::string all = Logged();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }

  // `bound` downloads held by a silent device wait on no worker, one more
  // is refused at once, and their slots come back once the device hangs up.
  void HoldAndRefuse(size_t bound, const std::string& silentIp, const std::string& goodIp) {
    devicesim::SimDevice& good = Sim("G", goodIp);
    good.On("GET", "/api/v1/device/hw/log", devicesim::Answer::Text("log"));
    AddDevice(good.Key(), "02:00:00:00:94:02");
    std::optional<testsupport::Tarpit> silent(std::in_place, silentIp, 1);
    ASSERT_EQ(silent->Ports().size(), 1u);
    const std::string key = fmt::format("{}:{}", silentIp, silent->Ports()[0]);
    AddDevice(key, "02:00:00:00:94:01");
    // The device's online handling asked it once, in vain.
    ASSERT_TRUE(WaitFor([&] { return silent->Accepted() == 1; })) << silent->Accepted();

    const char* paths[] = {"/api/v1/device/hw/log", "/api/v1/device/firmware/upgrade.img"};
    std::vector<int> held;
    for (size_t i = 0; i < bound; ++i) {
      held.push_back(SendDownload(paths[i % 2], key));
      ASSERT_GE(held.back(), 0);
    }
    struct Close {
      std::vector<int>& fds;
      ~Close() {
        for (int fd : fds) ::close(fd);
      }
    } close{held};
    ASSERT_TRUE(WaitFor([&] { return silent->Accepted() == 1 + bound; })) << silent->Accepted();
    EXPECT_TRUE(WaitFor([] { return BusyRouteWorkers() == 0; })) << BusyRouteWorkers() << " workers wait";

    // One more: the failure of a download that could not be sent, at once.
    webtest::Response refused = Call("GET", "/api/v1/device/firmware/upgrade.img", key);
    EXPECT_EQ(refused.status, 200) << refused.error;
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(refused.Header("Device-Key"), key);
    EXPECT_FALSE(refused.Header("Content-Disposition").has_value());
    EXPECT_THAT(Logged(), ::testing::HasSubstr(fmt::format(
                              "Error sending request:{} device downloads run already; try again later", bound)));
    EXPECT_EQ(silent->Accepted(), 1 + bound) << "the refused download reached the device";

    // The device hangs up: each held download fails, unanswered, and gives its slot back.
    silent.reset();
    for (int fd : held) {
      EXPECT_THAT(testsupport::ReadUntil(fd, "\r\n\r\n"), ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    }
    EXPECT_TRUE(WaitFor([&] { return Count("Error sending request:GET") >= bound; })) << Logged();
    webtest::Response r = Call("GET", "/api/v1/device/hw/log", good.Key());
    EXPECT_EQ(r.body, "log");
    EXPECT_THAT(r.Header("Content-Disposition").value_or(""), ::testing::StartsWith("attachment; filename=arm_log_all_"));
  }
};

TEST_F(V1DownloadBoundsTest, EightDownloadsHeldByASilentDeviceUseNoWorkerAndANinthIsRefusedAtOnce) {
  handlerParm_ = R"({"requestTimeoutMs":200})";
  Start({"device"});
  HoldAndRefuse(8, "127.0.94.1", "127.0.94.2");
}

TEST_F(V1DownloadBoundsTest, HowManyDownloadsRunAtOnceIsASetting) {
  handlerParm_ = R"({"requestTimeoutMs":200,"downloadsAtOnce":3})";
  Start({"device"});
  HoldAndRefuse(3, "127.0.94.3", "127.0.94.4");
}

// With discovery watching the devices: a device that loses power (silent, no
// FIN) leaves the device table once its liveness runs out, and every
// download from it ends then, not at the downloads' own time-out.
class V1DownloadOfflineTest : public V1DownloadBoundsTest {
 protected:
  void SetUp() override {
    V1DownloadBoundsTest::SetUp();
    static const bool once = (RegisterTransportPlugin(), RegisterDeviceDiscoveryPlugin(), true);
    (void)once;
    testsupport::RegisterPushRecorder();
    // A channel without a ping for a second is dropped; the monitor looks every second.
    testsupport::ShortenChannelTimings();
    SetDiscoveryTimings(testsupport::LoopbackDiscoveryTimings(1000ms));
  }
  void TearDown() override {
    sims_.StopAll();
    V1DownloadBoundsTest::TearDown();
    SetTransportTimings({});
    SetDiscoveryTimings({});
  }
  void StartWithDiscovery() {
    Start({"device"}, testsupport::ObjectTable("go.test.pushrecorder", kPushEndpointObject) +
                          testsupport::ReportRoadObject("websocket") + testsupport::DiscoveryObject());
  }
};

TEST_F(V1DownloadOfflineTest, EightDownloadsFromADeviceThatGoesSilentEndWhenItGoesOffline) {
  constexpr size_t kBound = 8;
  handlerParm_ = R"({"requestTimeoutMs":2000})";
  StartWithDiscovery();
  devicesim::SimDevice& good = Sim("G", "127.0.94.6");
  good.On("GET", "/api/v1/device/hw/log", devicesim::Answer::Text("log"));
  AddDevice(good.Key(), "02:00:00:00:94:06");

  devicesim::Identity id;
  id.sn = "SN9405";
  id.mac = "02:00:00:00:94:05";
  devicesim::SimDevice& silent = sims_.StartFindable({.ip = "127.0.94.5"}, id, 200ms);
  // Its log's head never comes; its firmware's head does, with a piece of a long body.
  silent.On("GET", "/api/v1/device/hw/log", devicesim::Answer::Held());
  silent.On("GET", "/api/v1/device/firmware/upgrade.img", devicesim::Answer::CutShort("first", 1u << 30));
  ASSERT_FALSE(silent.Announce(gFolder->discoveryPort));
  ASSERT_TRUE(WaitFor([&] {
    vyx::Result<Value> v = dataCenter_->GetData(DataCenterMemDataDeviceInfo, {silent.Key()});
    return v.ok() && v->HasValue();
  }, 30s)) << Logged();

  const char* paths[] = {"/api/v1/device/hw/log", "/api/v1/device/firmware/upgrade.img"};
  std::vector<int> held;
  struct Close {
    std::vector<int>& fds;
    ~Close() {
      for (int fd : fds) ::close(fd);
    }
  } close{held};
  for (size_t i = 0; i < kBound; ++i) {
    held.push_back(SendDownload(paths[i % 2], silent.Key()));
    ASSERT_GE(held.back(), 0);
  }
  // Four heads held by the device, four bodies moving (and stalled) in the kernel.
  ASSERT_TRUE(silent.WaitHeld(kBound / 2, 30s)) << silent.Held();
  for (size_t i = 1; i < kBound; i += 2) {
    EXPECT_THAT(testsupport::ReadUntil(held[i], "first"), ::testing::HasSubstr("\r\nContent-Length: 1073741824\r\n"));
  }
  webtest::Response refused = Call("GET", "/api/v1/device/hw/log", good.Key());
  EXPECT_EQ(refused.body, "");
  EXPECT_THAT(Logged(), ::testing::HasSubstr(fmt::format(
                            "Error sending request:{} device downloads run already; try again later", kBound)));

  // Power gone: no more pings, no more bytes, no FIN.
  silent.SetPingInterval(0ms);
  ASSERT_TRUE(WaitFor([&] { return Logged().find("device offline ==> " + silent.Key()) != std::string::npos; }, 30s));
  // Each web client's answer ends: the downloads whose head never came are
  // answered as failed, the cut bodies end their connections before their length.
  for (size_t i = 0; i < kBound; i += 2) {
    EXPECT_THAT(testsupport::ReadUntil(held[i], "\r\n\r\n"), ::testing::StartsWith("HTTP/1.1 200 OK\r\n")) << i;
  }
  for (size_t i = 1; i < kBound; i += 2) {
    char c = 0;
    const ssize_t n = ::recv(held[i], &c, 1, 0);  // the socket's read time-out bounds the wait
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << i << ": " << n << " " << std::strerror(errno);
  }
  EXPECT_TRUE(WaitFor([&] { return Count("GetFirmware io.Copy failed: device left the device table") == kBound / 2; }, 10s))
      << Logged();
  webtest::Response r = Call("GET", "/api/v1/device/hw/log", good.Key());
  EXPECT_EQ(r.body, "log");
  EXPECT_THAT(r.Header("Content-Disposition").value_or(""), ::testing::StartsWith("attachment; filename=arm_log_all_"));
}

}  // namespace
}  // namespace pylora::proxy::v1test
