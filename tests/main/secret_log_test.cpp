// The built program with its shipped configuration, every log level on:
// simulated devices whose answers, records and reports carry their one-time
// password, and a mail account with its password, go through every road
// that logs device records, device answers or the account. No file the
// program writes, and nothing it prints, shows a password.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "main/shipped_program.h"
#include "support/child_process.h"
#include "support/devicesim/older_device.h"
#include "support/devicesim/sim_device.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/free_port.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::ChildProcess;
using testsupport::ReadText;
using testsupport::WaitFor;
using testsupport::WriteText;

constexpr const char* kDevicePassword = "Dev1ce-0ne-T1me-Pw";
constexpr const char* kOlderPassword = "0lder-Dev1ce-Pw";
constexpr const char* kMailPassword = "Ma1l-Acc0unt-Pw";

using testsupport::FreePort;

// The device information a "V1.1" device answers, with its password.
std::string NewerHw(const std::string& mac) {
  return fmt::format(R"({{"name":"Newer","customName":"newer","modelID":4097,"sn":"SN-NEW-1","mac":"{}",)"
                     R"("hwVersion":"1.0","deviceWorkMode":0,"randomPassword":"{}"}})",
                     mac, kDevicePassword);
}

class SecretLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    httpPort_ = FreePort(SOCK_STREAM);
    udpPort_ = FreePort(SOCK_DGRAM);
    testsupport::CopyShippedProgram(prog_, httpPort_, udpPort_);
    // The shipped configuration with every level of every logger written.
    std::string vyx = ReadText(prog_ / "config/server/vyx.toml");
    vyx = std::regex_replace(vyx, std::regex(R"re(minlevel = "(DEBUG|INFO)")re"), R"(minlevel = "TRACE")");
    WriteText(prog_ / "config/server/vyx.toml", vyx);
    // The mail account, as an operator would put it in place.
    const fs::path account = data_ / "pylora/UserConfig/mailAccount.json";
    WriteText(account, fmt::format(R"({{"host":"127.0.0.1","sender":"alarm@example.com","password":"{}",)"
                                   R"("connectTimeout":2,"timeout":5}})",
                                   kMailPassword));
    ::chmod(account.c_str(), 0600);
  }

  ChildProcess::Options Options() {
    ChildProcess::Options o;
    o.env = {{"PYLORA_DATA_DIR", data_.string()}};
    o.cwd = dir_.Path().string();
    o.stdoutPath = (dir_.Path() / "stdout.txt").string();
    o.stderrPath = (dir_.Path() / "stderr.txt").string();
    return o;
  }

  webtest::Response Call(std::string_view method, std::string_view target, const std::string& key = {},
                         std::string body = {}) {
    webtest::HeaderList headers;
    if (!key.empty()) headers.emplace_back("Device-Key", key);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return webtest::Fetch(httpPort_, method, target, headers, std::move(body));
  }

  // Announces the device until the proxy knows it.
  bool BringOnline(devicesim::SimDevice& device) {
    return WaitFor(
        [&] {
          (void)device.Announce(udpPort_);
          webtest::Response r = Call("GET", "/api/v1/device/nothing", device.Key());
          return r.status != 0 && r.body.find("invalid deviceKey") == std::string::npos;
        },
        60s);
  }

  // Every file under the data folder and what the program printed.
  std::string Everything() {
    std::string all = ReadText(dir_.Path() / "stdout.txt") + ReadText(dir_.Path() / "stderr.txt");
    for (const auto& entry : fs::recursive_directory_iterator(data_)) {
      if (!entry.is_regular_file() || entry.path().filename() == "mailAccount.json") continue;
      all += ReadText(entry.path());
    }
    return all;
  }

  testsupport::TempDir dir_;
  fs::path prog_ = dir_.Path() / "prog";
  fs::path data_ = dir_.Path() / "data";
  uint16_t httpPort_ = 0;
  uint16_t udpPort_ = 0;
};

TEST_F(SecretLogTest, NoLogLineShowsAPassword) {
  ChildProcess program((prog_ / "pylora").string(), Options());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(prog_ / "config/runtime_info.env"); }, 90s))
      << ReadText(dir_.Path() / "stderr.txt");

  // A "V1.1" device: discovery and the project index read its information.
  devicesim::SimDevice newer({.ip = "127.0.66.1"});
  ASSERT_FALSE(newer.Start());
  devicesim::Identity id;
  id.mac = "02:00:00:00:66:01";
  newer.ServeDiscovery(id);
  newer.On("GET", "/api/v1/device/hw", devicesim::Answer::Envelope(0, "ok", NewerHw(id.mac)));
  ASSERT_TRUE(BringOnline(newer));
  ASSERT_TRUE(newer.WaitChannels(1, 30s));

  // Its hardware answer without a MAC is logged with the record and the answer.
  newer.On("GET", "/api/v1/device/hw", devicesim::Answer::Envelope(0, "ok", NewerHw("")));
  webtest::Response hw = Call("GET", "/api/v1/device/hw", newer.Key());
  EXPECT_EQ(hw.status, 200) << hw.error;
  // A forwarded answer, and one a handler cannot decode.
  newer.On("GET", "/api/v1/device/secret/echo",
           devicesim::Answer::Envelope(0, "ok", fmt::format(R"({{"randomPassword":"{}"}})", kDevicePassword)));
  (void)Call("GET", "/api/v1/device/secret/echo", newer.Key());
  newer.On("GET", "/api/v1/device/hw",
           devicesim::Answer::Envelope(0, "ok", fmt::format(R"({{"mac":7,"randomPassword":"{}"}})", kDevicePassword)));
  (void)Call("GET", "/api/v1/device/hw", newer.Key());
  // Reports that carry the password: routed, and pushed on unchanged.
  for (const char* type : {"deviceInfoChange", "deviceLockChange", "upgradeProcessChange", "projectDocChange"}) {
    ASSERT_FALSE(newer.SendFrame(fmt::format(
        R"({{"eventSender":"device","eventType":"{}","eventData":{{"randomPassword":"{}","deviceInfo":{}}}}})", type,
        kDevicePassword, NewerHw(id.mac))));
  }

  // A "V1.0" device: its records are converted and kept.
  devicesim::SimDevice older({.ip = "127.0.66.2"});
  ASSERT_FALSE(older.Start());
  devicesim::Identity oid;
  oid.mac = "02:00:00:00:66:02";
  oid.protocolVersion = "V1.0";
  older.ServeDiscovery(oid);
  devicesim::OlderDeviceScript script;
  script.hw = fmt::format(R"({{"name":"Older","modelID":5141,"sn":"SN-OLD-1","mac":"{}","hwVersion":"2.0",)"
                          R"("randomPassword":"{}","capability":{{"maxCurtainCapacity":8847360}}}})",
                          oid.mac, kOlderPassword);
  devicesim::ServeOlderDevice(older, script);
  ASSERT_TRUE(BringOnline(older));
  for (const char* path : {"/api/v1/device/hw", "/api/v1/device/hwinfo", "/api/v1/device/hw/versions"}) {
    (void)Call("GET", path, older.Key());
  }
  (void)Call("GET", "/api/v1/pylora/device/device-list");

  // Mails through the account: the verification mail and an alarm mail fail
  // (no SMTP server on this machine's submission port) and say why.
  (void)Call("POST", "/api/v1/pylora/monitor/alarm-config/emailVerify", {},
             R"({"screenId":"s","screenName":"Hall","email":"ops@example.com"})");
  (void)Call("POST", "/api/v1/pylora/monitor/alarm-config/update", {},
             R"({"screenId":"s","alarmEmails":["ops@example.com"],"enable":true,"intervalTime":-1})");
  ASSERT_FALSE(newer.SendFrame(
      R"({"eventSender":"device","eventType":"mailMonitorInfoChange","eventData":{"screenId":"s","screenName":"Hall",)"
      R"("cabinetAlarmInfoList":[{"timestamp":"2024-03-05 14:07:09","alarmStatus":1,"errorCode":601,"value":26}]}})"));

  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(60s), 0);
  const std::string all = Everything();
  // The roads were taken ...
  EXPECT_THAT(all, HasSubstr("Device getHw Mac is empty:"));
  EXPECT_THAT(all, HasSubstr(R"("randomPassword":"***")"));
  EXPECT_THAT(all, HasSubstr("sendVerifyEmail failed"));
  // ... and no password came out of them.
  for (const char* secret : {kDevicePassword, kOlderPassword, kMailPassword}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
