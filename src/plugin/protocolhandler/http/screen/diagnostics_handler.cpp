#include "plugin/protocolhandler/http/screen/diagnostics_handler.h"

#include "common/model/diagnostics_records.h"
#include "plugin/protocolhandler/http/handler/handler_component.h"
#include "plugin/protocolhandler/http/handler/reply_json.h"

namespace pylora::httphandler {

namespace {

constexpr const char* kGroup = "/api/v1/screen/diagnostics/";

constexpr CommandRoute kGroupRoutes[] = {
    {"POST", "", CmdCodeCreateMonitorDiagnostics, Input::kRawBody},  // the group path itself
    {"GET", "state", CmdCodeGetMonitorDiagnosticsState, Input::kQuery, "screenId"},
    {"GET", "originPoint/status", CmdCodeGetOPDState, Input::kQuery, "screenId"},
    {"POST", "originPoint/export", CmdCodeExportOriginPointData, Input::kRawBody},
    {"POST", "originPoint/update", CmdCodeUpdateOriginPointData, Input::kRawBody},
    {"POST", "originPoint/compare", CmdCodeCompareOriginPointData, Input::kRawBody},
    {"POST", "originPoint/restore", CmdCodeRestoreOriginPointData, Input::kRawBody},
};

class DiagnosticsHandler final : public HandlerComponent {
 public:
  DiagnosticsHandler() : HandlerComponent(kDiagnosticsHandlerId, kDiagnosticsLogGroup, FailureRule::kInternalError) {}

 protected:
  void RegisterRouter(web::WebServer& server) override {
    auto group = server.AddGroupRouter(kGroup);
    for (const CommandRoute& r : kGroupRoutes) group->Add(r.method, r.path, CommandStep(r));
  }
};

}  // namespace

void RegisterDiagnosticsHandlerPlugin() {
  RegisterReplyJson<model::GetDiagnosticsStateReplyInfo>();
  RegisterHandlerPlugin(kDiagnosticsHandlerPluginId, kDiagnosticsHandlerId, vyx::MakeCreator<DiagnosticsHandler>());
}

}  // namespace pylora::httphandler
