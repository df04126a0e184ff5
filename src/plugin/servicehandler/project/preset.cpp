#include "plugin/servicehandler/project/preset.h"

#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "common/model/text_form.h"
#include "common/request/request.h"

namespace pylora::project {

namespace {

HTTPContext DeviceCall(const std::string& deviceKey, std::string path, std::string method, std::string body,
                       std::chrono::nanoseconds timeout) {
  HTTPContext ctx;
  ctx.URL = deviceKey + path;
  ctx.Method = std::move(method);
  ctx.ContentType = "application/json";
  ctx.Data = std::move(body);
  ctx.Timeout = timeout;
  return ctx;
}

std::string ContextText(const HTTPContext& ctx) {
  return fmt::format("{{URL:{} Method:{} ContentType:{} NeedReportAll:{} Data:{} Timeout:{}}}", ctx.URL, ctx.Method,
                     ctx.ContentType, ctx.NeedReportAll, ctx.Data.value_or(""), ctx.Timeout.count());
}

}  // namespace

vyx::HandleResult PresetRenamer::Run(const PresetNameInfo& info, vyx::ILogger& log) const {
  if (info.Params.empty()) {
    log.Error("update preset name param is invalid");
    return WarpFastMessage(InvalidParam, {}, vyx::Error::New("UpdatePresetName param is invalid"));
  }
  // Device keys come from the client: only devices of the device table are
  // called, so that no request is aimed at another host.
  for (const auto& param : info.Params) {
    if (!isOnline || !isOnline(param.DeviceKey)) {
      std::string text = fmt::format("UpdatePresetName device {} is not online", param.DeviceKey);
      log.Error("{}", text);
      return WarpFastMessage(InvalidParam, {}, vyx::Error::New(text));
    }
  }

  // checkPresetName: nothing is renamed unless every check passes.
  for (const auto& param : info.Params) {
    for (const auto& screenId : tandrel::Items(param.ScreenIDList)) {
      HTTPContext ctx =
          DeviceCall(param.DeviceKey, "/api/v1/preset/checkname", "GET",
                     json::Encode(PresetCheckNameInfo{screenId, info.SequenceNumber, info.Name}), timeout);
      vyx::Result<std::string> answer = ctx.Request();
      if (!answer.ok()) {
        ErrCodeType code = GetCode(answer.error()).value_or(InternalErr);
        return WarpFastMessage(code, {}, OrvikErr(code, answer.error().Text()));
      }
    }
  }

  // updatePresetName: device by device; no rollback of earlier renames.
  for (const auto& param : info.Params) {
    PresetInfo body{param.ScreenIDList, info.SequenceNumber, info.Name};
    log.Info("updatePresetName req:{}", vyx::Quote(ToText(body)));
    HTTPContext ctx = DeviceCall(param.DeviceKey, "/api/v1/preset/name/update", "POST", json::Encode(body), timeout);
    log.Info("updatePresetName context:{}", ContextText(ctx));
    vyx::Result<std::string> answer = ctx.Request();
    if (!answer.ok()) {
      std::string text = fmt::format("updatePresetName request failed: {}", answer.error());
      log.Error("{}", text);
      log.Error("{}", text);
      return WarpFastMessage(SendFailed, {}, OrvikErr(AnalysisFailed, text));
    }
    log.Info("updatePresetName success");
  }
  return WarpFastMessage(Success, {});
}

}  // namespace pylora::project
