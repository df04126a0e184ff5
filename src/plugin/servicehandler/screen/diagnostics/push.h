// Pushes of the diagnostics service to the web clients: one data-change
// record with an empty device key whose report comes from "pylora".
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/model/orvik_error.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"

namespace pylora::diagnostics {

inline constexpr const char* kDiagnosticProgress = "diagnosticProgress";

// "diagnosticProgress": the members of the device's progress report, under
// the field names of the event record.
struct DiagnosticsProgressData {
  std::string ScreenId;
  double Progress = 0;
  int64_t Status = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &DiagnosticsProgressData::ScreenId),
                        json::Field("progress", &DiagnosticsProgressData::Progress),
                        json::Field("status", &DiagnosticsProgressData::Status));
  }
};
struct DiagnosticsProgressPush {
  std::string DeviceKey;
  DiagnosticsProgressData Data;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("DeviceKey", &DiagnosticsProgressPush::DeviceKey),
                        json::Field("Data", &DiagnosticsProgressPush::Data));
  }
};

// `reportMessage` of already encoded data: wraps and broadcasts it; a failed
// broadcast is coded error 3 "reportMessage broadcast error :<error>".
vyx::Error BroadcastReport(WebSocket* push, const std::string& eventType, std::string eventData);

// `reportMessage`: encodes the record and broadcasts it; an encoding
// failure is coded error 3 "reportMessage marshal error :<error>".
template <class T>
vyx::Error reportMessage(WebSocket* push, const std::string& eventType, const T& record) {
  vyx::Result<std::string> text = json::TryEncode(record);
  if (!text.ok()) return OrvikErr(InternalErr, fmt::format("reportMessage marshal error :{}", text.error()));
  return BroadcastReport(push, eventType, std::move(text.value()));
}

}  // namespace pylora::diagnostics
