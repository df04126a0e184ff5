// The diagnostics component started by the loader with the road of the
// device reports (channels, dispatcher, router, the "V1.1" monitor handler),
// a project index and an e-mail alarm service that answer what the test
// sets, and a push recorder in place of the web clients' endpoint. Simulated
// devices with the diagnosis API report on their channels.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/screen/diagnostics_handler.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/monitor/email_alarm_api.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics.h"
#include "plugin/servicehandler/websocket/client.h"
#include "plugin/servicehandler/websocket/transporter.h"
#include "support/datacenter_files.h"
#include "support/devicesim/diagnostics_api.h"
#include "support/devicesim/sim_device.h"
#include "support/push_recorder.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::diagtest {

using namespace std::chrono_literals;
using devicesim::SimDevice;
using devicesim::SimDiagnosticsApi;
using diagnostics::RunView;

using testsupport::WaitFor;

// The project index: the screens' device keys as the test sets them.
class FakeProject final : public vyx::Component, public IProject {
 public:
  static constexpr const char* kComponentId = "go.test.diagproject";
  FakeProject() : vyx::Component(kComponentId) {}

  void SetScreen(const std::string& screenId, std::vector<std::string> keys) {
    std::lock_guard lock(mu_);
    screens_[screenId] = std::move(keys);
  }

  std::vector<std::string> GetDeviceListInScreen(const std::string& screenId) override {
    std::lock_guard lock(mu_);
    auto it = screens_.find(screenId);
    return it == screens_.end() ? std::vector<std::string>{} : it->second;
  }
  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string&) override {
    return tandrel::device::DeviceInfo{};
  }
  // The index entry of a device; none unless set.
  void SetDeviceInfo(const std::string& key, model::DeviceInfo info) {
    std::lock_guard lock(mu_);
    infos_[key] = std::move(info);
  }
  void ClearDeviceInfo(const std::string& key) {
    std::lock_guard lock(mu_);
    infos_.erase(key);
  }
  std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string& key) override {
    std::lock_guard lock(mu_);
    auto it = infos_.find(key);
    return it == infos_.end() ? std::nullopt : std::optional<model::DeviceInfo>(it->second);
  }
  vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string&) override { return std::string(); }
  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string&, model::CabinetInfoType,
                                                model::CabinetInfoType) override {
    return model::ScreensInfo{};
  }
  std::vector<std::string> GetScreenListInProject(const std::string&) override { return {}; }
  std::map<std::string, std::vector<std::string>> GetScreenMap() override { return {}; }
  vyx::Error SaveProjectDocData(const std::string&, const std::string&) override { return {}; }
  correction::ScreenInfos ScreenTopologyCabinets(const std::string&) override { return {}; }
  correction::ScreenInfos SortScreenCanvasRect(const std::string&) override { return {}; }
  vyx::Error UpdateProjectDocData(const std::string&, const std::vector<std::string>&, bool) override { return {}; }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> screens_;
  std::map<std::string, model::DeviceInfo> infos_;
};

// The e-mail alarm service: English, no recipients.
class FakeEmailAlarm final : public vyx::Component, public IEmailAlarm {
 public:
  static constexpr const char* kComponentId = "go.test.diagemail";
  FakeEmailAlarm() : vyx::Component(kComponentId) {}

  model::EmailAlarmConfig GetEmailConfig() override { return {}; }
  std::vector<std::string> GetEmailsWithScreenId(const std::string&) override { return {}; }
  model::LanguageType GetLangType() override { return model::English; }
  std::vector<screen::MonitorInfoTableItem> GetPDFAlarms(const std::vector<std::string>&,
                                                         const std::vector<tandrel::report::AlarmInfoResult>&) override {
    return {};
  }
  vyx::Error SaveEmailConfig(const model::EmailAlarmConfig&) override { return {}; }
  vyx::Error SendEmail(const std::string&, const std::vector<std::string>&, const std::string&,
                       const std::vector<std::string>&) override {
    return vyx::Error::New("no mail here");
  }
};

inline void RegisterDiagnosticsFakes() {
  static const bool done = [] {
    vyx::PluginInfo p{"go.test.diagfakes",
                      "1.0.0",
                      {{FakeProject::kComponentId, "1.0.0", vyx::MakeCreator<FakeProject>(), ""},
                       {FakeEmailAlarm::kComponentId, "1.0.0", vyx::MakeCreator<FakeEmailAlarm>(), ""}}};
    return !vyx::RegisterPlugin(p);
  }();
  (void)done;
}

// The runs whose result handling has ended, in that order.
class HandledRuns {
 public:
  void Add(const RunView& run) {
    std::lock_guard lock(mu_);
    runs_.push_back(run);
    cv_.notify_all();
  }
  bool Wait(size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return runs_.size() >= count; });
  }
  std::vector<RunView> All() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return runs_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RunView> runs_;
};

// A simulated device with the diagnosis API and an open channel.
struct Device {
  explicit Device(const std::string& ip) : sim(SimDevice::Options{ip}), started(!sim.Start()), api(sim) {}
  std::string Key() const { return sim.Key(); }
  SimDevice sim;
  bool started;
  SimDiagnosticsApi api;
};

// A command's answer.
struct Reply {
  uint32_t code = 0;
  std::any data;
  vyx::Error error;
  bool hasReply = false;

  template <class T>
  const T* DataAs() const {
    return std::any_cast<T>(&data);
  }
};

inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

class DiagnosticsFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    RegisterTransportPlugin();
    RegisterDiagnosticsFakes();
    testsupport::RegisterPushRecorder();
    vyx::ws::RegisterWebSocketPlugin();
    RegisterWebServerPlugin();
    RegisterPushEndpointPlugin();
    httphandler::RegisterDiagnosticsHandlerPlugin();
    diagnostics::RegisterDiagnosticsPlugin();
  }

  // The web clients' side: a recorder of the pushes, or the real web
  // server with the diagnosis routes and the push endpoint.
  std::string WebClientsSide() const {
    if (!realServer_) return testsupport::ObjectTable("go.test.pushrecorder", kPushEndpointObject);
    return testsupport::ObjectTable("go.vyx.websocket", "websocket") + testsupport::WebServerObject() +
           testsupport::ObjectTable("go.pylora.protocolhandler.http.screen.diagnostics",
                                    "protocolhandler.http.screen.diagnostics") +
           testsupport::ObjectTable(kPushEndpointId, kPushEndpointObject, "");
  }

  void TearDown() override {
    devices_.clear();
    if (loader_) (void)loader_->Stop();
    loader_.reset();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, vyx::NewConsoleLogWriter(),
                                    vyx::NewLogFormat(vyx::LoggerFormat::kDefaultLayout));
    diagnostics::SetDiagnosticsTimings({});
  }

  // Loads the objects; `timings` stand for the run's durations.
  void Start() { Start(Timings()); }
  void Start(diagnostics::DiagnosticsTimings timings) {
    diagnostics::SetDiagnosticsTimings(timings);
    testsupport::UseDataCenterFolder(dir_);
    const std::string config =
        testsupport::FileLogTables(LogPath()) + testsupport::FrameworkObjects(dir_ / "exception") + WebClientsSide() +
        testsupport::ReportRoadObject("websocket", "{}") + testsupport::ReportRoadObjects() +
        testsupport::ReportRoadObject("v1_0.monitor") +
        testsupport::ObjectTable(emailAlarmComponent_, "servicehandler.monitor.emailAlarm") +
        testsupport::ObjectTable(FakeProject::kComponentId, "servicehandler.project") +
        testsupport::ObjectTable("go.pylora.servicehandler.screen.diagnostics", "servicehandler.diagnostics",
                                 fmt::format(R"({{"converterPath":"{}"}})", ConverterPath()));
    vyx::Error e = testsupport::StartLoader(loader_, config, stdout_);
    ASSERT_FALSE(e) << e.Text();
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    commands_ = std::dynamic_pointer_cast<vyx::CommandDispatcher>(vyx::FindObject("commandDispatcher"));
    events_ = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    transport_ = std::dynamic_pointer_cast<Transporter>(vyx::FindObject(kTransporterObject));
    pushes_ = std::dynamic_pointer_cast<testsupport::PushRecorder>(vyx::FindObject(kPushEndpointObject));
    project_ = std::dynamic_pointer_cast<FakeProject>(vyx::FindObject("servicehandler.project"));
    service_ = diagnostics::DiagnosticsServiceOf(vyx::FindObject("servicehandler.diagnostics"));
    ASSERT_TRUE(dc_ && commands_ && events_ && transport_ && project_ && service_);
    ASSERT_TRUE(realServer_ || pushes_);
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("diag-test-app")).ok());
    service_->SetHandledObserver([runs = handledRuns_](const RunView& run) { runs->Add(run); });
  }

  // The report's converter: the one a test chose, else the fake of
  // tests/support, which answers at once.
  std::string ConverterPath() {
    if (!converterPath_.empty()) return converterPath_;
    std::filesystem::path fake = dir_.Path() / "conv/wkhtmltopdf";
    if (!std::filesystem::exists(fake)) {
      std::filesystem::create_directories(fake.parent_path());
      std::filesystem::create_symlink(FAKE_CONVERTER, fake);
    }
    return fake;
  }

  // Runs last long enough for the devices of a test to report.
  static diagnostics::DiagnosticsTimings Timings(std::chrono::milliseconds maxWait = 20s) {
    diagnostics::DiagnosticsTimings t;
    t.maxWaitTime = maxWait;
    t.requestTimeout = 5s;
    t.formRequestTimeout = 5s;
    return t;
  }

  // `count` devices of the screen, online with open channels.
  std::vector<Device*> AddScreen(const std::string& screenId, int count) {
    std::vector<Device*> out;
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
      auto d = std::make_unique<Device>(fmt::format("127.0.{}.{}", 60 + screenIndex_, 10 + i));
      EXPECT_TRUE(d->started);
      Online(*d);
      keys.push_back(d->Key());
      out.push_back(d.get());
      devices_.push_back(std::move(d));
    }
    ++screenIndex_;
    project_->SetScreen(screenId, keys);
    return out;
  }

  void Online(Device& d) {
    model::Device r;
    r.IP = d.sim.Ip();
    r.APIPort = std::to_string(d.sim.Port());
    r.DeviceKey = d.Key();
    r.OnlineStatus = model::Online;
    r.ProtocolVersion = "V1.1";
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, r, {d.Key()}).ok());
    ASSERT_FALSE(transport_->Connect(d.Key()));
    ASSERT_TRUE(d.sim.WaitChannels(1, 5s));
  }

  Reply Command(uint32_t code, std::any data) {
    vyx::HandleResult r = commands_->SendCommand(commands_->AllocCommand(code, std::move(data), "test"));
    Reply out;
    out.error = r.error();
    if (r.value()) {
      out.hasReply = true;
      out.code = r.value()->GetCode();
      out.data = r.value()->GetData();
    }
    return out;
  }

  Reply Start98(const std::string& body) { return Command(98, Bytes(body)); }

  // The progress pushes of a screen, as "progress/status" texts.
  std::vector<std::string> ProgressPushes(const std::string& screenId) {
    std::vector<std::string> out;
    std::string mark = fmt::format(R"("screenId":"{}")", screenId);
    for (const std::string& p : pushes_->Pushes()) {
      if (p.find("diagnosticProgress") == std::string::npos || p.find(mark) == std::string::npos) continue;
      out.push_back(p);
    }
    return out;
  }
  // The "diagnosticInfo" pushes of a screen.
  std::vector<std::string> InfoPushes(const std::string& screenId) {
    std::vector<std::string> out;
    std::string mark = fmt::format(R"("eventType":"diagnosticInfo","eventData":{{"screenId":"{}")", screenId);
    for (const std::string& p : pushes_->Pushes()) {
      if (p.find(mark) != std::string::npos) out.push_back(p);
    }
    return out;
  }
  bool WaitPushContaining(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return pushes_->WaitContaining(text, timeout);
  }

  std::string LogPath() const { return dir_ / "diagnostics.log"; }
  std::string Log() {
    vyx::SyncLogs();
    return testsupport::ReadText(LogPath());
  }
  bool LogShows(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
  }
  size_t LogCount(const std::string& text) {
    std::string all = Log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  testsupport::TempDir dir_;
  bool realServer_ = false;
  // The e-mail alarm service: the fake, or a test's choice.
  std::string emailAlarmComponent_ = FakeEmailAlarm::kComponentId;
  std::string converterPath_;
  std::string stdout_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<vyx::CommandDispatcher> commands_;
  std::shared_ptr<vyx::EventDispatcher> events_;
  std::shared_ptr<Transporter> transport_;
  std::shared_ptr<testsupport::PushRecorder> pushes_;
  std::shared_ptr<FakeProject> project_;
  std::shared_ptr<diagnostics::DiagnosticsService> service_;
  // Shared with the service's observer: a handling may end after the test.
  std::shared_ptr<HandledRuns> handledRuns_ = std::make_shared<HandledRuns>();
  HandledRuns& handled_ = *handledRuns_;
  std::vector<std::unique_ptr<Device>> devices_;
  int screenIndex_ = 0;
};

}  // namespace pylora::diagtest
