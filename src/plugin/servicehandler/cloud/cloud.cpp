#include "plugin/servicehandler/cloud/cloud.h"

#include <mutex>

#include <fmt/format.h>

#include "common/model/cloud_records.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora {

namespace {

std::mutex gTimingsMu;
cloud::CloudTimings gTimings;

cloud::CloudTimings CurrentTimings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

class CloudManager final : public vyx::Component {
 public:
  CloudManager() : vyx::Component(kCloudComponentId), service_(std::make_shared<cloud::CloudService>(CurrentTimings())) {
    service_->SetConfig({});
  }

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};

  const std::shared_ptr<cloud::CloudService>& Service() const { return service_; }

  // An unknown command code reads as any other unknown message here.
  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    vyx::HandleResult r = vyx::Component::HandleMessage(message);
    if (!r.ok() && r.error().Is(vyx::ErrCommandCodeNotDefined)) return vyx::ErrMessageTypeNotDefined;
    return r;
  }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        const std::string* parm = message->DataAs<std::string>();
        return ObjectInit(parm ? *parm : std::string());
      }
      case vyx::SystemReady:
        Ready();
        return {};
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
  vyx::Error ObjectInit(const std::string& parm) {
    cloud::CloudConfig config;
    vyx::Error bad;
    if (!parm.empty()) {
      bad = cloud::DecodeConfig(parm, &config);
      if (bad) config = {};
    }
    service_->SetConfig(config);
    vyx::Error identity = PrepareIdentity();
    service_->SetParts(dataCenter_.get(), exception_.get(), Log());
    // Said once there is a logger to say it with.
    if (bad && !identity) Log()->Warn("Failed to parse config, using default: {}", bad);
    return identity;
  }

  // Always succeeds: a failed registration is only logged.
  void Ready() {
    std::weak_ptr<cloud::CloudService> weak = service_;
    auto command = [weak](vyx::HandleResult (cloud::CloudService::*fn)(const std::any&)) {
      return [weak, fn](const vyx::MessagePtr& m) -> vyx::HandleResult {
        auto service = weak.lock();
        if (!service) return vyx::ErrVYXObjectNullPtr;
        return ((*service).*fn)(m->GetData());
      };
    };
    AddCommandHandler(model::CmdCodePostCloudBind, command(&cloud::CloudService::postCloudBind));
    AddCommandHandler(model::CmdCodeGetCloudNodeInfo, command(&cloud::CloudService::getCloudNodeInfo));
    AddCommandHandler(model::CmdCodeGetCloudUrlInfo, command(&cloud::CloudService::getCloudUrlInfo));
    vyx::Error identity = PrepareIdentity();
    service_->SetParts(dataCenter_.get(), exception_.get(), Log());
    if (identity) {
      Log()->Error("{}", identity);
      return;
    }
    if (vyx::Error e = RegisterHandlers(commandDispatcher_.get().get(), nullptr)) Log()->Error("{}", e);
  }

  std::shared_ptr<cloud::CloudService> service_;
};

}  // namespace

void SetCloudTimings(cloud::CloudTimings timings) {
  std::lock_guard lock(gTimingsMu);
  gTimings = timings;
}

std::shared_ptr<cloud::CloudService> CloudServiceOf(const std::shared_ptr<vyx::Object>& object) {
  auto c = std::dynamic_pointer_cast<CloudManager>(object);
  return c ? c->Service() : nullptr;
}

void RegisterCloudPlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kCloudPluginId, "1.0.0", {{kCloudComponentId, "1.0.0", vyx::MakeCreator<CloudManager>(), ""}}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora
