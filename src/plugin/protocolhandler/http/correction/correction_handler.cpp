#include "plugin/protocolhandler/http/correction/correction_handler.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/model/correction/correction.h"
#include "common/model/orvik_error.h"
#include "common/util/file.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/handler/body_parser.h"
#include "plugin/protocolhandler/http/handler/handler_component.h"
#include "plugin/protocolhandler/http/handler/reply_json.h"

namespace pylora::httphandler {

namespace {

using namespace correction;

// How a route answers a body it cannot decode.
struct DecodeFailure {
  std::string_view step;  // the route step's name, for the log and message
  ErrCodeType code = AnalysisFailed;
  // The message names the step; otherwise it is the decoder's text alone.
  bool namedMessage = false;
};

// The database paths a request names: a path holding NUL is refused as a
// body the route cannot use, before the service sees it.
vyx::Error CheckPaths(const ParseDBFileReqParam& r) {
  for (const std::string& path : r.Path) {
    if (vyx::Error e = CheckClientPath("path", path)) return e;
  }
  return {};
}
vyx::Error CheckPaths(const UploadScreenCoefficientReqParam& r) { return CheckClientPath("path", r.CoefficientDBPath); }
vyx::Error CheckPaths(const BatchUploadCoefficientReqParam& r) {
  for (const CoefficientDBInfos& file : r.CoefficientDBInfos) {
    if (vyx::Error e = CheckClientPath("filePath", file.FilePath)) return e;
  }
  return {};
}
vyx::Error CheckPaths(const CabinetUploadCoefficientParam& r) { return CheckClientPath("path", r.CoefficientDBPath); }
vyx::Error CheckPaths(const ExportScreenCoefficientReqParam& r) { return CheckClientPath("path", r.CoefficientDBPath); }
vyx::Error CheckPaths(const CabinetExportCoefficientParam& r) { return CheckClientPath("path", r.CoefficientDBPath); }

class CorrectionHandler final : public HandlerComponent {
 public:
  CorrectionHandler() : HandlerComponent(kCorrectionHandlerId, kCorrectionHandlerId, FailureRule::kKeepReply) {}

 protected:
  void RegisterRouter(web::WebServer& server) override {
    server.AddRouter("POST", "/api/v1/pylora/file/parsing", [this](web::Ctx& ctx) { return ParseDBFile(ctx); });
    server.AddRouter("POST", "/api/v1/pylora/screen/coefficient/update",
                     RecordStep<UploadScreenCoefficientReqParam>(CmdCodeUploadScreenCoefficient,
                                                                 {"uploadScreenCoefficient"}));
    server.AddRouter("POST", "/api/v1/pylora/correction/coefficient/update",
                     RecordStep<BatchUploadCoefficientReqParam>(CmdCodeBatchUploadScreenCoefficient,
                                                                {"batchUploadScreenCoefficient"}));
    server.AddRouter("POST", "/api/v1/pylora/cabinet/coefficient/update",
                     RecordStep<CabinetUploadCoefficientParam>(CmdCodeUploadCabinetCoefficient,
                                                               {"uploadCabinetCoefficient", InvalidParam}));
    server.AddRouter("POST", "/api/v1/pylora/screen/coefficient/export",
                     RecordStep<ExportScreenCoefficientReqParam>(CmdCodeExportScreenCoefficient,
                                                                 {"exportScreenCoefficient", AnalysisFailed, true}));
    server.AddRouter("POST", "/api/v1/pylora/cabinet/coefficient/export",
                     RecordStep<CabinetExportCoefficientParam>(CmdCodeExportCabinetCoefficient,
                                                               {"exportCabinetCoefficient", AnalysisFailed, true}));
  }

 private:
  vyx::Error ParseDBFile(web::Ctx& ctx) {
    ParseDBFileReqParam request;
    vyx::Error bad = BodyParser(ctx, &request);
    if (!bad) bad = CheckPaths(request);
    if (bad) return AnswerDecodeFailure(ctx, {"parseDBFile"}, bad);
    Logger()->Info("parseDBFile path:{}", vyx::Quote(json::Encode(request.Path)));
    return SetCommand(ctx, std::move(request.Path), CmdCodeParseDBFile);
  }

  // Decodes the body into a T and sends the record itself.
  template <class T>
  web::Handler RecordStep(uint32_t code, DecodeFailure failure) {
    return [this, code, failure](web::Ctx& ctx) {
      if (code == CmdCodeExportScreenCoefficient) Logger()->Info("exportScreenCoefficient start");
      T request;
      vyx::Error bad = BodyParser(ctx, &request);
      if (!bad) bad = CheckPaths(request);
      if (bad) return AnswerDecodeFailure(ctx, failure, bad);
      return SetCommand(ctx, std::move(request), code);
    };
  }

  vyx::Error AnswerDecodeFailure(web::Ctx& ctx, const DecodeFailure& failure, const vyx::Error& err) {
    const std::string text = fmt::format("{} BodyParser failed: {}", failure.step, err);
    Logger()->Error("{}", text);
    return Response(ctx, failure.code, nullptr, failure.namedMessage ? vyx::Error::New(text) : err);
  }
};

}  // namespace

void RegisterCorrectionHandlerPlugin() {
  RegisterReplyJson<std::vector<CoefficientDBInfo>>();
  RegisterReplyJson<std::optional<std::vector<CoefficientDBInfo>>>();
  RegisterHandlerPlugin(kCorrectionHandlerPluginId, kCorrectionHandlerId, vyx::MakeCreator<CorrectionHandler>());
}

}  // namespace pylora::httphandler
