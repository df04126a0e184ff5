// The parse of database files through the real server: the correction route
// sends command 84 to the correction service, whose pushes reach a web
// client on the push endpoint.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/model/correction/correction.h"
#include "plugin/protocolhandler/http/correction/correction_handler.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/correction/correction.h"
#include "plugin/servicehandler/correction/correction_fixture.h"
#include "support/test_client.h"

namespace pylora::correctiontest {
namespace {

using coefvault::fixture::Plan;
using correction::CoefficientDBInfo;

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The server reads its port from the program folder's runtime file.
class ProgramFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    port = FreePort();
    testsupport::WriteText(dir.Path() / "config/server/runtime.toml",
                           fmt::format("[ServerPort]\n  HttpPort = {}\n[PyloraPath]\n  ProgramName = \"pylora\"\n", port));
    ::setenv("PYLORA_DATA_DIR", (dir.Path() / "data").c_str(), 1);
    std::filesystem::current_path(dir.Path());
  }
  testsupport::TempDir dir;
  uint16_t port = 0;
};
ProgramFolder* gFolder = static_cast<ProgramFolder*>(::testing::AddGlobalTestEnvironment(new ProgramFolder));

struct Envelope {
  int64_t code = -1;
  std::string message;
  std::optional<std::vector<CoefficientDBInfo>> data;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("code", &Envelope::code), json::Field("message", &Envelope::message),
                        json::Field("data", &Envelope::data));
  }
};

class CorrectionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    vyx::ws::RegisterWebSocketPlugin();
    static const bool once = (RegisterDataCenterPlugin(), RegisterWebServerPlugin(), RegisterPushEndpointPlugin(),
                              httphandler::RegisterCorrectionHandlerPlugin(), correction::RegisterCorrectionPlugin(),
                              RegisterCorrectionFakes(), true);
    (void)once;
    correction::testing::ResetIntermediaInstance();
    vyx::testing::ResetObjects();
    SetDataCenterFiles({dir_ / "runtime.toml", dir_ / "UserConfig"});
    testsupport::WriteText(dir_ / "v2.key", "qwertyuiopasdfg\n");
    ::chmod((dir_ / "v2.key").c_str(), 0600);
    std::string config = fmt::format(R"(
[[objects.object]]
componentID = "go.vyx.vyxexcep"
objectName = "exception"
initParm = '{{"logRootPath":"{}","taskRecover":true}}'
[[objects.object]]
componentID = "go.vyx.commandDispatcher"
objectName = "commandDispatcher"
[[objects.object]]
componentID = "go.vyx.eventDispatcher"
objectName = "eventDispatcher"
[[objects.object]]
componentID = "go.pylora.datacenter"
objectName = "datacenter"
[[objects.object]]
componentID = "go.vyx.websocket"
objectName = "websocket"
[[objects.object]]
componentID = "go.pylora.protocolhandler.http.web.webserver"
objectName = "protocolhandler.http.web.webserver"
initParm = '{{}}'
[[objects.object]]
componentID = "go.pylora.protocolhandler.http.correction.correction"
objectName = "protocolhandler.http.correction.correction"
[[objects.object]]
componentID = "go.pylora.protocolhandler.websocket.websocket"
objectName = "protocolhandler.websocket.websocket"
initParm = ''
[[objects.object]]
componentID = "{}"
objectName = "servicehandler.project"
[[objects.object]]
componentID = "go.pylora.servicehandler.correction.correction"
objectName = "servicehandler.correction"
initParm = '{{"v2PasswordFile":"{}"}}'
)",
                                     dir_ / "dumps", FakeProject::kComponentId, dir_ / "v2.key");
    loader_ = std::dynamic_pointer_cast<vyx::IVYXApplication>(vyx::CreateObject(vyx::kApplicationId));
    ASSERT_TRUE(loader_);
    vyx::Error e = loader_->Start(config);
    ASSERT_FALSE(e) << e.Text();
    client_ = webtest::WsClient::Connect(gFolder->port, "/api/v1/pylora/ws");
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    client_.reset();
    if (loader_) (void)loader_->Stop();
    splitV2::ClearPassword();
  }

  Envelope Parse(const std::vector<std::string>& paths) {
    webtest::Response r = webtest::Fetch(gFolder->port, "POST", "/api/v1/pylora/file/parsing",
                                         {{"Content-Type", "application/json"}},
                                         json::Encode(correction::ParseDBFileReqParam{paths}));
    EXPECT_EQ(r.status, 200) << r.error;
    Envelope envelope;
    EXPECT_FALSE(json::Decode(r.body, &envelope)) << r.body;
    return envelope;
  }

  // The parse pushes the web client has received so far, as group sizes.
  std::vector<size_t> ParsePushes(size_t expected) {
    std::vector<size_t> sizes;
    while (sizes.size() < expected) {
      std::optional<std::string> message = client_->Read(std::chrono::seconds(10));
      if (!message) break;
      if (message->find("parseCoefficientDBFileChange") == std::string::npos) continue;
      struct Push {
        struct Data {
          std::string eventSender;
          std::vector<CoefficientDBInfo> eventData;
          static constexpr auto JsonFields() {
            return json::Fields(json::Field("eventSender", &Data::eventSender),
                                json::Field("eventData", &Data::eventData));
          }
        } data;
        static constexpr auto JsonFields() { return json::Fields(json::Field("data", &Push::data)); }
      } push;
      EXPECT_FALSE(json::Decode(*message, &push)) << *message;
      EXPECT_EQ(push.data.eventSender, "pylora");
      sizes.push_back(push.data.eventData.size());
    }
    return sizes;
  }

  std::string MakeDb(const Plan& plan, const std::string& name) {
    std::string path = dir_ / name;
    EXPECT_EQ(coefvault::fixture::Make(plan, path), "");
    return path;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::unique_ptr<webtest::WsClient> client_;
};

TEST_F(CorrectionServerTest, TwelveFilesArePushedFiveFiveTwoAndAnsweredAllTwelve) {
  Plan v4;
  v4.version = 4;
  v4.screen = coefvault::fixture::Screen{"S", 32, 16, {}};
  v4.types = {1, 3};
  v4.intervals = {0, 16};
  Plan v3 = v4;
  v3.version = 3;
  Plan v2;
  v2.version = 2;
  v2.password = "qwertyuiopasdfg";
  v2.screen = coefvault::fixture::Screen{"s", 16, 8, {}};
  testsupport::WriteText(dir_ / "text.db", "no database");
  std::string v3Path = MakeDb(v3, "v3.db");
  std::string v3Before = testsupport::ReadText(v3Path);
  std::vector<std::string> paths{MakeDb(v4, "a.db"), MakeDb(v2, "b.db"), v3Path, dir_ / "text.db"};
  while (paths.size() < 11) paths.push_back(paths[paths.size() % 4]);
  paths.push_back(paths[0]);

  Envelope reply = Parse(paths);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.message, "Success");
  ASSERT_TRUE(reply.data);
  ASSERT_EQ(reply.data->size(), 12u);
  EXPECT_EQ(ParsePushes(3), (std::vector<size_t>{5, 5, 2}));
  for (const auto& info : *reply.data) {
    EXPECT_EQ(info.ParseResult, info.FilePath != dir_ / "text.db") << info.FilePath;
    if (info.FilePath == dir_ / "a.db") {
      EXPECT_EQ(info.MultilayerNum, 2);
    }
  }
  EXPECT_EQ(testsupport::ReadText(v3Path), v3Before);
}

TEST_F(CorrectionServerTest, FiveFilesArePushedOnceAndNoFilesAnswerNullWithoutAPush) {
  Plan v4;
  v4.version = 4;
  v4.screen = coefvault::fixture::Screen{"S", 8, 8, {}};
  v4.types = {7};
  std::string path = MakeDb(v4, "a.db");
  Envelope five = Parse(std::vector<std::string>(5, path));
  ASSERT_TRUE(five.data);
  EXPECT_EQ(five.data->size(), 5u);
  EXPECT_EQ(ParsePushes(1), std::vector<size_t>{5});

  webtest::Response none = webtest::Fetch(gFolder->port, "POST", "/api/v1/pylora/file/parsing",
                                          {{"Content-Type", "application/json"}}, R"({"path":[]})");
  EXPECT_EQ(none.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_FALSE(client_->Read(std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace pylora::correctiontest
