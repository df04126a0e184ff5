#include "plugin/servicehandler/screen/diagnostics/push.h"

#include <chrono>

#include "common/model/report_msg.h"

namespace pylora::diagnostics {

namespace {

// A device's part with "collectedInfo", and without.
struct DetailCollected {
  DiagnosticInfoDetailHead Head;
  tandrel::List<json::RawMessage> CollectedInfo;
  DiagnosticInfoDetailTail Tail;
  static constexpr auto JsonFields() {
    return json::Fields(json::Embed(&DetailCollected::Head),
                        json::Field("collectedInfo", &DetailCollected::CollectedInfo),
                        json::Embed(&DetailCollected::Tail));
  }
};
struct DetailLean {
  DiagnosticInfoDetailHead Head;
  DiagnosticInfoDetailTail Tail;
  static constexpr auto JsonFields() {
    return json::Fields(json::Embed(&DetailLean::Head), json::Embed(&DetailLean::Tail));
  }
};

void AsList(tandrel::List<TinyOpdCompareResultInfo>& items) {
  if (!items) items.emplace();
}

}  // namespace

const char* const kZeroMonitorInfo =
    R"({"name":"","runtime":0,"totalRuntime":0,"mainBoardTemperature":0,"mainBoardVoltage":0,"backupStatus":0,)"
    R"("fanInfos":null,"voltageInfos":null,"temperatureInfos":null,"powerMonitorInfos":null,)"
    R"("controllerPortMonitorInfos":null,"imbLinkStatus":0,"transmitterStatus":0,"multifunctionCardStatus":0,)"
    R"("cardMonitorInfo":null,"screenSourceStatus":null,"inputFiberStatus":null,"outputStatus":null,)"
    R"("cabinets":null,"rvCardsRuntime":null,"accessoryMonitorInfo":null})";

TinyOpdCompareResult slimOpdCompareResult(const json::RawMessage& originCompare) {
  TinyOpdCompareResult slim;
  if (!originCompare.text.empty() && json::Decode(originCompare.text, &slim)) slim = TinyOpdCompareResult();
  slim.DeviceKey.clear();
  AsList(slim.ControllerInfo);
  AsList(slim.CabinetInfo);
  AsList(slim.RvCardInfo);
  AsList(slim.ModuleInfo);
  return slim;
}

json::RawMessage MakeDiagnosticInfoDetail(const std::string& deviceKey, const DeviceResult& result) {
  DiagnosticInfoDetailHead head;
  head.DeviceKey = deviceKey;
  head.CabinetIDList = result.CabinetIDList;
  head.LedDetectInfo = result.LedDetect;
  head.LedDetectCabinets = result.LedDetectCabinets;
  head.OriginCompareInfo = slimOpdCompareResult(result.OriginCompare);
  // A self-check that does not read as one is reported as nothing found.
  if (!result.InspectInfo.text.empty() && json::Decode(result.InspectInfo.text, &head.InspectInfo)) {
    head.InspectInfo = DeviceSelfCheckMonitorInfo();
  }
  head.MonitorInfo = json::RawMessage{kZeroMonitorInfo};
  DiagnosticInfoDetailTail tail{result.ErrorBitCabinets, result.InterruptCabinets};
  if (result.CollectedInfo && !result.CollectedInfo->empty()) {
    return json::RawMessage{json::Encode(DetailCollected{std::move(head), result.CollectedInfo, std::move(tail)})};
  }
  return json::RawMessage{json::Encode(DetailLean{std::move(head), std::move(tail)})};
}

DiagnosticInfo MakeDiagnosticInfo(const RunView& run) {
  DiagnosticInfo info;
  info.ScreenId = run.Request.ScreenId;
  info.Time = run.Request.StartTime;
  info.Type = run.Request.Type;
  info.IsSendEmail = run.Request.IsSendEmail;
  info.DiagnosticsType = run.Request.DiagnosticsType;
  info.IsRunning = run.Request.IsRunning;
  info.Result = run.Request.Result;
  for (const auto& [key, result] : run.InterruptMsg) info.DeviceList.push_back(MakeDiagnosticInfoDetail(key, result));
  info.ReportFile = run.PDFPath;
  info.OriginPointPath = run.OriginPointPath;
  info.EndTime = std::chrono::duration_cast<std::chrono::seconds>(run.EndTime.time_since_epoch()).count();
  return info;
}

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
