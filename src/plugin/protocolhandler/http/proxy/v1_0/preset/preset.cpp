// The preset handler of protocol "V1.1" devices: switching the current
// preset of screens that span devices drives every listed device and the
// backup peer of every paired one through the three preset phases.

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v1_0/components.h"
#include "plugin/protocolhandler/http/proxy/v1_0/handler_base.h"
#include "plugin/protocolhandler/http/proxy/v1_0/preset/preset_phases.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/servicehandler/project/project_api.h"
#include "vyxcbb/vyxcore/bounded_tasks.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::proxy::v1_0 {

namespace {

class Preset final : public HandlerBase, public IPreset {
 public:
  Preset() : HandlerBase(kPresetId, kDeviceLogGroup, false) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};
  vyx::Inject<IProject> project_{this, kProjectObject, "Project"};

  HandlerResult PostScreensCurrentUpdate(web::Ctx& ctx) override {
    PostPreset preset;
    if (vyx::Error e = ReadJSON(ctx, &preset)) {
      Logger()->Error("PostCurrentUpdate request parse body failed: {}", e);
      return Response(ctx, AnalysisFailed, nullptr, vyx::Error::New(e.Text()));
    }
    if (tandrel::Items(preset.DeviceList).empty()) {
      vyx::Error e = transparent_ ? transparent_->TransparentProxy(ctx)
                                  : OrvikErr(InternalErr, "transparent proxy not found");
      if (e) return Response(ctx, InternalErr, nullptr, e);
      return Response(ctx, Success, nullptr);
    }
    std::vector<std::string> devices = *preset.DeviceList;
    for (const std::string& key : *preset.DeviceList) {
      vyx::Result<model::BackupInfo> pairing = Pairing(key);
      if (!pairing.ok() || pairing->BackupMode == model::Independent) continue;
      Logger()->Info("getPeerDeviceKeys deviceKey is {} , peerDeviceKey={}", key, pairing->PeerDeviceKey);
      devices.push_back(pairing->PeerDeviceKey);
    }
    preset.DeviceList = devices;
    const std::string body = json::Encode(preset);
    const vyx::LoggerPtr log = Logger();
    PresetPhaseHooks hooks;
    hooks.post = [this](const std::string& key, std::string_view path, std::string_view data) {
      HTTPContext request;
      request.URL = key + std::string(path);
      request.Method = "POST";
      request.ContentType = "application/json";
      request.BorrowedData = data;
      request.Timeout = Settings().requestTimeout;
      request.AnswerLimit = kSmallAnswerLimit;
      return request.Request();
    };
    hooks.sendable = [this](const std::string& key) {
      return !key.empty() && dataCenter_ && dataCenter_->GetData(DataCenterMemDataDeviceInfo, {key}).ok();
    };
    hooks.runAll = [](std::vector<std::function<void()>> tasks) { RunAll(std::move(tasks)); };
    hooks.log = [log](bool error, const std::string& line) {
      if (error) {
        log->Error("{}", line);
      } else {
        log->Info("{}", line);
      }
    };
    RunPresetPhases(devices, body, hooks);
    return Response(ctx, Success, nullptr);
  }

 private:
  // The pairing record of a listed key, as it is; failures only warned of.
  vyx::Result<model::BackupInfo> Pairing(const std::string& key) {
    if (dataCenter_) {
      vyx::Result<Value> stored = dataCenter_->GetData(DataCenterMemDataDeviceBackupInfo, {key});
      if (stored.ok() && !stored->HasValue()) {
        Logger()->Warn("getDeviceBackInfoFromDataCenter deviceData  is nil");
        return OrvikErr(InternalErr, "getDeviceBackInfoFromDataCenter deviceData  is nil");
      }
    }
    vyx::Result<model::BackupInfo> info = ReadPairing(dataCenter_.get().get(), key);
    if (!info.ok()) Logger()->Warn("getDeviceBackInfoFromDataCenter err {}", info.error().Text());
    return info;
  }

  // The tasks of a phase, a bounded number at once; the request's task
  // takes its share and waits for the rest.
  static void RunAll(std::vector<std::function<void()>> tasks) {
    vyx::ForEachBounded(tasks.size(), vyx::kDefaultFanOut, [&](size_t i) {
      try {
        tasks[i]();
      } catch (...) {
        // Counted all the same: the phase must end.
      }
    });
  }
};

}  // namespace

vyx::Creator PresetCreator() { return vyx::MakeCreator<Preset>(); }

}  // namespace pylora::proxy::v1_0
