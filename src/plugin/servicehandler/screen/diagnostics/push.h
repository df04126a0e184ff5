// Pushes of the diagnostics service to the web clients: one data-change
// record with an empty device key whose report comes from "pylora": the
// progress bars, the end of a run and the end of an origin-point comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/model/orvik_error.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/screen/diagnostics/run.h"
#include "tandrel/common/list.h"

namespace pylora::diagnostics {

inline constexpr const char* kDiagnosticProgress = "diagnosticProgress";
inline constexpr const char* kDiagnosticInfo = "diagnosticInfo";
inline constexpr const char* kDiagnosticOriginPointResultInfo = "diagnosticOriginPointResultInfo";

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

// ---- the slim form of an origin-point comparison: of every changed item
// only what names it.
struct TinyOpdCompareResultInfo {
  uint64_t Id = 0;
  std::string ModuleId;
  int64_t Item = 0;
  bool operator==(const TinyOpdCompareResultInfo&) const = default;
  static constexpr auto JsonFields() {
    using T = TinyOpdCompareResultInfo;
    return json::Fields(json::Field("id", &T::Id), json::Field("moduleId", &T::ModuleId), json::Field("item", &T::Item));
  }
};
struct TinyOpdCompareResult {
  std::string DeviceKey;
  tandrel::List<uint64_t> CabinetIDList;
  tandrel::List<TinyOpdCompareResultInfo> ControllerInfo;
  tandrel::List<TinyOpdCompareResultInfo> CabinetInfo;
  tandrel::List<TinyOpdCompareResultInfo> RvCardInfo;
  tandrel::List<TinyOpdCompareResultInfo> ModuleInfo;
  bool operator==(const TinyOpdCompareResult&) const = default;
  static constexpr auto JsonFields() {
    using T = TinyOpdCompareResult;
    return json::Fields(json::Field("deviceKey", &T::DeviceKey), json::Field("cids", &T::CabinetIDList),
                        json::Field("controllerInfo", &T::ControllerInfo), json::Field("cabinetInfo", &T::CabinetInfo),
                        json::Field("rvCardInfo", &T::RvCardInfo), json::Field("moduleInfo", &T::ModuleInfo));
  }
};

// `slimOpdCompareResult`: the slim form of the comparison inside a device's
// diagnosis result: no device key, its cabinet ids as they came, and every
// item list a list ([] when empty or absent). A comparison that does not
// read as one gives that empty form.
TinyOpdCompareResult slimOpdCompareResult(const json::RawMessage& originCompare);

// "diagnosticOriginPointResultInfo".
struct DiagnosticOriginPointResult {
  std::string ScreenId;
  tandrel::List<TinyOpdCompareResult> DeviceList;  // null without results
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &DiagnosticOriginPointResult::ScreenId),
                        json::Field("deviceList", &DiagnosticOriginPointResult::DeviceList));
  }
};

// The comparison results in order, each read back in its slim form (an
// absent item list stays null).
template <class Result>
DiagnosticOriginPointResult MakeOriginPointResult(const std::string& screenId, const std::vector<Result>& results) {
  DiagnosticOriginPointResult out;
  out.ScreenId = screenId;
  for (const Result& r : results) {
    TinyOpdCompareResult slim;
    (void)json::Decode(json::Encode(r), &slim);
    if (!out.DeviceList) out.DeviceList.emplace();
    out.DeviceList->push_back(std::move(slim));
  }
  return out;
}

// ---- "diagnosticInfo": the end of a run.

// A controller's self-check: 1 alarm, 2 fault, else nothing found.
struct DeviceSelfCheckMonitorInfo {
  uint8_t Result = 0;
  std::string Info;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("result", &DeviceSelfCheckMonitorInfo::Result),
                        json::Field("info", &DeviceSelfCheckMonitorInfo::Info));
  }
};

// One device's part. "collectedInfo" stands between the others only when
// the device collected something, so the members around it are two records.
struct DiagnosticInfoDetailHead {
  std::string DeviceKey;
  tandrel::List<uint64_t> CabinetIDList;
  tandrel::List<json::RawMessage> LedDetectInfo;
  tandrel::List<uint64_t> LedDetectCabinets;
  TinyOpdCompareResult OriginCompareInfo;
  DeviceSelfCheckMonitorInfo InspectInfo;
  json::RawMessage MonitorInfo;
  static constexpr auto JsonFields() {
    using D = DiagnosticInfoDetailHead;
    return json::Fields(json::Field("deviceKey", &D::DeviceKey), json::Field("cids", &D::CabinetIDList),
                        json::Field("ledDetectInfo", &D::LedDetectInfo),
                        json::Field("ledDetectCabinets", &D::LedDetectCabinets),
                        json::Field("originCompareInfo", &D::OriginCompareInfo),
                        json::Field("inspectInfo", &D::InspectInfo), json::Field("monitorInfo", &D::MonitorInfo));
  }
};
struct DiagnosticInfoDetailTail {
  tandrel::List<uint64_t> ErrorBitCabinets;
  tandrel::List<uint64_t> InterruptCabinets;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("errorBitCabinets", &DiagnosticInfoDetailTail::ErrorBitCabinets),
                        json::Field("interruptCabinets", &DiagnosticInfoDetailTail::InterruptCabinets));
  }
};

struct DiagnosticInfo {
  std::string ScreenId;
  int64_t Time = 0;
  tandrel::List<int64_t> Type;
  bool IsSendEmail = false;
  int64_t DiagnosticsType = 0;
  bool IsRunning = false;
  uint8_t Result = 0;
  std::vector<json::RawMessage> DeviceList;  // each device's part, written
  std::string ReportFile;
  std::string OriginPointPath;
  int64_t EndTime = 0;  // Unix seconds
  static constexpr auto JsonFields() {
    using D = DiagnosticInfo;
    return json::Fields(json::Field("screenId", &D::ScreenId), json::Field("time", &D::Time),
                        json::Field("type", &D::Type), json::Field("isSendEmail", &D::IsSendEmail),
                        json::Field("diagnosticsType", &D::DiagnosticsType), json::Field("isRunning", &D::IsRunning),
                        json::Field("result", &D::Result), json::Field("deviceList", &D::DeviceList),
                        json::Field("reportFile", &D::ReportFile), json::Field("originPointPath", &D::OriginPointPath),
                        json::Field("endTime", &D::EndTime));
  }
};

// The device monitoring record with every member at its zero value: a
// device's monitoring data is not forwarded in "diagnosticInfo".
extern const char* const kZeroMonitorInfo;

// One device's part of "diagnosticInfo", as JSON.
json::RawMessage MakeDiagnosticInfoDetail(const std::string& deviceKey, const DeviceResult& result);
// The push of a handled run: one part per device that reported.
DiagnosticInfo MakeDiagnosticInfo(const RunView& run);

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
