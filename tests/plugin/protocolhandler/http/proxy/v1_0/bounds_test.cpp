// What a web client or a device can make the proxy hold: threads for a preset
// over a huge device list, connections a device no longer uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process_watch.h"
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

}  // namespace
}  // namespace pylora::proxy::v1test
