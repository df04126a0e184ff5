// The connection check (command 106) against a simulated device.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "device_fixture.h"
#include "plugin/servicehandler/device/net_probe.h"

namespace pylora::devicetest {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using Rows = std::vector<ResInfo>;

bool RawSocketsAllowed() {
  int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(CheckInputTest, OnlyIpv4AddressAndPortInRangePass) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:80", true, 80},      {"127.0.0.1:+80", true, 80},   {"10.1.2.3:0", true, 0},
      {"10.1.2.3:-0", true, 0},        {"10.1.2.3:65535", true, 65535}, {"127.0.0.1", false, 0},
      {"127.0.0.1:70000", false, 0},   {"127.0.0.1:-1", false, 0},    {"127.0.0.1:", false, 0},
      {"127.0.0.1:8a", false, 0},      {"[::1]:80", false, 0},        {"::1", false, 0},
      {"localhost:80", false, 0},      {"127.0.0.01:80", false, 0},   {"1.2.3.4:80:90", false, 0},
      {"1.2.3.4@5.6.7.8:80", false, 0}, {":80", false, 0},
  };
  for (const Case& c : cases) {
    std::optional<CheckTarget> t = ValidateCheckInput(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (t && c.ok) {
      EXPECT_EQ(t->portNumber, c.port) << c.text;
    }
  }
}

TEST(CheckInputTest, DurationsReadAsTheDeviceToolsWriteThem) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(devicecheck::DurationText(nanoseconds(0)), "0s");
  EXPECT_EQ(devicecheck::DurationText(nanoseconds(999)), "999ns");
  EXPECT_EQ(devicecheck::DurationText(nanoseconds(45'120)), "45.12µs");
  EXPECT_EQ(devicecheck::DurationText(nanoseconds(2'345'600)), "2.3456ms");
  EXPECT_EQ(devicecheck::DurationText(nanoseconds(1'500'000'000)), "1.5s");
  EXPECT_EQ(devicecheck::DurationText(nanoseconds(3'723'000'000'000)), "1h2m3s");
}

class DeviceCheckTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    DeviceServiceTimings t;
    t.pingInterval = 20ms;
    SetDeviceServiceTimings(t);
  }
};

TEST_F(DeviceCheckTest, ReachableDevicePassesEveryRow) {
  Start();
  SimDevice& device = AddDevice(61);
  // The envelope's code is not judged.
  device.On("GET", "/api/v1/screen",
            Answer::Envelope(5, "odd", R"({"screens":[{"screenID":"s1","screenName":"n","screenGroupID":"g",)"
                                       R"("canvases":[{"canvasID":1,"outputCardId":2,"outputCardModeId":3}],"outputMode":1}],)"
                                       R"("screenGroups":[{"screenGroupID":"g","name":"G","isShow":true,"ordinal":0}]})"));
  device.On("GET", "/api/v1/device/outputcard/info",
            Answer::Envelope(0, "ok", R"([{"id":1,"name":"oc","cardType":3,"cardStatus":0,"canvasList":[{"id":1,"canvasId":1}]}])"));
  Online(device);
  ASSERT_FALSE(transporter_->Connect(device.Key()));

  Reply r = Command(CmdCodeCheckDevice, device.Key());
  EXPECT_EQ(r.code, Success);
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.As<Rows>());
  const Rows& rows = *r.As<Rows>();
  ASSERT_EQ(rows.size(), 6u);
  if (RawSocketsAllowed()) {
    EXPECT_TRUE(rows[0].Result) << rows[0].Description.value_or("");
    EXPECT_THAT(rows[0].Description.value_or(""), MatchesRegex("Ping success: 127\\.0\\.0\\.61, RTT: [0-9.]+(ns|µs|ms|s)"));
  }
  EXPECT_EQ(rows[0].Item, "1.Ping");
  EXPECT_EQ(json::Encode(rows[1]),
            fmt::format(R"({{"Item":"2.Telnet","Result":true,"Description":"Telnet success: {}","Info":null}})",
                        device.Key()));
  EXPECT_EQ(rows[2].Item, "3.DeviceList");
  EXPECT_TRUE(rows[2].Result);
  EXPECT_EQ(rows[2].Description, std::nullopt);
  EXPECT_THAT(rows[2].Info.text, HasSubstr(R"("ip":"127.0.0.61")"));
  EXPECT_EQ(json::Encode(rows[3]), R"({"Item":"4.Websocket Status","Result":true,"Description":null,"Info":null})");
  EXPECT_EQ(rows[4].Item, "5.Screen Info");
  EXPECT_TRUE(rows[4].Result);
  EXPECT_EQ(rows[4].Description, "check screenID ,screenGroupID");
  EXPECT_EQ(rows[4].Info.text,
            R"({"screens":[{"screenID":"s1","screenName":"n","screenGroupID":"g","canvases":[{"canvasID":1,"outputCardId":2,)"
            R"("outputCardModeId":3}],"outputMode":1}],"screenGroups":[{"screenGroupID":"g","name":"G","isShow":true,"ordinal":0}]})");
  EXPECT_EQ(rows[5].Item, "6.OutputCard Info");
  EXPECT_TRUE(rows[5].Result);
  EXPECT_EQ(rows[5].Description,
            "cardType should be 3;cardStatus should be 0;check canvasID outputCardId with screenInfo");
  EXPECT_EQ(rows[5].Info.text, R"([{"id":1,"name":"oc","cardType":3,"cardStatus":0,"canvasList":[{"id":1,"canvasId":1}]}])");

  // The check reads without the application id: the device may not know this server.
  auto read = device.WaitForRequest("GET", "/api/v1/screen", 1s);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Header("Application-Id"), std::nullopt);
}

TEST_F(DeviceCheckTest, SilentDeviceStillGetsEveryRowAndTheOutputCardErrorIsTheCommands) {
  Start();
  SimDevice& device = AddDevice(62);
  std::string key = device.Key();
  device.Stop();  // nothing listens on the port any more

  Reply r = Command(CmdCodeCheckDevice, key);
  EXPECT_EQ(r.code, Success);
  ASSERT_TRUE(r.As<Rows>());
  const Rows& rows = *r.As<Rows>();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_FALSE(rows[1].Result);
  EXPECT_THAT(rows[1].Description.value_or(""), StartsWith(fmt::format("Telnet failed: {}, error: ", key)));
  EXPECT_FALSE(rows[2].Result);
  EXPECT_EQ(rows[2].Info.text, "");
  EXPECT_FALSE(rows[3].Result);
  EXPECT_FALSE(rows[4].Result);
  EXPECT_THAT(rows[4].Description.value_or(""), StartsWith("http Request error ,url:/api/v1/screen, err :"));
  EXPECT_FALSE(rows[5].Result);
  EXPECT_THAT(rows[5].Description.value_or(""),
              StartsWith("http Request error ,url:/api/v1/device/outputcard/info, err :"));
  EXPECT_TRUE(r.error);
  EXPECT_THAT(rows[5].Description.value_or(""), HasSubstr(r.error.Text()));
}

TEST_F(DeviceCheckTest, UnreadableOutputCardsFailOnlyTheirRow) {
  Start();
  SimDevice& device = AddDevice(63);
  device.On("GET", "/api/v1/screen", Answer::Envelope(0, "ok"));
  device.On("GET", "/api/v1/device/outputcard/info", Answer::Text("<html>gone</html>", 404));
  Reply r = Command(CmdCodeCheckDevice, device.Key());
  ASSERT_TRUE(r.As<Rows>());
  const Rows& rows = *r.As<Rows>();
  EXPECT_TRUE(rows[1].Result);
  EXPECT_TRUE(rows[4].Result);  // null data is an empty screen record
  EXPECT_EQ(rows[4].Info.text, R"({"screens":null,"screenGroups":null})");
  EXPECT_FALSE(rows[5].Result);
  EXPECT_TRUE(r.error);
}

TEST_F(DeviceCheckTest, MalformedAddressesAreRefusedWithTheGivenText) {
  Start();
  for (const char* text : {"127.0.0.1", "127.0.0.1:70000", "[::1]:8001", "evil.example:80"}) {
    Reply r = Command(CmdCodeCheckDevice, std::string(text));
    EXPECT_EQ(r.code, InvalidParam) << text;
    ASSERT_TRUE(r.As<std::string>()) << text;
    EXPECT_EQ(*r.As<std::string>(), text);
    EXPECT_FALSE(r.error) << text;
  }
  Reply notText = Command(CmdCodeCheckDevice, 8001);
  EXPECT_EQ(notText.code, InvalidParam);
  ASSERT_TRUE(notText.As<int>());
  EXPECT_EQ(*notText.As<int>(), 8001);
}

}  // namespace
}  // namespace pylora::devicetest
