// The records of the screen diagnosis commands: the request that starts a
// run (and that every device of the screen receives), and a device's answer
// to the state query, which is also the merged answer of the state command.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "tandrel/common/list.h"

namespace pylora::model {

// Commands of the diagnostics service.
inline constexpr uint32_t CmdCodeCreateMonitorDiagnostics = 98;
inline constexpr uint32_t CmdCodeGetMonitorDiagnosticsState = 99;
inline constexpr uint32_t CmdCodeGetOPDState = 100;
inline constexpr uint32_t CmdCodeUpdateOriginPointData = 101;
inline constexpr uint32_t CmdCodeExportOriginPointData = 102;
inline constexpr uint32_t CmdCodeRestoreOriginPointData = 103;
inline constexpr uint32_t CmdCodeCompareOriginPointData = 104;

// Who started a run.
inline constexpr int64_t DiagnosticsTypeManual = 0;
inline constexpr int64_t DiagnosticsTypeAuto = 1;

struct DiagnosticsInfoReq {
  std::string ScreenId;
  tandrel::List<int64_t> Type;  // diagnosis items 1 to 6; null when absent
  int64_t StartTime = 0;        // Unix seconds, as the client gives it
  bool IsSendEmail = false;
  int64_t DiagnosticsType = DiagnosticsTypeManual;
  bool IsRunning = false;
  uint8_t Result = 0;  // 0 normal, 1 warning, 2 fault
  bool operator==(const DiagnosticsInfoReq&) const = default;
  static constexpr auto JsonFields() {
    using R = DiagnosticsInfoReq;
    return json::Fields(json::Field("screenId", &R::ScreenId), json::Field("type", &R::Type),
                        json::Field("time", &R::StartTime), json::Field("isSendEmail", &R::IsSendEmail),
                        json::Field("diagnosticsType", &R::DiagnosticsType), json::Field("isRunning", &R::IsRunning),
                        json::Field("result", &R::Result));
  }
};

// Only IsRunning and DiagnosticsType mean something to the server; the rest
// is passed on as the devices give it.
struct GetDiagnosticsStateReplyInfo {
  std::string ScreenId;
  tandrel::List<int64_t> Type;
  int64_t Time = 0;
  bool IsSendEmail = false;
  int64_t TimeSpan = 0;
  bool IsCustomize = false;
  bool IsRunning = false;
  int64_t DiagnosticsType = 0;
  int64_t TimeRemaining = 0;
  bool operator==(const GetDiagnosticsStateReplyInfo&) const = default;
  static constexpr auto JsonFields() {
    using R = GetDiagnosticsStateReplyInfo;
    return json::Fields(json::Field("screenId", &R::ScreenId), json::Field("type", &R::Type),
                        json::Field("time", &R::Time), json::Field("isSendEmail", &R::IsSendEmail),
                        json::Field("timeSpan", &R::TimeSpan), json::Field("isCustomize", &R::IsCustomize),
                        json::Field("isRunning", &R::IsRunning), json::Field("diagnosticsType", &R::DiagnosticsType),
                        json::Field("timeRemaining", &R::TimeRemaining));
  }
};

}  // namespace pylora::model
