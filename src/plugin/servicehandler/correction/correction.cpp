#include "plugin/servicehandler/correction/correction.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/request/request.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/project/project_api.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::correction {

namespace {

std::mutex gTimingsMu;
ServiceTimings gTimings;

ServiceTimings CurrentTimings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

class Correction final : public vyx::Component {
 public:
  Correction() : vyx::Component(kCorrectionComponentId) {}

  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::ws::WebSocket> webSocket_{this, "websocket", "WebSocket"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<IProject> project_{this, kProjectObject, "Project"};

  CorrectionService* Service() const { return service_.load(); }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        Say("Correction get  SystemObjectInit\n");
        const std::string* parm = message->DataAs<std::string>();
        ApplySettings(parm ? *parm : std::string());
        return {};
      }
      case vyx::SystemReady:
        Ready();
        return {};
      case vyx::SystemRun:
        return Run();
      default:
        return {};
    }
  }

 private:
  // Deployment settings: the V2 password file, the converter and its time-out.
  void ApplySettings(const std::string& parm) {
    CorrectionSettings settings;
    if (!parm.empty()) {
      if (vyx::Error e = json::Decode(parm, &settings)) vyx::DefaultLogger()->Warn("Correction initParm ignored: {}", e);
    }
    // The converter runs from an absolute path only, never one found through the working folder.
    if (!settings.ConvertTool.empty()) {
      if (std::filesystem::path(settings.ConvertTool).is_absolute()) {
        splitV4::SetConverterPath(settings.ConvertTool);
      } else {
        vyx::DefaultLogger()->Warn("Correction convertTool {} is not an absolute path; the default converter stays",
                                   settings.ConvertTool);
      }
    }
    if (settings.ConvertTimeout) {
      if (*settings.ConvertTimeout >= 1 && *settings.ConvertTimeout <= kMaxConvertTimeoutSeconds) {
        splitV4::SetConverterTimeout(std::chrono::seconds(*settings.ConvertTimeout));
      } else {
        vyx::DefaultLogger()->Warn("Correction convertTimeout {} is not from 1 to {} seconds; the default stays",
                                   *settings.ConvertTimeout, kMaxConvertTimeoutSeconds);
      }
    }
    std::string file = settings.V2PasswordFile;
    if (file.empty()) file = JoinPath({ProgramPath::Instance().ProgramNamePath(), kV2PasswordFileName});
    if (vyx::Error e = splitV2::LoadPasswordFile(file)) {
      vyx::DefaultLogger()->Warn("V2 coefficient databases cannot be opened: {}", e);
    }
  }

  void Ready() {
    Say("Correction get  SystemReady\n");
    AddCommandHandler(CmdCodeParseDBFile, [this](const vyx::MessagePtr& m) -> vyx::HandleResult {
      CorrectionService* service = Service();
      if (service == nullptr) return NotRunning();
      return service->ParseDBFile(m);
    });
    // The operations run one at a time: they share the engine's records.
    auto operation = [this](vyx::HandleResult (CorrectionService::*fn)(const vyx::MessagePtr&)) {
      return [this, fn](const vyx::MessagePtr& m) -> vyx::HandleResult {
        CorrectionService* service = Service();
        if (service == nullptr) return NotRunning();
        return service->Exclusive([&] { return (service->*fn)(m); });
      };
    };
    AddCommandHandler(CmdCodeUploadScreenCoefficient, operation(&CorrectionService::UploadScreenCoefficient));
    AddCommandHandler(CmdCodeBatchUploadScreenCoefficient,
                      operation(&CorrectionService::BatchUploadScreenCoefficient));
    AddCommandHandler(CmdCodeUploadCabinetCoefficient, operation(&CorrectionService::UploadCabinetCoefficient));
    AddCommandHandler(CmdCodeExportScreenCoefficient, operation(&CorrectionService::ExportScreenCoefficient));
    AddCommandHandler(CmdCodeExportCabinetCoefficient, operation(&CorrectionService::ExportCabinetCoefficient));
    if (vyx::Error e = PrepareIdentity()) {
      Log()->Error("{}", e);
      return;
    }
    if (vyx::Error e = RegisterHandlers(commandDispatcher_.get().get(), eventDispatcher_.get().get())) {
      Log()->Error("{}", e);
    }
  }

  vyx::Error Run() {
    vyx::Result<std::string> name = vyx::GetObjectName(this);
    if (!name.ok()) return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
    Intermedia& engine =
        GetIntermediaInstance(project_.get(), Log(), webSocket_.get(), dataCenter_.get(), exception_.get());
    if (service_.load() == nullptr) service_.store(new CorrectionService(engine, Log(), CurrentTimings()));
    return {};
  }

  static vyx::HandleResult NotRunning() {
    return WarpFastMessage(InternalErr, nullptr, vyx::Error::New("correction service is not running"));
  }

  // Made once on run and kept for the object's life.
  std::atomic<CorrectionService*> service_{nullptr};

 public:
  ~Correction() override { delete service_.load(); }
};

}  // namespace

void SetCorrectionTimings(ServiceTimings timings) {
  std::lock_guard lock(gTimingsMu);
  gTimings = timings;
}

CorrectionService* CorrectionServiceOf(const std::shared_ptr<vyx::Object>& object) {
  auto c = std::dynamic_pointer_cast<Correction>(object);
  return c ? c->Service() : nullptr;
}

void RegisterCorrectionPlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kCorrectionPluginId,
                      "1.0.0",
                      {{kCorrectionComponentId, "1.0.0", vyx::MakeCreator<Correction>(), ""}}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora::correction
