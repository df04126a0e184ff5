#include "plugin/servicehandler/websocket/report_codec.h"

namespace pylora {

vyx::Result<model::ReportMsg> DecodeReport(std::string_view frame) {
  size_t start = frame.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || frame[start] != '{') return vyx::Error::New("a report is a JSON object");
  model::ReportMsg report;
  if (vyx::Error e = json::DecodeFirst(frame, &report)) return e;
  return report;
}

vyx::Result<std::string> ReencodeEventData(const json::RawMessage& data) {
  if (data.text.empty()) return std::string("null");
  return json::Reencode(data.text, json::NumberForm::kKeepText);
}

vyx::Result<std::string> ForwardedReport(const model::ReportMsg& report) {
  vyx::Result<std::string> data = ReencodeEventData(report.Data);
  if (!data.ok()) return data.error();
  model::ReportMsg out{report.EventSender, report.EventType, json::RawMessage{std::move(data.value())}};
  return json::TryEncode(out);
}

}  // namespace pylora
