#include "plugin/servicehandler/screen/diagnostics/push.h"

#include "common/model/report_msg.h"

namespace pylora::diagnostics {

vyx::Error BroadcastReport(WebSocket* push, const std::string& eventType, std::string eventData) {
  model::ReportMsg report{"pylora", eventType, json::RawMessage{std::move(eventData)}};
  vyx::Result<std::string> bytes =
      json::TryEncode(model::DataChange{"", json::RawMessage{json::Encode(report)}});
  if (!bytes.ok()) return OrvikErr(InternalErr, fmt::format("reportMessage marshal error :{}", bytes.error()));
  if (push == nullptr) return OrvikErr(InternalErr, "reportMessage broadcast error :no push endpoint");
  if (vyx::Error e = push->Broadcast(bytes.value())) {
    return OrvikErr(InternalErr, fmt::format("reportMessage broadcast error :{}", e));
  }
  return {};
}

}  // namespace pylora::diagnostics
