#include "plugin/servicehandler/device/device_service.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/model/own_address.h"
#include "common/request/device_http_client.h"
#include "common/util/uuid.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/device/watchdog.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora {

namespace {

std::mutex gTimingsMu;
DeviceServiceTimings gTimings;

DeviceServiceTimings CurrentTimings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

class DeviceService final : public vyx::Component {
 public:
  DeviceService() : vyx::Component(kDeviceServiceId) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "ExceptionManager"};
  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<Transporter> transporter_{this, kTransporterObject, "Transporter"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<DeviceManager> deviceManager_{this, kDeviceManagerObject, "DeviceManager"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        std::fputs("Device get  SystemObjectInit\n", stdout);
        std::fflush(stdout);
        const std::string* parm = message->DataAs<std::string>();
        vyx::Result<DeviceServiceSettings> settings = ParseDeviceServiceSettings(parm ? *parm : std::string());
        if (!settings.ok()) vyx::DefaultLogger()->Warn("Device initParm ignored: {}", settings.error());
        settings_ = settings.ok() ? settings.value() : DeviceServiceSettings{};
        model::SetOwnAddressInterface(settings_.ownAddressInterface);
        SharedDeviceHttpClient().SetAnswerLimit(settings_.deviceAnswerLimitMiB << 20);
        return {};
      }
      case vyx::SystemReady:
        MakeCommands();
        if (vyx::Error e = InitApi()) Log()->Error("{}", e);
        return {};  // the service stays in the system without its id
      case vyx::SystemRun: {
        vyx::Result<std::string> name = vyx::GetObjectName(this);
        if (!name.ok()) return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
        return {};
      }
      default:
        return {};
    }
  }

 private:
  void MakeCommands() {
    using Fn = vyx::HandleResult (DeviceCommands::*)(const std::any&);
    auto add = [this](uint32_t code, Fn fn) {
      AddCommandHandler(code, [this, fn](const vyx::MessagePtr& m) -> vyx::HandleResult {
        std::shared_ptr<DeviceCommands> commands = Commands();
        if (!commands) return vyx::ErrVYXObjectNullPtr;
        return ((*commands).*fn)(m->GetData());
      });
    };
    add(CmdCodeGetDeviceList, &DeviceCommands::getDeviceList);
    add(CmdCodeGetProtocolVersion, &DeviceCommands::getProtocolVersion);
    add(CmdCodeGetAllLightSensor, &DeviceCommands::GetAllLightSensor);
    add(CmdCodeGetDeviceAppID, &DeviceCommands::getDeviceAppID);
    add(CmdCodePutCabinetGroupBrightnessRelativeControl, &DeviceCommands::putCabinetGroupBrightnessRelativeControl);
    add(CmdCodeCalSunRiseDownTime, &DeviceCommands::CalSunRiseDownTime);
    add(CmdCodeGetIPLocation, &DeviceCommands::GetIPLocation);
    add(CmdCodeCheckDevice, &DeviceCommands::CheckDevice);
  }

  vyx::Error InitApi() {
    vyx::Error identity = PrepareIdentity();
    // Commands log through the named logger, or the default one without it.
    {
      std::lock_guard lock(commandsMu_);
      commands_ = std::make_shared<DeviceCommands>(
          DeviceCommands::Wiring{dataCenter_.get(), transporter_.get(), deviceManager_.get(), Log()}, settings_,
          CurrentTimings());
    }
    if (identity) return identity;
    if (vyx::Error e = RegisterHandlers(commandDispatcher_.get().get(), eventDispatcher_.get().get())) return e;
    std::string appId = kAppIdPrefix + NewUuidV4();
    vyx::Error e = dataCenter_ ? dataCenter_->SetData(DataCenterMemDataDeviceAppID, appId).error()
                               : vyx::ErrVYXObjectNotFound;
    if (e) {
      Log()->Error("init DataCenterMemDataDeviceAppID error :{}", e);
      return vyx::Error::Wrap(e, fmt::format("setData failed, err: {}", e));
    }
    return {};
  }

  std::shared_ptr<DeviceCommands> Commands() {
    std::lock_guard lock(commandsMu_);
    return commands_;
  }

  DeviceServiceSettings settings_;
  std::mutex commandsMu_;
  std::shared_ptr<DeviceCommands> commands_;
};

}  // namespace

void SetDeviceServiceTimings(DeviceServiceTimings timings) {
  std::lock_guard lock(gTimingsMu);
  gTimings = timings;
}

void RegisterDeviceServicePlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kDeviceServicePluginId,
                      "1.0.0",
                      {{kDeviceServiceId, "1.0.0", vyx::MakeCreator<DeviceService>(), ""}, WatchdogComponent()}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora
