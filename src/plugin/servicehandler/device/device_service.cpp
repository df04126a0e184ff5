#include "plugin/servicehandler/device/device_service.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "common/util/uuid.h"
#include "plugin/datacenter/datacenter.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora {

namespace {

class DeviceService final : public vyx::Component {
 public:
  DeviceService() : vyx::Component(kDeviceServiceId) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "ExceptionManager"};
  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit:
        std::fputs("Device get  SystemObjectInit\n", stdout);
        std::fflush(stdout);
        return {};
      case vyx::SystemReady:
        // The commands come in with their handlers; the event table stays empty.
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
  vyx::Error InitApi() {
    if (vyx::Error e = PrepareIdentity()) return e;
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
};

}  // namespace

void RegisterDeviceServicePlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kDeviceServicePluginId,
                      "1.0.0",
                      {{kDeviceServiceId, "1.0.0", vyx::MakeCreator<DeviceService>(), ""}}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora
