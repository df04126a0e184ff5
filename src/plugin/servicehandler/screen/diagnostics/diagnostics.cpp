#include "plugin/servicehandler/screen/diagnostics/diagnostics.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "common/json/json.h"
#include "common/model/diagnostics_event.h"
#include "common/util/file.h"
#include "pdfconvert/pdfconvert.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/websocket/transporter.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::diagnostics {

namespace {

// The report pages' fonts and pictures, relative to the program's folder.
constexpr const char* kStaticSource = "config/common/diagnostics/static";

std::mutex gTimingsMu;
DiagnosticsTimings& gTimings = *new DiagnosticsTimings();

DiagnosticsTimings CurrentTimings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

struct SettingsRecord {
  std::optional<std::string> ConverterPath;
  std::optional<uint64_t> ArchiveLimit;
  std::optional<uint64_t> EntryLimit;
  std::optional<uint64_t> ConverterTimeout;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("converterPath", &SettingsRecord::ConverterPath),
                        json::Field("converterTimeout", &SettingsRecord::ConverterTimeout),
                        json::Field("originPointArchiveLimit", &SettingsRecord::ArchiveLimit),
                        json::Field("originPointEntryLimit", &SettingsRecord::EntryLimit));
  }
};

class Diagnostics final : public vyx::Component {
 public:
  Diagnostics() : vyx::Component(kDiagnosticsComponentId), service_(std::make_shared<DiagnosticsService>(CurrentTimings())) {
    pdfconvert::SetPath(kDefaultConverterPath);
  }
  ~Diagnostics() override { service_->Stop(); }

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<Transporter> transport_{this, kTransporterObject, "Transport"};
  vyx::Inject<IProject> project_{this, kProjectObject, "Project"};
  vyx::Inject<IEmailAlarm> emailAlarm_{this, kEmailAlarmObject, "EmailAlarm"};
  vyx::Inject<WebSocket> webSocket_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};

  const std::shared_ptr<DiagnosticsService>& Service() const { return service_; }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        std::fputs("Diagnostics get  SystemObjectInit\n", stdout);
        std::fflush(stdout);
        const std::string* parm = message->DataAs<std::string>();
        vyx::Result<DiagnosticsSettings> settings = ParseDiagnosticsSettings(parm ? *parm : std::string());
        if (!settings.ok()) {
          vyx::DefaultLogger()->Warn("Diagnostics initParm ignored: {}", settings.error());
        } else {
          pdfconvert::SetPath(settings.value().converterPath);
          service_->SetArchiveLimits(UnzipLimits{settings.value().originPointArchiveLimitMiB << 20,
                                                 settings.value().originPointEntryLimitMiB << 20});
          service_->SetConverterTimeout(std::chrono::seconds(settings.value().converterTimeoutSeconds));
        }
        return {};
      }
      case vyx::SystemReady:
        Ready();
        return {};
      case vyx::SystemRun: {
        vyx::Result<std::string> name = vyx::GetObjectName(this);
        if (!name.ok()) return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
        return {};
      }
      case vyx::SystemShutdown:
        service_->Stop();
        return {};
      default:
        return {};
    }
  }

 private:
  void Ready() {
    auto bind = [this](vyx::HandleResult (DiagnosticsService::*fn)(const std::any&)) {
      std::weak_ptr<DiagnosticsService> s = service_;
      return [s, fn](const vyx::MessagePtr& m) -> vyx::HandleResult {
        auto service = s.lock();
        if (!service) return vyx::ErrVYXObjectNullPtr;
        return ((*service).*fn)(m->GetData());
      };
    };
    AddCommandHandler(model::CmdCodeCreateMonitorDiagnostics, bind(&DiagnosticsService::CreateMonitorDiagnostics));
    AddCommandHandler(model::CmdCodeGetMonitorDiagnosticsState, bind(&DiagnosticsService::GetMonitorDiagnosticsState));
    AddCommandHandler(model::CmdCodeGetOPDState, bind(&DiagnosticsService::GetOPDState));
    AddCommandHandler(model::CmdCodeUpdateOriginPointData, bind(&DiagnosticsService::UpdateOriginPointData));
    AddCommandHandler(model::CmdCodeExportOriginPointData, bind(&DiagnosticsService::ExportOriginPointData));
    AddCommandHandler(model::CmdCodeRestoreOriginPointData, bind(&DiagnosticsService::RestoreOriginPointData));
    AddCommandHandler(model::CmdCodeCompareOriginPointData, bind(&DiagnosticsService::CompareOriginPointData));
    AddEventHandler(model::EventDiagnosticsInfoChange, bind(&DiagnosticsService::HandleDiagnosticsChangeMsg));
    AddEventHandler(model::EventDiagnosisStateChange, bind(&DiagnosticsService::HandleDiagnosticsStateChangeMsg));
    AddEventHandler(model::EventDiagnosisProgressChange, bind(&DiagnosticsService::HandleDiagnosticsProgressMsg));

    DiagnosticsService::Deps deps;
    deps.project = project_.get();
    deps.emailAlarm = emailAlarm_.get();
    deps.webSocket = webSocket_.get();
    deps.originCompare = service_->OriginCompare();
    if (std::shared_ptr<vyx::IExceptionManager> ex = exception_.get()) {
      deps.startTask = [ex](const char* name, vyx::Purpose purpose, std::function<void()> task) {
        (void)ex->StartGuardedTaskFor(purpose, fmt::format("[{}]", name),
                                      [task = std::move(task)](std::stop_token) { task(); });
      };
    }
    service_->SetDeps(std::move(deps));
    // initAPI: its failure is not the ready step's, but it is worth a line.
    if (vyx::Error e = PrepareIdentity()) {
      vyx::DefaultLogger()->Error("Diagnostics initAPI failed: {}", e);
    } else {
      service_->SetLogger(Log());
      if (vyx::Error r = RegisterHandlers(commandDispatcher_.get().get(), eventDispatcher_.get().get())) {
        Log()->Error("Diagnostics initAPI failed: {}", r);
      }
    }
    copyFontsFile();
    service_->Start();
  }

  void copyFontsFile() {
    std::string target = JoinPath({ProgramPath::Instance().ProgramNamePath(), "Diagnostic", "static"});
    if (vyx::Error e = CopyDir(kStaticSource, target)) Log()->Error("copy static file error:{}", e);
  }

  std::shared_ptr<DiagnosticsService> service_;
};

}  // namespace

vyx::Result<DiagnosticsSettings> ParseDiagnosticsSettings(const std::string& initParm) {
  DiagnosticsSettings settings;
  if (initParm.empty()) return settings;
  SettingsRecord record;
  if (vyx::Error e = json::Decode(initParm, &record)) return e;
  if (record.ConverterPath && !record.ConverterPath->empty()) {
    if (!std::filesystem::path(*record.ConverterPath).is_absolute()) {
      return vyx::Error::New(fmt::format("converterPath: not an absolute path: {}", *record.ConverterPath));
    }
    settings.converterPath = *record.ConverterPath;
  }
  if (record.ConverterTimeout) {
    if (*record.ConverterTimeout < 1 || *record.ConverterTimeout > 86400) {
      return vyx::Error::New("converterTimeout: from 1 to 86400 (seconds)");
    }
    settings.converterTimeoutSeconds = *record.ConverterTimeout;
  }
  // A limit must leave room for an archive, and stay countable in bytes.
  for (auto [value, target, name] : {std::tuple{record.ArchiveLimit, &settings.originPointArchiveLimitMiB, "originPointArchiveLimit"},
                                     std::tuple{record.EntryLimit, &settings.originPointEntryLimitMiB, "originPointEntryLimit"}}) {
    if (!value) continue;
    if (*value < 1 || *value > (uint64_t{1} << 40)) {
      return vyx::Error::New(fmt::format("{}: from 1 to 1099511627776 (MiB)", name));
    }
    *target = *value;
  }
  return settings;
}

void SetDiagnosticsTimings(DiagnosticsTimings timings) {
  std::lock_guard lock(gTimingsMu);
  gTimings = timings;
}

std::shared_ptr<DiagnosticsService> DiagnosticsServiceOf(const std::shared_ptr<vyx::Object>& object) {
  auto d = std::dynamic_pointer_cast<Diagnostics>(object);
  return d ? d->Service() : nullptr;
}

void RegisterDiagnosticsPlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kDiagnosticsPluginId,
                      "1.0.0",
                      {{kDiagnosticsComponentId, "1.0.0", vyx::MakeCreator<Diagnostics>(), ""}}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora::diagnostics
