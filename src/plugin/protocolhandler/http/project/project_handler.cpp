#include "plugin/protocolhandler/http/project/project_handler.h"

#include <cstdio>
#include <memory>

#include "common/model/orvik_error.h"
#include "common/util/file.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/handler/body_parser.h"
#include "plugin/protocolhandler/http/handler/handler_component.h"
#include "plugin/servicehandler/project/preset.h"
#include "plugin/servicehandler/project/project_api.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::httphandler {

namespace {

class ProjectHandler final : public HandlerComponent {
 public:
  ProjectHandler() : HandlerComponent(kProjectHandlerId, kProjectHandlerId, FailureRule::kInternalError) {}

 protected:
  vyx::Error OnObjectInit(const std::string&) override {
    std::fputs("Project get  SystemObjectInit\n", stdout);
    std::fflush(stdout);
    return {};
  }

  vyx::Error OnReady() override {
    project_ = std::dynamic_pointer_cast<IProject>(vyx::FindObject(kProjectObject));
    if (!project_) Logger()->Error("registerServices projectService err");
    return {};
  }

  void RegisterRouter(web::WebServer& server) override {
    auto preset = server.AddGroupRouter("/api/v1/pylora/preset/");
    preset->Post("name/update", [this](web::Ctx& ctx) { return UpdatePresetName(ctx); });
    server.AddRouter("POST", "/api/v1/pylora/project/doc/data", [this](web::Ctx& ctx) { return PostProjectDocData(ctx); });
    server.AddRouter("POST", "/api/v1/pylora/project/doc/update",
                     [this](web::Ctx& ctx) { return PostProjectDocUpdate(ctx); });
  }

 private:
  vyx::Error UpdatePresetName(web::Ctx& ctx) {
    PresetNameInfo info;
    if (vyx::Error e = BodyParser(ctx, &info)) {
      Logger()->Error("updatePresetName BodyParser failed: {}", vyx::Quote(e.Text()));
      return Response(ctx, AnalysisFailed, nullptr, e);
    }
    return SetCommand(ctx, std::move(info), CmdCodeUpdatePresetName);
  }

  vyx::Error PostProjectDocData(web::Ctx& ctx) {
    ProjectDocDataRequest request;
    vyx::Error bad = ReadJSON(ctx, &request);
    if (!bad) bad = CheckClientPath("path", request.Path);
    if (bad) {
      Logger()->Error("postProjectDocData BodyParser err:{}", vyx::Quote(bad.Text()));
      return Response(ctx, AnalysisFailed, nullptr, bad);
    }
    if (!project_) return Response(ctx, InternalErr, nullptr, kNoProject);
    if (vyx::Error e = project_->SaveProjectDocData(request.Path, request.ProjectID)) {
      Logger()->Error("SaveProjectDocData err:{}", e);
      return Response(ctx, InternalErr, nullptr, e);
    }
    Logger()->Info("getProjectDocData jsonBody:{}", vyx::Quote(json::Encode(request)));
    return Response(ctx, Success, nullptr);
  }

  vyx::Error PostProjectDocUpdate(web::Ctx& ctx) {
    ProjectDocUpdateRequest request;
    vyx::Error bad = ReadJSON(ctx, &request);
    if (!bad) bad = CheckClientPath("path", request.Path);
    if (bad) {
      Logger()->Error("postProjectDocUpdate BodyParser err:{}", vyx::Quote(bad.Text()));
      return Response(ctx, AnalysisFailed, nullptr, bad);
    }
    if (!project_) return Response(ctx, InternalErr, nullptr, kNoProject);
    if (vyx::Error e = project_->UpdateProjectDocData(request.Path, request.DeviceKeyList, request.IsOnlineMode)) {
      Logger()->Error("postProjectDocUpdate err:{}", e);
      return Response(ctx, InternalErr, nullptr, e);
    }
    Logger()->Info("postProjectDocUpdate jsonBody:{}", vyx::Quote(json::Encode(request)));
    return Response(ctx, Success, nullptr);
  }

  inline static const vyx::Error& kNoProject = vyx::Error::Sentinel("projectService is not available");

  std::shared_ptr<IProject> project_;
};

}  // namespace

void RegisterProjectHandlerPlugin() {
  RegisterHandlerPlugin(kProjectHandlerPluginId, kProjectHandlerId, vyx::MakeCreator<ProjectHandler>());
}

}  // namespace pylora::httphandler
