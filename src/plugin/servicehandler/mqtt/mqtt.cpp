#include "plugin/servicehandler/mqtt/mqtt.h"

#include <fmt/format.h>

#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::servicehandler::mqtt {

namespace {

class CloudManager final : public vyx::Component {
 public:
  CloudManager() : vyx::Component(kComponentId) {}

  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemReady:
        Ready();
        return {};  // the ready step succeeds whatever happened in it
      case vyx::SystemRun: {
        auto name = vyx::GetObjectName(this);
        if (!name.ok()) return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
        return {};
      }
      default: return {};
    }
  }

 private:
  // Both tables stay empty, so nothing reaches the dispatchers.
  void Ready() {
    if (PrepareIdentity()) return;
    (void)RegisterHandlers(nullptr, nullptr);
  }
};

}  // namespace

void RegisterMqttServicePlugin() {
  vyx::PluginInfo p{"go.pylora.servicehandler.mqtt",
                    "1.0.0",
                    {{kComponentId, "1.0.0", vyx::MakeCreator<CloudManager>(), ""}}};
  if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
}

}  // namespace pylora::servicehandler::mqtt
