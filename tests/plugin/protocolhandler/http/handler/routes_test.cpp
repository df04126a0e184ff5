// The request handler components started by the loader behind the real HTTP
// server, with recording services registered for the command codes, a fake
// project index and the device proxy's catch-all behind them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <any>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/model/correction/correction.h"
#include "common/request/request.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/correction/correction_handler.h"
#include "plugin/protocolhandler/http/device/device_handler.h"
#include "plugin/protocolhandler/http/monitor/email_alarm_handler.h"
#include "plugin/protocolhandler/http/project/project_handler.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/screen/diagnostics_handler.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/servicehandler/project/preset.h"
#include "plugin/servicehandler/project/project_api.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora::httphandler {
namespace {

namespace fs = std::filesystem;
using webtest::Fetch;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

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

// ---- recording services ----

struct Sent {
  uint32_t code = 0;
  std::string data;  // "<kind> <value>"
  std::string source;
};

struct ScriptedReply {
  uint32_t code = 0;
  std::any data;
  vyx::Error err;
  bool noReply = false;
};

// What the services received and what they answer, shared by all of them.
class Services {
 public:
  static Services& Get() {
    static Services s;
    return s;
  }
  void Reset() {
    std::lock_guard lock(mu_);
    sent_.clear();
    replies_.clear();
  }
  void Script(uint32_t code, ScriptedReply reply) {
    std::lock_guard lock(mu_);
    replies_[code] = std::move(reply);
  }
  std::vector<Sent> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(sent_, {});
  }
  vyx::HandleResult Handle(const vyx::MessagePtr& m) {
    std::optional<ScriptedReply> reply;
    {
      std::lock_guard lock(mu_);
      sent_.push_back({m->GetCode(), Describe(m->GetData()), m->GetSource()});
      if (auto it = replies_.find(m->GetCode()); it != replies_.end()) reply = it->second;
    }
    if (!reply) return WarpFastMessage(Success, fmt::format("reply of {}", m->GetCode()));
    if (reply->noReply) return reply->err;
    return WarpFastMessage(static_cast<ErrCodeType>(reply->code), reply->data, reply->err);
  }

  // The kind of a command's data and its value.
  static std::string Describe(const std::any& d) {
    using namespace correction;
    if (!d.has_value()) return "null";
    if (auto* b = std::any_cast<std::vector<uint8_t>>(&d)) return "bytes " + std::string(b->begin(), b->end());
    if (auto* s = std::any_cast<std::string>(&d)) return "text " + *s;
    if (auto* l = std::any_cast<std::vector<std::string>>(&d)) return "list " + json::Encode(*l);
    if (auto* r = std::any_cast<PresetNameInfo>(&d)) return "PresetNameInfo " + json::Encode(*r);
    if (auto* r = std::any_cast<UploadScreenCoefficientReqParam>(&d)) return "UploadScreen " + json::Encode(*r);
    if (auto* r = std::any_cast<BatchUploadCoefficientReqParam>(&d)) return "BatchUpload " + json::Encode(*r);
    if (auto* r = std::any_cast<CabinetUploadCoefficientParam>(&d)) return "CabinetUpload " + json::Encode(*r);
    if (auto* r = std::any_cast<ExportScreenCoefficientReqParam>(&d)) return "ExportScreen " + json::Encode(*r);
    if (auto* r = std::any_cast<CabinetExportCoefficientParam>(&d)) return "CabinetExport " + json::Encode(*r);
    return std::string("other ") + d.type().name();
  }

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
  std::map<uint32_t, ScriptedReply> replies_;
};

// Registers the codes of its initialisation parameter (a JSON list).
class RecordingService final : public vyx::Component {
 public:
  RecordingService() : vyx::Component("go.test.recordingservice") {}
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};

 protected:
  vyx::Error OnObjectInit(const std::string& parm) override { return json::Decode(parm, &codes_); }
  vyx::Error OnReady() override {
    for (uint32_t code : codes_) {
      AddCommandHandler(code, [](const vyx::MessagePtr& m) { return Services::Get().Handle(m); });
    }
    return RegisterHandlers(commands_.get().get(), nullptr);
  }

 private:
  std::vector<uint32_t> codes_;
};

// The project index as the document routes use it.
class FakeProject final : public vyx::Component, public IProject {
 public:
  FakeProject() : vyx::Component("go.test.project") {}

  static inline std::mutex mu;
  static inline std::vector<std::string> calls;
  static inline vyx::Error failure;

  vyx::Error SaveProjectDocData(const std::string& path, const std::string& projectId) override {
    std::lock_guard lock(mu);
    calls.push_back(fmt::format("save {} {}", path, projectId));
    return failure;
  }
  vyx::Error UpdateProjectDocData(const std::string& path, const std::vector<std::string>& keys, bool online) override {
    std::lock_guard lock(mu);
    calls.push_back(fmt::format("update {} {} {}", path, json::Encode(keys), online));
    return failure;
  }
  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string&) override { return {}; }
  std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string&) override { return std::nullopt; }
  std::vector<std::string> GetDeviceListInScreen(const std::string&) override { return {}; }
  vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string&) override { return std::string(); }
  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string&, model::CabinetInfoType,
                                                model::CabinetInfoType) override {
    return {};
  }
  std::vector<std::string> GetScreenListInProject(const std::string&) override { return {}; }
  std::map<std::string, std::vector<std::string>> GetScreenMap() override { return {}; }
  correction::ScreenInfos ScreenTopologyCabinets(const std::string&) override { return {}; }
  correction::ScreenInfos SortScreenCanvasRect(const std::string&) override { return {}; }
};

// The envelope with a message that may need escaping.
std::string Envelope(int code, std::string_view data, const std::string& message) {
  return fmt::format(R"({{"code":{},"data":{},"message":{}}})", code, data, json::Encode(message));
}

// No JSON form is registered for it.
struct Opaque {};

constexpr const char* kDevice = "protocolhandler.http.device.device";
constexpr const char* kCorrection = "protocolhandler.http.correction.correction";
constexpr const char* kEmail = "protocolhandler.http.monitor.emailAlarm";
constexpr const char* kDiagnostics = "protocolhandler.http.screen.diagnostics";
constexpr const char* kProject = "protocolhandler.http.project.project";

const std::set<uint32_t> kAllCodes = {0,  1,  2,  3,   76,  82,  83,  84,  85,  86,  87,  88,  89,  77,  78,
                                      79, 80, 81, 98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109};

class HandlerRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = [] {
      RegisterDataCenterPlugin();
      RegisterWebServerPlugin();
      proxy::RegisterProxyPlugin();
      RegisterDeviceHandlerPlugin();
      RegisterCorrectionHandlerPlugin();
      RegisterEmailAlarmHandlerPlugin();
      RegisterDiagnosticsHandlerPlugin();
      RegisterProjectHandlerPlugin();
      vyx::PluginInfo p{"go.test.handlerfakes",
                        "1.0.0",
                        {{"go.test.recordingservice", "1.0.0", vyx::MakeCreator<RecordingService>(), ""},
                         {"go.test.project", "1.0.0", vyx::MakeCreator<FakeProject>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    ASSERT_TRUE(once);
    Services::Get().Reset();
    {
      std::lock_guard lock(FakeProject::mu);
      FakeProject::calls.clear();
      FakeProject::failure = {};
    }
  }
  void TearDown() override {
    if (loader_) (void)loader_->Stop();
  }

  // Starts the server with services for `codes` and, when asked, the project index.
  void Start(const std::set<uint32_t>& codes = kAllCodes, bool withProject = true) {
    vyx::testing::ResetObjects();
    std::string config =
        testsupport::FrameworkObjects("", {.exceptionManager = false}) + testsupport::WebServerObject();
    if (withProject) config += testsupport::ObjectTable("go.test.project", "servicehandler.project");
    config += testsupport::ObjectTable("go.test.recordingservice", "test.services",
                                       json::Encode(std::vector<uint32_t>(codes.begin(), codes.end())));
    for (const char* name : {kDevice, kCorrection, kEmail, kDiagnostics, kProject}) {
      config += testsupport::ObjectTable(fmt::format("go.pylora.{}", name), name);
    }
    config += testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.dispatcher",
                                       "protocolhandler.http.proxy.dispatcher");
    loader_ = testsupport::NewLoader();
    ASSERT_TRUE(loader_);
    vyx::Error e = loader_->Start(config);
    ASSERT_FALSE(e) << e.Text();
  }

  webtest::Response Send(std::string_view method, std::string_view target, std::string body = {},
                         std::string contentType = "application/json", bool gzip = false) {
    webtest::HeaderList headers;
    if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
    if (gzip) {
      headers.emplace_back("Content-Encoding", "gzip");
      body = Gzip(body);
    }
    return Fetch(port_, method, target, headers, std::move(body));
  }

  uint16_t port_ = gFolder->httpPort;
  std::shared_ptr<vyx::IVYXApplication> loader_;
};

TEST_F(HandlerRoutesTest, EveryOwnRouteSendsItsCommandWithItsData) {
  Start();
  const std::string bytes = R"({"screenId":"s1"})";
  const std::string gz = Gzip(bytes);
  const std::string upload =
      R"({"screenID":"s1","path":"/c.db","coefficientType":[0,2],"objType":1,)"
      R"("cabinetModules":[{"deviceKey":"k","cabinetIDs":[5],"moduleIDs":["5/1"]}]})";
  const std::string batch =
      R"({"screenID":"s1","correctionMode":2,"coefficientDBInfo":[{"filePath":"/a.db","coefficientType":[1],)"
      R"("cabinetModules":[],"idList":[{"deviceKey":"k","cabinetInfos":[{"cabinetID":5,"moduleID":"5/2",)"
      R"("originSN":"o","targetSN":"t"}]}]}]})";
  const std::string cabinetUpload = R"({"idList":[],"objType":2,"coefficientType":[0],"path":"/b.db"})";
  const std::string exportScreen = R"({"screenID":"s2","path":"/e.db","coefficientType":[2]})";
  const std::string cabinetExport = R"({"cabinetModules":[],"objType":3,"coefficientType":[0],"path":"/f.db"})";
  const std::string preset = R"({"params":[{"deviceKey":"127.0.0.5:8001","screenIDList":["s1"]}],"sequenceNumber":3,"name":"p"})";
  const std::string form = "application/x-www-form-urlencoded";

  struct Row {
    const char* method;
    std::string target;
    std::string body;
    std::string contentType;
    bool gzip;
    uint32_t code;
    std::string data;  // what the service receives
    const char* source;
  } rows[] = {
      {"GET", "/api/pylora/device/protocol-version", "", "", false, 1, "null", kDevice},
      {"GET", "/api/pylora/device/multifunc-card/light-sensor/info", "", "", false, 2, "null", kDevice},
      {"PUT", "/api/pylora/device/cabinet/group/brightness/relativecontrol", bytes, "application/json", true, 76,
       "bytes " + bytes, kDevice},
      {"GET", "/api/pylora/device/check?ip=127.0.0.5%3A8001", "", "", false, 106, "text 127.0.0.5:8001", kDevice},
      {"GET", "/api/v1/pylora/device/device-list", "", "", false, 0, "null", kDevice},
      {"GET", "/api/v1/pylora/device/appid", "", "", false, 3, "null", kDevice},
      {"GET", "/API/V1/Pylora/Device/AppID/", "", "", false, 3, "null", kDevice},
      {"GET", "/api/v1/pylora/device/location", "", "", false, 83, "null", kDevice},
      {"POST", "/api/v1/pylora/device/sunrisetime", bytes, "application/json", true, 82, "bytes " + gz, kDevice},
      {"POST", "/api/v1/pylora/device/cloud/bind", bytes, "application/json", true, 107, "bytes " + gz, kDevice},
      {"GET", "/api/v1/pylora/device/cloud/node", "", "", false, 108, "null", kDevice},
      {"GET", "/api/v1/pylora/device/cloud/url", "", "", false, 109, "null", kDevice},
      {"POST", "/api/v1/pylora/file/parsing", R"({"path":["a.db","b.db"]})", "application/json", true, 84,
       R"(list ["a.db","b.db"])", kCorrection},
      {"POST", "/api/v1/pylora/file/parsing", "path=a.db&path=b%20c.db", form, false, 84, R"(list ["a.db","b c.db"])",
       kCorrection},
      {"POST", "/api/v1/pylora/file/parsing", "{}", "application/json", false, 84, "list []", kCorrection},
      {"POST", "/api/v1/pylora/screen/coefficient/update", upload, "application/json", true, 85, "UploadScreen " + upload,
       kCorrection},
      {"POST", "/api/v1/pylora/correction/coefficient/update", batch, "application/json", false, 86,
       "BatchUpload " + batch, kCorrection},
      {"POST", "/api/v1/pylora/cabinet/coefficient/update", cabinetUpload, "application/json", false, 87,
       "CabinetUpload " + cabinetUpload, kCorrection},
      {"POST", "/api/v1/pylora/screen/coefficient/export", exportScreen, "application/json", false, 88,
       "ExportScreen " + exportScreen, kCorrection},
      {"POST", "/api/v1/pylora/screen/coefficient/export",
       "<req><screenID>s2</screenID><path>/e.db</path><coefficientType>2</coefficientType></req>", "text/xml", false,
       88, "ExportScreen " + exportScreen, kCorrection},
      {"POST", "/api/v1/pylora/cabinet/coefficient/export", cabinetExport, "application/json", false, 89,
       "CabinetExport " + cabinetExport, kCorrection},
      {"POST", "/api/v1/pylora/monitor/alarm-config/update", bytes, "application/json", true, 77, "bytes " + bytes,
       kEmail},
      {"POST", "/api/v1/pylora/monitor/temperature-unit/update", bytes, "application/json", true, 80, "bytes " + bytes,
       kEmail},
      {"GET", "/api/v1/pylora/monitor/alarm-config/get", bytes, "application/json", true, 78, "bytes " + bytes, kEmail},
      {"GET", "/api/v1/pylora/monitor/alarm-config/get", "", "", false, 78, "bytes ", kEmail},
      {"POST", "/api/v1/pylora/monitor/alarm-config/emailVerify", bytes, "application/json", true, 79,
       "bytes " + bytes, kEmail},
      {"POST", "/api/v1/pylora/monitor/language/update", bytes, "application/json", true, 81, "bytes " + bytes, kEmail},
      {"POST", "/api/v1/screen/diagnostics/", bytes, "application/json", true, 98, "bytes " + gz, kDiagnostics},
      {"POST", "/api/v1/screen/diagnostics", bytes, "application/json", false, 98, "bytes " + bytes, kDiagnostics},
      {"GET", "/api/v1/screen/diagnostics/state?screenId=s1", "", "", false, 99, "text s1", kDiagnostics},
      {"GET", "/api/v1/screen/diagnostics/state", "", "", false, 99, "text ", kDiagnostics},
      {"GET", "/api/v1/screen/diagnostics/originPoint/status?screenId=s2", "", "", false, 100, "text s2", kDiagnostics},
      {"POST", "/api/v1/screen/diagnostics/originPoint/export", bytes, "application/json", true, 102, "bytes " + gz,
       kDiagnostics},
      {"POST", "/api/v1/screen/diagnostics/originPoint/update", bytes, "application/json", true, 101, "bytes " + gz,
       kDiagnostics},
      {"POST", "/api/v1/screen/diagnostics/originPoint/compare", bytes, "application/json", true, 104, "bytes " + gz,
       kDiagnostics},
      {"POST", "/api/v1/screen/diagnostics/originPoint/restore", bytes, "application/json", true, 103, "bytes " + gz,
       kDiagnostics},
      {"POST", "/api/v1/pylora/preset/name/update", preset, "application/json", true, 105, "PresetNameInfo " + preset,
       kProject},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.method, row.target));
    webtest::Response r = Send(row.method, row.target, row.body, row.contentType, row.gzip);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, fmt::format(R"({{"code":0,"data":"reply of {}","message":"Success"}})", row.code));
    std::vector<Sent> sent = Services::Get().Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, row.code);
    EXPECT_EQ(sent[0].data, row.data);
    EXPECT_EQ(sent[0].source, row.source);
  }
}

TEST_F(HandlerRoutesTest, TypedBodiesThatCannotBeDecodedAnswerTheirRouteCodeAndSendNothing) {
  Start();
  std::string badJson;
  {
    correction::UploadScreenCoefficientReqParam probe;
    badJson = json::Decode("{", &probe).Text();
  }
  std::string badForm;
  {
    correction::BatchUploadCoefficientReqParam probe;
    badForm = json::Decode(R"({"screenID":"s","correctionMode":"x"})", &probe).Text();
  }
  struct Row {
    const char* target;
    const char* contentType;
    const char* body;
    std::string answer;
  } rows[] = {
      {"/api/v1/pylora/file/parsing", "text/plain", R"({"path":[]})",
       R"({"code":4,"data":null,"message":"Unprocessable Entity"})"},
      {"/api/v1/pylora/screen/coefficient/update", "application/json", "{",
       Envelope(4, "null", badJson)},
      {"/api/v1/pylora/correction/coefficient/update", "application/x-www-form-urlencoded", "screenID=s&correctionMode=x",
       Envelope(4, "null", badForm)},
      {"/api/v1/pylora/cabinet/coefficient/update", "text/plain", "{}",
       R"({"code":1,"data":null,"message":"Unprocessable Entity"})"},
      {"/api/v1/pylora/screen/coefficient/export", "text/plain", "{}",
       R"({"code":4,"data":null,"message":"exportScreenCoefficient BodyParser failed: Unprocessable Entity"})"},
      {"/api/v1/pylora/cabinet/coefficient/export", "", "{}",
       R"({"code":4,"data":null,"message":"exportCabinetCoefficient BodyParser failed: Unprocessable Entity"})"},
      {"/api/v1/pylora/preset/name/update", "text/plain", "{}",
       R"({"code":4,"data":null,"message":"Unprocessable Entity"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    webtest::Response r = Send("POST", row.target, row.body, row.contentType);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, row.answer);
  }
  EXPECT_TRUE(Services::Get().Take().empty());
}

TEST_F(HandlerRoutesTest, AFailedSendAnswersByTheRuleOfItsHandler) {
  Start();
  const vyx::Error err = vyx::Error::New("service failed");
  struct Row {
    const char* method;
    const char* target;
    uint32_t code;
    ScriptedReply reply;
    const char* answer;
  } rows[] = {
      // Device, correction and e-mail alarm: the reply that came with the error.
      {"PUT", "/api/pylora/device/cabinet/group/brightness/relativecontrol", 76, {15, std::string("{x"), err},
       R"({"code":15,"data":"{x","message":"service failed"})"},
      {"POST", "/api/v1/pylora/device/cloud/bind", 107, {72, int64_t{4}, err},
       R"({"code":72,"data":4,"message":"service failed"})"},
      {"POST", "/api/v1/pylora/screen/coefficient/update", 85, {2, std::vector<std::string>{"k1"}, err},
       R"({"code":2,"data":["k1"],"message":"service failed"})"},
      {"POST", "/api/v1/pylora/monitor/alarm-config/emailVerify", 79, {2, std::string("{x"), err},
       R"({"code":2,"data":"{x","message":"service failed"})"},
      // No reply at all.
      {"GET", "/api/v1/pylora/device/location", 83, {0, {}, err, true},
       R"({"code":3,"data":null,"message":"service failed"})"},
      {"GET", "/api/v1/pylora/device/appid", 3, {0, {}, {}, true},
       R"({"code":3,"data":null,"message":"command 3 gave no reply"})"},
      // Diagnostics and project: code 3 and null data, whatever came back.
      {"POST", "/api/v1/screen/diagnostics/originPoint/restore", 103, {14, std::string("archive"), err},
       R"({"code":3,"data":null,"message":"service failed"})"},
      {"POST", "/api/v1/pylora/preset/name/update", 105, {16, {}, err},
       R"({"code":3,"data":null,"message":"service failed"})"},
      // A failure code without an error reads "Success".
      {"POST", "/api/v1/pylora/monitor/language/update", 81, {1, std::string("{\"languageType\":3}"), {}},
       R"({"code":1,"data":"{\"languageType\":3}","message":"Success"})"},
      {"GET", "/api/v1/screen/diagnostics/state", 99, {1, {}, {}}, R"({"code":1,"data":null,"message":"Success"})"},
  };
  for (const Row& row : rows) Services::Get().Script(row.code, row.reply);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    webtest::Response r = Send(row.method, row.target, "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, row.answer);
  }
}

TEST_F(HandlerRoutesTest, RoutesOfServicesThatAreNotConfiguredAnswerCode3WithTheDispatchersText) {
  std::set<uint32_t> codes = kAllCodes;
  for (uint32_t c : {77u, 78u, 79u, 80u, 81u, 98u, 99u, 100u, 101u, 102u, 103u, 104u, 108u}) codes.erase(c);
  Start(codes);
  struct Row {
    const char* method;
    const char* target;
    uint32_t code;
  } rows[] = {
      {"POST", "/api/v1/pylora/monitor/alarm-config/update", 77},
      {"GET", "/api/v1/pylora/monitor/alarm-config/get", 78},
      {"POST", "/api/v1/pylora/monitor/alarm-config/emailVerify", 79},
      {"POST", "/api/v1/pylora/monitor/temperature-unit/update", 80},
      {"POST", "/api/v1/pylora/monitor/language/update", 81},
      {"POST", "/api/v1/screen/diagnostics/", 98},
      {"GET", "/api/v1/screen/diagnostics/state", 99},
      {"GET", "/api/v1/screen/diagnostics/originPoint/status", 100},
      {"POST", "/api/v1/screen/diagnostics/originPoint/update", 101},
      {"POST", "/api/v1/screen/diagnostics/originPoint/export", 102},
      {"POST", "/api/v1/screen/diagnostics/originPoint/restore", 103},
      {"POST", "/api/v1/screen/diagnostics/originPoint/compare", 104},
      {"GET", "/api/v1/pylora/device/cloud/node", 108},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    webtest::Response r = Send(row.method, row.target, "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              fmt::format(R"({{"code":3,"data":null,"message":"command not exists error : Code={}"}})", row.code));
  }
}

TEST_F(HandlerRoutesTest, AMethodThatMatchesNoOwnRouteReachesTheDeviceProxy) {
  Start();
  for (const char* method : {"GET", "PUT"}) {
    webtest::Response r = Send(method, "/api/v1/pylora/file/parsing", "{}");
    EXPECT_EQ(r.body, R"({"code":3,"data":null,"message":"header no device key"})") << method;
  }
  webtest::Response r = Send("POST", "/api/v1/pylora/device/device-list");
  EXPECT_EQ(r.body, R"({"code":3,"data":null,"message":"header no device key"})");
  EXPECT_TRUE(Services::Get().Take().empty());
}

TEST_F(HandlerRoutesTest, ReplyDataWithoutAJsonFormAnswersTheEncodingFailure) {
  Start();
  Services::Get().Script(3, {0, Opaque{}, {}});
  webtest::Response r = Send("GET", "/api/v1/pylora/device/appid");
  EXPECT_EQ(r.status, 200);
  // Never an empty answer: the envelope says why the data is missing.
  EXPECT_EQ(r.body.rfind(R"({"code":19,"data":null,"message":"json: unsupported type: )", 0), 0u) << r.body;
}

TEST_F(HandlerRoutesTest, ProjectDocumentRoutesCallTheProjectIndex) {
  Start();
  struct Row {
    const char* target;
    const char* contentType;
    const char* body;
    vyx::Error failure;
    std::string answer;
    const char* call;  // none when the index is not called
  } rows[] = {
      {"/api/v1/pylora/project/doc/data", "application/json", R"({"path":"/tmp/p.zip","projectId":"p1"})", {},
       R"({"code":0,"data":null,"message":"Success"})", "save /tmp/p.zip p1"},
      // Always decoded as JSON, whatever the client declared.
      {"/api/v1/pylora/project/doc/update", "text/plain",
       R"({"path":"/tmp/p.zip","deviceKeyList":["127.0.0.5:8001"],"isOnlineMode":true})", {},
       R"({"code":0,"data":null,"message":"Success"})", R"(update /tmp/p.zip ["127.0.0.5:8001"] true)"},
      {"/api/v1/pylora/project/doc/data", "application/json", R"({"path":"/nope/p.zip","projectId":"p1"})",
       vyx::Error::New("saveProjectDocData creating ZIP file err:no such folder"),
       R"({"code":3,"data":null,"message":"saveProjectDocData creating ZIP file err:no such folder"})",
       "save /nope/p.zip p1"},
      {"/api/v1/pylora/project/doc/update", "application/json", R"({"path":"/tmp/p.zip"})",
       vyx::Error::New("bad document"), R"({"code":3,"data":null,"message":"bad document"})", "update /tmp/p.zip [] false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    {
      std::lock_guard lock(FakeProject::mu);
      FakeProject::calls.clear();
      FakeProject::failure = row.failure;
    }
    webtest::Response r = Send("POST", row.target, row.body, row.contentType);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, row.answer);
    std::lock_guard lock(FakeProject::mu);
    EXPECT_EQ(FakeProject::calls, std::vector<std::string>{row.call});
  }

  for (const char* target : {"/api/v1/pylora/project/doc/data", "/api/v1/pylora/project/doc/update"}) {
    ProjectDocDataRequest probe;
    const std::string decodeErr = json::Decode("path=x", &probe).Text();
    webtest::Response r = Send("POST", target, "path=x", "application/x-www-form-urlencoded");
    EXPECT_EQ(r.body, Envelope(4, "null", decodeErr)) << target;
  }
  std::lock_guard lock(FakeProject::mu);
  EXPECT_EQ(FakeProject::calls.size(), 1u);  // the last row's call only
}

// A NUL would cut the path short and name another file: each route refuses
// the body as one it cannot use, before its service or index is reached.
TEST_F(HandlerRoutesTest, APathHoldingNulIsRefusedAsABadBodyAndReachesNothing) {
  Start();
  const std::string cut = R"(/tmp/c.db\u0000.txt)";
  struct Row {
    const char* target;
    std::string body;
    std::string answer;
  } rows[] = {
      {"/api/v1/pylora/file/parsing", R"({"path":["/tmp/a.db",")" + cut + R"("]})",
       R"({"code":4,"data":null,"message":"path holds a NUL byte"})"},
      {"/api/v1/pylora/screen/coefficient/update", R"({"screenID":"s1","path":")" + cut + R"("})",
       R"({"code":4,"data":null,"message":"path holds a NUL byte"})"},
      {"/api/v1/pylora/correction/coefficient/update",
       R"({"screenID":"s1","coefficientDBInfo":[{"filePath":"/tmp/a.db"},{"filePath":")" + cut + R"("}]})",
       R"({"code":4,"data":null,"message":"filePath holds a NUL byte"})"},
      {"/api/v1/pylora/cabinet/coefficient/update", R"({"path":")" + cut + R"("})",
       R"({"code":1,"data":null,"message":"path holds a NUL byte"})"},
      {"/api/v1/pylora/screen/coefficient/export", R"({"screenID":"s1","path":")" + cut + R"("})",
       R"({"code":4,"data":null,"message":"exportScreenCoefficient BodyParser failed: path holds a NUL byte"})"},
      {"/api/v1/pylora/cabinet/coefficient/export", R"({"path":")" + cut + R"("})",
       R"({"code":4,"data":null,"message":"exportCabinetCoefficient BodyParser failed: path holds a NUL byte"})"},
      {"/api/v1/pylora/project/doc/data", R"({"path":")" + cut + R"(","projectId":"p1"})",
       R"({"code":4,"data":null,"message":"path holds a NUL byte"})"},
      {"/api/v1/pylora/project/doc/update", R"({"path":")" + cut + R"("})",
       R"({"code":4,"data":null,"message":"path holds a NUL byte"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    webtest::Response r = Send("POST", row.target, row.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, row.answer);
  }
  // A form body decodes %00 into the path as well.
  webtest::Response r =
      Send("POST", "/api/v1/pylora/file/parsing", "path=a.db%00.txt", "application/x-www-form-urlencoded");
  EXPECT_EQ(r.body, R"({"code":4,"data":null,"message":"path holds a NUL byte"})");
  EXPECT_TRUE(Services::Get().Take().empty());
  std::lock_guard lock(FakeProject::mu);
  EXPECT_TRUE(FakeProject::calls.empty());
}

TEST_F(HandlerRoutesTest, WithoutTheProjectIndexTheDocumentRoutesAnswerCode3) {
  Start(kAllCodes, false);
  webtest::Response r = Send("POST", "/api/v1/pylora/project/doc/data", R"({"path":"/tmp/p.zip","projectId":"p1"})");
  EXPECT_EQ(r.body, R"({"code":3,"data":null,"message":"projectService is not available"})");
  // The preset route needs no index: it goes through its command.
  r = Send("POST", "/api/v1/pylora/preset/name/update", R"({"name":"p"})");
  EXPECT_EQ(r.body, R"({"code":0,"data":"reply of 105","message":"Success"})");
}

}  // namespace
}  // namespace pylora::httphandler
