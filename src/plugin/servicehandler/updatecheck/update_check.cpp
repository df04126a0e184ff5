#include "plugin/servicehandler/updatecheck/update_check.h"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora {

namespace {

std::mutex gOptionsMu;
updatecheck::UpdateCheckOptions& gOptions = *new updatecheck::UpdateCheckOptions();

updatecheck::UpdateCheckOptions CurrentOptions() {
  std::lock_guard lock(gOptionsMu);
  return gOptions;
}

constexpr const char* kRouteGroup = "/api/v1/pylora/";

class UpdateCheck final : public vyx::Component, public IUpdateCheck {
 public:
  UpdateCheck()
      : vyx::Component(kUpdateCheckComponentId),
        service_(std::make_shared<updatecheck::UpdateCheckService>(CurrentOptions())) {}

  vyx::Inject<web::WebServer> webServer_{this, kWebServerObject, "WebServer"};
  vyx::Inject<WebSocket> webSocket_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};

  const std::shared_ptr<updatecheck::UpdateCheckService>& Service() const { return service_; }

  // IUpdateCheck
  model::UpdateState GetDeviceUpdateState(uint16_t modelId, const std::string& hwVersion,
                                          tandrel::device::EDeviceWorkMode workMode) override {
    return service_->GetDeviceUpdateState(modelId, hwVersion, workMode);
  }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit:
        Print("UpdateCheck get  SystemObjectInit");
        return {};
      case vyx::SystemReady:
        Ready();
        return {};
      case vyx::SystemRun:
        return Run();
      case vyx::SystemShutdown:
        service_->Shutdown();
        return {};
      default:
        return {};
    }
  }

 private:
  static void Print(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  // Always succeeds: a missing name, logger or registration is only logged.
  void Ready() {
    Print("UpdateCheck get  SystemReady");
    std::weak_ptr<updatecheck::UpdateCheckService> weak = service_;
    AddEventHandler(EventWebClientDisconnected, [weak](const vyx::MessagePtr&) -> vyx::HandleResult {
      if (auto s = weak.lock()) s->HandleWebSocketDisConnect();
      return vyx::MessagePtr();
    });
    vyx::Error identity = PrepareIdentity();
    service_->SetParts({dataCenter_.get().get(), webSocket_.get().get(), exception_.get().get(), Log()});
    if (identity) {
      Log()->Error("{}", identity);
      return;
    }
    if (vyx::Error e = RegisterHandlers(commandDispatcher_.get().get(), eventDispatcher_.get().get())) {
      Log()->Error("{}", e);
    }
  }

  vyx::Error Run() {
    std::weak_ptr<updatecheck::UpdateCheckService> weak = service_;
    auto route = [weak](vyx::Error (updatecheck::UpdateCheckService::*fn)(web::Ctx&)) {
      return [weak, fn](web::Ctx& ctx) -> vyx::Error {
        auto s = weak.lock();
        if (!s) return vyx::ErrVYXObjectNullPtr;
        return ((*s).*fn)(ctx);
      };
    };
    if (webServer_) {
      std::shared_ptr<web::IRouter> group = webServer_->AddGroupRouter(kRouteGroup);
      group->Get("cloud-version-info", route(&updatecheck::UpdateCheckService::GetCloudVersionInfo));
      group->Post("firmware/download", route(&updatecheck::UpdateCheckService::DownloadFirmware));
      group->Post("firmware/download/stop", route(&updatecheck::UpdateCheckService::StopDownload));
      group->Post("net-connect/check", route(&updatecheck::UpdateCheckService::SetNetConnectCheckEnable));
    } else {
      Log()->Error("{} not found: the update check routes are not served", kWebServerObject);
    }
    service_->Run();
    vyx::Result<std::string> name = vyx::GetObjectName(this);
    if (!name.ok()) return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
    return {};
  }

  std::shared_ptr<updatecheck::UpdateCheckService> service_;
};

}  // namespace

void SetUpdateCheckOptions(updatecheck::UpdateCheckOptions options) {
  std::lock_guard lock(gOptionsMu);
  gOptions = std::move(options);
}

std::shared_ptr<updatecheck::UpdateCheckService> UpdateCheckServiceOf(const std::shared_ptr<vyx::Object>& object) {
  auto u = std::dynamic_pointer_cast<UpdateCheck>(object);
  return u ? u->Service() : nullptr;
}

void RegisterUpdateCheckPlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kUpdateCheckPluginId,
                      "1.0.0",
                      {{kUpdateCheckComponentId, "1.0.0", vyx::MakeCreator<UpdateCheck>(), ""}}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora
