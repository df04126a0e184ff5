// The parse of database files through the real server: the correction route
// sends command 84 to the correction service, whose pushes reach a web
// client on the push endpoint.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/correction/correction.h"
#include "plugin/protocolhandler/http/correction/correction_handler.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/correction/correction.h"
#include "plugin/servicehandler/correction/correction_fixture.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/server_plugins.h"
#include "support/test_client.h"
#include "support/wait.h"
#include "support/web_clients.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::correctiontest {
namespace {

using coefvault::fixture::Plan;
using correction::CoefficientDBInfo;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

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
    testsupport::RegisterPushServerPlugins();
    static const bool once = (httphandler::RegisterCorrectionHandlerPlugin(), correction::RegisterCorrectionPlugin(),
                              RegisterCorrectionFakes(), true);
    (void)once;
    correction::testing::ResetIntermediaInstance();
    vyx::testing::ResetObjects();
    SetDataCenterFiles({dir_ / "runtime.toml", dir_ / "UserConfig"});
    testsupport::WriteText(dir_ / "v2.key", "qwertyuiopasdfg\n");
    ::chmod((dir_ / "v2.key").c_str(), 0600);
    const std::string config =
        testsupport::FrameworkObjects(dir_ / "dumps") + testsupport::ObjectTable("go.vyx.websocket", "websocket") +
        testsupport::WebServerObject() +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.correction.correction",
                                 "protocolhandler.http.correction.correction") +
        testsupport::ObjectTable(kPushEndpointId, kPushEndpointObject, "") +
        testsupport::ObjectTable(FakeProject::kComponentId, "servicehandler.project") +
        testsupport::ObjectTable("go.pylora.servicehandler.correction.correction", "servicehandler.correction",
                                 fmt::format(R"({{"v2PasswordFile":"{}"}})", dir_ / "v2.key"));
    loader_ = testsupport::NewLoader();
    ASSERT_TRUE(loader_);
    vyx::Error e = loader_->Start(config);
    ASSERT_FALSE(e) << e.Text();
    // A client that reads all along answers the server's pings while a long
    // parse holds the test; the server counts it in before any push is sent.
    client_ = webtest::LiveWsClient::Connect(gFolder->httpPort, "/api/v1/pylora/ws");
    ASSERT_TRUE(client_);
    ASSERT_TRUE(testsupport::WaitWebClientLinks(1));
  }
  void TearDown() override {
    client_.reset();
    if (loader_) (void)loader_->Stop();
    splitV2::ClearPassword();
  }

  Envelope Parse(const std::vector<std::string>& paths) {
    webtest::Response r =
        webtest::Fetch(gFolder->httpPort, "POST", "/api/v1/pylora/file/parsing", {{"Content-Type", "application/json"}},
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
      std::optional<std::string> message = client_->Next(std::chrono::seconds(10));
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
  std::unique_ptr<webtest::LiveWsClient> client_;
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
  Plan single = v4;
  single.types = {1};
  single.intervals = {};
  testsupport::WriteText(dir_ / "text.db", "no database");
  std::string v3Path = MakeDb(v3, "v3.db");
  std::string v3Before = testsupport::ReadText(v3Path);
  std::vector<std::string> paths{MakeDb(v4, "a.db"), MakeDb(v2, "b.db"), v3Path, dir_ / "text.db",
                                 MakeDb(single, "c.db")};
  while (paths.size() < 11) paths.push_back(paths[paths.size() % 5]);
  paths.push_back(paths[0]);
  // Converted copies go to a folder of the test's own, to show none is left.
  std::filesystem::path tmp = dir_ / "tmp";
  std::filesystem::create_directories(tmp);
  struct TmpDir {
    std::string old;
    explicit TmpDir(const std::string& dir) {
      const char* was = std::getenv("TMPDIR");
      old = was ? was : "";
      ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDir() {
      if (old.empty()) {
        ::unsetenv("TMPDIR");
      } else {
        ::setenv("TMPDIR", old.c_str(), 1);
      }
    }
  } tmpDir(tmp.string());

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
    if (info.FilePath == dir_ / "c.db") {
      EXPECT_EQ(info.MultilayerNum, 0);
    }
  }
  EXPECT_EQ(testsupport::ReadText(v3Path), v3Before);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "converted copies are deleted";
}

// A reader left waiting on the FIFO, if any, goes when the FIFO is opened
// for writing once: the server's tasks can then end.
struct FifoReleaser {
  std::string path;
  ~FifoReleaser() {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
};

// A FIFO never reaches the probes, the converter or the database: each
// request is answered at once with the file not parsed, and the server
// goes on answering everyone else meanwhile.
TEST_F(CorrectionServerTest, SixteenParsesNamingAFifoAreAnsweredAtOnceAndHealthAnswersMeanwhile) {
  const std::string fifo = dir_ / "coefficients.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FifoReleaser release{fifo};
  std::vector<Envelope> answers(16);
  std::vector<std::thread> requests;
  for (Envelope& answer : answers) requests.emplace_back([&] { answer = Parse({fifo}); });
  webtest::Response health = webtest::Fetch(gFolder->httpPort, "GET", "/health");
  for (std::thread& t : requests) t.join();
  EXPECT_EQ(health.status, 200) << health.error;
  for (const Envelope& answer : answers) {
    EXPECT_EQ(answer.code, 0);
    ASSERT_TRUE(answer.data);
    ASSERT_EQ(answer.data->size(), 1u);
    EXPECT_EQ(answer.data->front().FilePath, fifo);
    EXPECT_FALSE(answer.data->front().ParseResult);
  }
  EXPECT_EQ(webtest::Fetch(gFolder->httpPort, "GET", "/health").status, 200);
}

TEST_F(CorrectionServerTest, TheLastGroupOfAParseLongerThanThePingWaitStillReachesTheWebClient) {
  // Converting the version 3 files takes six seconds, past the server's wait
  // for a pong; the ten others are pushed long before them.
  const std::filesystem::path exe(vyx::platform::ExecutablePath().value());
  const std::string real = (exe.parent_path() / "tool" / "dbConvert" / "coefvaultConvertTool").string();
  const std::string script = dir_ / "convert.sh";
  testsupport::WriteText(script, "#!/bin/sh\ncase \"$1\" in *v3.db) sleep 6;; esac\nexec '" + real + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  splitV4::SetConverterPath(script);
  struct Restore {
    ~Restore() { splitV4::SetConverterPath(""); }
  } restore;
  Plan v4;
  v4.version = 4;
  v4.screen = coefvault::fixture::Screen{"S", 32, 16, {}};
  v4.types = {1};
  Plan v3 = v4;
  v3.version = 3;
  std::vector<std::string> paths(10, MakeDb(v4, "a.db"));
  paths.resize(12, MakeDb(v3, "v3.db"));

  Envelope reply = Parse(paths);
  ASSERT_TRUE(reply.data);
  ASSERT_EQ(reply.data->size(), 12u);
  EXPECT_EQ(ParsePushes(3), (std::vector<size_t>{5, 5, 2}));
  for (const auto& info : *reply.data) EXPECT_TRUE(info.ParseResult) << info.FilePath;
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

  webtest::Response none = webtest::Fetch(gFolder->httpPort, "POST", "/api/v1/pylora/file/parsing",
                                          {{"Content-Type", "application/json"}}, R"({"path":[]})");
  EXPECT_EQ(none.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_FALSE(client_->Next(std::chrono::milliseconds(300)));
}


TEST_F(CorrectionServerTest, ConvertersOfAParseHoldNoSocketOfTheServerAndEndAtTheirTimeOut) {
  // Each converter lists its own descriptors, then hangs.
  const std::string script = dir_ / "convert.sh";
  const std::string fds = "'" + dir_ / "fds" + "'-$$";
  testsupport::WriteText(script, "#!/bin/sh\nfind /proc/$$/fd -mindepth 1 -printf '%f %l\\n' > " + fds + ".tmp\nmv " +
                                     fds + ".tmp " + fds + "\nexec sleep 30\n");
  ::chmod(script.c_str(), 0755);
  splitV4::SetConverterPath(script);
  splitV4::SetConverterTimeout(std::chrono::seconds(2));
  struct Restore {
    ~Restore() {
      splitV4::SetConverterPath("");
      splitV4::SetConverterTimeout(splitV4::kDefaultConverterTimeout);
    }
  } restore;
  testsupport::WriteText(dir_ / "a.db", "neither V2 nor V4");
  testsupport::WriteText(dir_ / "b.db", "neither V2 nor V4");

  const auto start = std::chrono::steady_clock::now();
  Envelope reply = Parse({dir_ / "a.db", dir_ / "b.db"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  EXPECT_EQ(reply.code, 0);
  ASSERT_TRUE(reply.data);
  ASSERT_EQ(reply.data->size(), 2u);
  for (const auto& info : *reply.data) EXPECT_FALSE(info.ParseResult) << info.FilePath;

  size_t converters = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("fds-", 0) != 0 || name.find(".tmp") != std::string::npos) continue;
    ++converters;
    const std::string listed = testsupport::ReadText(entry.path());
    EXPECT_THAT(listed, ::testing::Not(::testing::HasSubstr("socket:"))) << listed;
    EXPECT_THAT(listed, ::testing::HasSubstr("\n2 pipe:")) << listed;
    const std::string pid = name.substr(4);
    EXPECT_TRUE(testsupport::WaitFor([&] { return !std::filesystem::exists("/proc/" + pid); })) << pid;
  }
  EXPECT_EQ(converters, 2u);
}

// ---- uploads and exports through the routes -------------------------------------

class CoefficientRouteTest : public CorrectionServerTest {
 protected:
  void SetUp() override {
    // Short ticks, so that an export of two paced downloads pushes several times.
    correction::SetCorrectionTimings({std::chrono::milliseconds(0), std::chrono::seconds(10),
                                      std::chrono::milliseconds(100)});
    CorrectionServerTest::SetUp();
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    project_ = std::dynamic_pointer_cast<FakeProject>(vyx::FindObject("servicehandler.project"));
    ASSERT_TRUE(dc_ && project_);
    // Uploads name the application to the devices.
    ASSERT_FALSE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("test-app")).error());
  }
  void TearDown() override {
    CorrectionServerTest::TearDown();
    correction::SetCorrectionTimings({});
  }

  Device& AddDevice(int host) {
    devices_.push_back(std::make_unique<Device>(fmt::format("127.0.0.{}", host)));
    const Device& d = *devices_.back();
    model::Device r;
    r.IP = d.sim.Ip();
    r.APIPort = std::to_string(d.sim.Port());
    r.DeviceKey = d.Key();
    r.OnlineStatus = model::Online;
    r.ProtocolVersion = "V1.1";
    EXPECT_FALSE(dc_->SetData(DataCenterMemDataDeviceInfo, r, {d.Key()}).error());
    return *devices_.back();
  }

  // Screen "S" of the devices' cabinets.
  void Screen(const std::vector<std::pair<Device*, std::vector<correction::CabinetInfo>>>& devices,
              tandrel::Size size) {
    correction::ScreenInfos screen;
    screen.ScreenID = "S";
    screen.RectSize = size;
    for (const auto& [device, cabinets] : devices) {
      correction::CoeCanvas canvas;
      for (auto c : cabinets) {
        c.DeviceKey = device->Key();
        canvas.Cabinets.push_back(c);
      }
      screen.DevScreenInfos.push_back({device->Key(), {canvas}, {}});
    }
    project_->SetScreen(screen);
  }

  struct Answer {
    int64_t code = -1;
    std::string message;
    std::optional<std::vector<std::string>> data;
    static constexpr auto JsonFields() {
      return json::Fields(json::Field("code", &Answer::code), json::Field("message", &Answer::message),
                          json::Field("data", &Answer::data));
    }
  };
  template <class T>
  Answer Post(const std::string& route, const T& body) {
    webtest::Response r =
        webtest::Fetch(gFolder->httpPort, "POST", route, {{"Content-Type", "application/json"}}, json::Encode(body));
    EXPECT_EQ(r.status, 200) << r.error;
    Answer a;
    EXPECT_FALSE(json::Decode(r.body, &a)) << r.body;
    return a;
  }

  // Percents of the progress pushes the web client has received, up to the
  // first of 100 (or none within the deadline).
  std::vector<int64_t> ProgressPercents() {
    std::vector<int64_t> out;
    while (out.empty() || out.back() != 100) {
      std::optional<std::string> message = client_->Next(std::chrono::seconds(10));
      if (!message) break;
      if (message->find("coefficientProgressChange") == std::string::npos) continue;
      struct Push {
        struct Data {
          struct Event {
            int64_t percent = -1;
            static constexpr auto JsonFields() { return json::Fields(json::Field("percent", &Event::percent)); }
          } eventData;
          static constexpr auto JsonFields() { return json::Fields(json::Field("eventData", &Data::eventData)); }
        } data;
        static constexpr auto JsonFields() { return json::Fields(json::Field("data", &Push::data)); }
      } push;
      EXPECT_FALSE(json::Decode(*message, &push)) << *message;
      out.push_back(push.data.eventData.percent);
    }
    return out;
  }

  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<FakeProject> project_;
  std::vector<std::unique_ptr<Device>> devices_;
};

TEST_F(CoefficientRouteTest, ScreenUploadRouteDeliversEachDevicesPacketsAndAnswersZero) {
  Device& a = AddDevice(141);
  Device& b = AddDevice(142);
  Screen({{&a, {Cabinet(1, "", 0, 0, 32, 16), Cabinet(2, "", 32, 0, 32, 16)}}, {&b, {Cabinet(3, "", 0, 16, 64, 16)}}},
         {64, 32});
  Plan plan;
  plan.version = 4;
  plan.seed = 3;
  plan.screen = coefvault::fixture::Screen{"DB", 64, 32, {}};
  plan.types = {1};
  std::string db = MakeDb(plan, "screen.db");
  Answer r = Post("/api/v1/pylora/screen/coefficient/update",
                  correction::UploadScreenCoefficientReqParam{"S", db, {correction::ChromaCoefficientType},
                                                              correction::ScreenType, {}});
  EXPECT_EQ(r.code, 0) << r.message;
  EXPECT_EQ(r.message, "Success");
  ASSERT_EQ(a.api.PacketCount(), 1u);
  ASSERT_EQ(b.api.PacketCount(), 1u);
  std::vector<SimCoefficientApi::Packet> packets = a.api.Packets();
  for (const auto& piece : packets[0].pieces) {
    EXPECT_TRUE(piece.bytes == LibArea(db, 1, "DB", piece.cid == 1 ? 0 : 32, 0, 32, 16)) << piece.cid;
  }
  EXPECT_TRUE(b.api.Packets()[0].pieces.at(0).bytes == LibArea(db, 1, "DB", 0, 16, 64, 16));
}

// Neither an upload from a FIFO nor an export over one or into the server's
// own folder holds the one operation slot: each is refused with the route's
// failure and the next correction call runs.
TEST_F(CoefficientRouteTest, FifoOrServerFolderPathsAreRefusedAndTheNextOperationRuns) {
  const std::string fifo = dir_ / "coefficients.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FifoReleaser release{fifo};
  const std::string runtime = (gFolder->dir.Path() / "config/server/runtime.toml").string();
  const std::string runtimeBefore = testsupport::ReadText(runtime);
  const std::vector<correction::CoefficientTypeEnum> chroma{correction::ChromaCoefficientType};
  struct Case {
    std::string route;
    std::string body;
    std::string refusal;
  } cases[] = {
      {"/api/v1/pylora/screen/coefficient/update",
       json::Encode(correction::UploadScreenCoefficientReqParam{"S", fifo, chroma, correction::ScreenType, {}}),
       "read " + fifo + ": not a regular file"},
      {"/api/v1/pylora/screen/coefficient/export",
       json::Encode(correction::ExportScreenCoefficientReqParam{"S", fifo, chroma}),
       "template Create db failed: path " + fifo + " is not a regular file"},
      {"/api/v1/pylora/screen/coefficient/export",
       json::Encode(correction::ExportScreenCoefficientReqParam{"S", runtime, chroma}),
       "template Create db failed: path " + runtime + " lies in the server's own folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    webtest::Response r =
        webtest::Fetch(gFolder->httpPort, "POST", c.route, {{"Content-Type", "application/json"}}, c.body);
    ASSERT_EQ(r.status, 200) << r.error;
    Answer a;
    EXPECT_FALSE(json::Decode(r.body, &a)) << r.body;
    EXPECT_EQ(a.code, 2);
    EXPECT_EQ(a.message.rfind(c.refusal, 0), 0u) << a.message;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(testsupport::ReadText(runtime), runtimeBefore);

  Device& a = AddDevice(145);
  Screen({{&a, {Cabinet(1, "", 0, 0, 32, 16)}}}, {32, 16});
  Answer next = Post("/api/v1/pylora/screen/coefficient/export",
                     correction::ExportScreenCoefficientReqParam{"S", dir_ / "exported.db", chroma});
  EXPECT_EQ(next.code, 0) << next.message;
}

TEST_F(CoefficientRouteTest, ScreenExportRoutePushesTheClimbThenAHundredThenClearsTheCachesThenAnswers) {
  Device& a = AddDevice(143);
  Device& b = AddDevice(144);
  Screen({{&a, {Cabinet(1, "", 0, 0, 32, 16)}}, {&b, {Cabinet(2, "", 32, 0, 32, 16)}}}, {64, 16});
  std::string target = dir_ / "exported.db";
  Answer r = Post("/api/v1/pylora/screen/coefficient/export",
                  correction::ExportScreenCoefficientReqParam{"S", target, {correction::ChromaCoefficientType}});
  EXPECT_EQ(r.code, 0) << r.message;
  // Both caches were cleared by the time the reply came.
  EXPECT_EQ(a.api.CacheDeletes(), 1);
  EXPECT_EQ(b.api.CacheDeletes(), 1);
  // The two downloads start a second apart: the ticker climbs meanwhile.
  std::vector<int64_t> percents = ProgressPercents();
  ASSERT_GE(percents.size(), 3u);
  for (size_t i = 0; i + 1 < percents.size(); ++i) EXPECT_EQ(percents[i], int64_t(2 * (i + 1))) << i;
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(LibArea(target, 1, "S", 0, 0, 32, 16) == SimCoefficientApi::PixelBytes(0, 1, 0, 0, 32, 16, 18));
  EXPECT_TRUE(LibArea(target, 1, "S", 32, 0, 32, 16) == SimCoefficientApi::PixelBytes(0, 2, 0, 0, 32, 16, 18));
}

}  // namespace
}  // namespace pylora::correctiontest
