// A diagnosis run through the real server: a web client starts it on the
// diagnosis route and follows it on the push endpoint while the simulated
// devices report progress and results on their channels.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "plugin/servicehandler/screen/diagnostics/diagnostics_fixture.h"
#include "support/test_client.h"

namespace pylora::diagtest {

uint16_t ServerPort();

namespace {

class ServerTest : public DiagnosticsFixture {
 protected:
  void SetUp() override { realServer_ = true; }

  // The next push whose text contains `mark`, skipping the others.
  std::optional<std::string> NextPush(webtest::WsClient& client, const std::string& mark,
                                      std::chrono::seconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> m = client.Read(1s);
      if (m && m->find(mark) != std::string::npos) return m;
      if (!m && client.Closed()) return std::nullopt;
    }
    return std::nullopt;
  }
};

TEST_F(ServerTest, AWebClientFollowsARunFromItsRouteToItsResult) {
  diagnostics::DiagnosticsTimings timings = Timings();
  timings.progressTick = 10ms;
  Start(timings);
  std::unique_ptr<webtest::WsClient> client = webtest::WsClient::Connect(ServerPort(), kPushRoute);
  ASSERT_TRUE(client);
  std::vector<Device*> devices = AddScreen("W", 2);

  webtest::Response r = webtest::Fetch(ServerPort(), "POST", "/api/v1/screen/diagnostics",
                                       {{"Content-Type", "application/json"}},
                                       R"({"screenId":"W","type":[1,3],"time":1700000000,"isSendEmail":false})");
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_THAT(r.body, ::testing::HasSubstr(R"("code":0)"));
  for (Device* d : devices) ASSERT_TRUE(d->api.WaitStarts(1, 5s));

  ASSERT_FALSE(devices[0]->api.ReportProgress("W", 50, 0));
  EXPECT_TRUE(NextPush(*client, R"("progress":22.5)") ==
              std::optional<std::string>(
                  R"({"deviceKey":"","data":{"eventSender":"pylora","eventType":"diagnosticProgress",)"
                  R"("eventData":{"DeviceKey":"","Data":{"screenId":"W","progress":22.5,"status":0}}}})"));

  ASSERT_FALSE(devices[0]->api.ReportResult(SimDiagnosticsApi::Result(
      "W", 2, false, R"("cids":[11],"inspectInfo":{"result":2,"info":"fan"},"collectedInfo":[{"cid":11}])")));
  ASSERT_FALSE(devices[1]->api.ReportResult(SimDiagnosticsApi::Result("W", 1)));
  std::optional<std::string> last = NextPush(*client, R"("progress":100)");
  ASSERT_TRUE(last);
  EXPECT_THAT(*last, ::testing::HasSubstr(R"("Data":{"screenId":"W","progress":100,"status":1})"));
  std::optional<std::string> info = NextPush(*client, R"("eventType":"diagnosticInfo")");
  ASSERT_TRUE(info);
  EXPECT_THAT(*info, ::testing::StartsWith(
                         R"({"deviceKey":"","data":{"eventSender":"pylora","eventType":"diagnosticInfo","eventData":)"
                         R"({"screenId":"W","time":1700000000,"type":[1,3],"isSendEmail":false,"diagnosticsType":0,)"
                         R"("isRunning":false,"result":2,"deviceList":[{"deviceKey":")"));
  EXPECT_THAT(*info, ::testing::HasSubstr(fmt::format(
                         R"({{"deviceKey":"{}","cids":[11],"ledDetectInfo":null,"ledDetectCabinets":null,)",
                         devices[0]->Key())));
  EXPECT_THAT(*info, ::testing::HasSubstr(R"("inspectInfo":{"result":2,"info":"fan"})"));
  EXPECT_THAT(*info, ::testing::HasSubstr(R"("collectedInfo":[{"cid":11}],"errorBitCabinets":null)"));
  EXPECT_THAT(*info, ::testing::HasSubstr(fmt::format(R"("deviceKey":"{}")", devices[1]->Key())));
}

// The shipped templates in the program folder, the real converter: the
// result push names the PDF report of the run.
TEST_F(ServerTest, TheResultPushNamesTheRunsPdfReport) {
  namespace fs = std::filesystem;
  fs::create_directories("config/common");
  fs::copy(PYLORA_SOURCE_DIR "/config/common/diagnostics", "config/common/diagnostics", fs::copy_options::recursive);
  struct Remove {
    ~Remove() { fs::remove_all("config/common/diagnostics"); }
  } remove;
  converterPath_ = "/usr/bin/wkhtmltopdf";
  Start();
  EXPECT_THAT(Log(), ::testing::Not(::testing::HasSubstr("copy static file error")));
  std::unique_ptr<webtest::WsClient> client = webtest::WsClient::Connect(ServerPort(), kPushRoute);
  ASSERT_TRUE(client);
  std::vector<Device*> devices = AddScreen("P", 2);
  webtest::Response r = webtest::Fetch(ServerPort(), "POST", "/api/v1/screen/diagnostics",
                                       {{"Content-Type", "application/json"}},
                                       R"({"screenId":"P","type":[3,1],"time":1700000000,"isSendEmail":false})");
  ASSERT_EQ(r.status, 200) << r.error;
  for (Device* d : devices) ASSERT_TRUE(d->api.WaitStarts(1, 5s));
  for (Device* d : devices) {
    ASSERT_FALSE(d->api.ReportResult(SimDiagnosticsApi::Result(
        "P", 2, false,
        R"("baseInfo":{"screenId":"P","screenName":"Hall 3","deviceName":"ctrl","deviceModel":"VX"},)"
        R"("inspectInfo":{"result":2,"info":"fan"})")));
  }
  std::optional<std::string> info = NextPush(*client, R"("eventType":"diagnosticInfo")", 120s);
  ASSERT_TRUE(info) << Log();
  const std::string folder = std::string(std::getenv("PYLORA_DATA_DIR")) + "/pylora/Diagnostic/P/";
  size_t at = info->find(R"("reportFile":")" + folder + "Hall 3 Diagnosis Report_");
  ASSERT_NE(at, std::string::npos) << *info;
  size_t start = at + std::string(R"("reportFile":")").size();
  std::string path = info->substr(start, info->find('"', start) - start);
  EXPECT_TRUE(path.ends_with(".pdf")) << path;
  EXPECT_EQ(testsupport::ReadText(path).rfind("%PDF-", 0), 0u);
  // The run's types went out sorted.
  EXPECT_THAT(*info, ::testing::HasSubstr(R"("type":[1,3])"));
}

}  // namespace
}  // namespace pylora::diagtest
