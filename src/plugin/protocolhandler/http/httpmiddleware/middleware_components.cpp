#include "plugin/protocolhandler/http/httpmiddleware/middleware_components.h"

#include "plugin/protocolhandler/http/web/middleware.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora {

namespace {

// Adds one middleware on "/" at run; lifecycle messages only.
class MiddlewareComponent : public vyx::Component {
 public:
  MiddlewareComponent(const char* id, std::function<web::Handler()> make) : vyx::Component(id), make_(std::move(make)) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::SystemMessage) return OnSystemMessage(message);
    return vyx::ErrMessageTypeNotDefined;
  }

  vyx::Inject<web::WebServer> webServer_{this, kWebServerObject, "WebServer"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    if (message->GetCode() != vyx::SystemRun || !make_) return {};
    if (!webServer_) return vyx::ErrVYXObjectNotFound;
    webServer_->AddMiddleware("/", make_());
    return {};
  }

 private:
  std::function<web::Handler()> make_;
};

class CorsMiddleware final : public MiddlewareComponent {
 public:
  CorsMiddleware() : MiddlewareComponent(kCorsMiddlewareId, [] { return web::NewCorsMiddleware(); }) {}
};

class RecoverMiddleware final : public MiddlewareComponent {
 public:
  RecoverMiddleware() : MiddlewareComponent(kRecoverMiddlewareId, [] { return web::NewRecoverMiddleware(); }) {}
};

// Made and given its logger, but installed nowhere: it logs nothing.
class TimingMiddleware final : public MiddlewareComponent {
 public:
  TimingMiddleware() : MiddlewareComponent(kTimingMiddlewareId, nullptr) {}

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    if (message->GetCode() != vyx::SystemRun) return {};
    vyx::Result<std::string> name = vyx::GetObjectName(this);
    if (!name.ok()) {
      return vyx::Error::Wrap(name.error(), fmt::format("systemMessage getObjectName failed, err: {}", name.error()));
    }
    return PrepareIdentity("systemMessage getLogger failed");
  }
};

}  // namespace

void RegisterHttpMiddlewarePlugin() {
  vyx::PluginInfo p{"go.pylora.protocolhandler.httpmiddleware",
                    "1.0.0",
                    {{kCorsMiddlewareId, "1.0.0", vyx::MakeCreator<CorsMiddleware>(), ""},
                     {kRecoverMiddlewareId, "1.0.0", vyx::MakeCreator<RecoverMiddleware>(), ""},
                     {kTimingMiddlewareId, "0.0.1", vyx::MakeCreator<TimingMiddleware>(), ""}}};
  if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
}

}  // namespace pylora
