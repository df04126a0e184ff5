#include "plugin/protocolhandler/http/monitor/email_alarm_handler.h"

#include "common/model/email_config.h"
#include "plugin/protocolhandler/http/handler/handler_component.h"
#include "plugin/protocolhandler/http/handler/reply_json.h"

namespace pylora::httphandler {

namespace {

constexpr CommandRoute kRoutes[] = {
    {"POST", "/api/v1/pylora/monitor/alarm-config/update", CmdCodeUpdateAlarmConfig, Input::kDecodedBody},
    {"POST", "/api/v1/pylora/monitor/temperature-unit/update", CmdCodeUpdateEmailConfig, Input::kDecodedBody},
    // A GET with a body: the settings of the screen it names.
    {"GET", "/api/v1/pylora/monitor/alarm-config/get", CmdCodeGetAlarmConfig, Input::kDecodedBody},
    {"POST", "/api/v1/pylora/monitor/alarm-config/emailVerify", CmdCodeEmailVerify, Input::kDecodedBody},
    {"POST", "/api/v1/pylora/monitor/language/update", CmdCodeUpdateLanguageConfig, Input::kDecodedBody},
};

class EmailAlarmHandler final : public HandlerComponent {
 public:
  EmailAlarmHandler() : HandlerComponent(kEmailAlarmHandlerId, kEmailAlarmLogGroup, FailureRule::kKeepReply) {}

 protected:
  void RegisterRouter(web::WebServer& server) override {
    for (const CommandRoute& r : kRoutes) server.AddRouter(r.method, r.path, CommandStep(r));
  }
};

}  // namespace

void RegisterEmailAlarmHandlerPlugin() {
  RegisterReplyJson<model::EmailConfig>();
  RegisterHandlerPlugin(kEmailAlarmHandlerPluginId, kEmailAlarmHandlerId, vyx::MakeCreator<EmailAlarmHandler>());
}

}  // namespace pylora::httphandler
