// The parts of a device's diagnosis result that the report reads. The result
// carries them as raw JSON; they are decoded when the report is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "tandrel/common/list.h"
#include "tandrel/common/report.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::diagnostics {

struct DiagnosticsBaseInfo {
  std::string ScreenID;
  std::string ScreenName;
  std::string DeviceModel;
  std::string DeviceName;
  int64_t DeviceType = 0;
  tandrel::List<std::string> RvCardTypeList;
  bool operator==(const DiagnosticsBaseInfo&) const = default;
  static constexpr auto JsonFields() {
    using B = DiagnosticsBaseInfo;
    return json::Fields(json::Field("screenId", &B::ScreenID), json::Field("screenName", &B::ScreenName),
                        json::Field("deviceModel", &B::DeviceModel), json::Field("deviceName", &B::DeviceName),
                        json::Field("deviceType", &B::DeviceType), json::Field("rvCardTypeList", &B::RvCardTypeList));
  }
};

struct DeadPointCount {
  int64_t R = 0;
  int64_t G = 0;
  int64_t B = 0;
  bool operator==(const DeadPointCount&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("r", &DeadPointCount::R), json::Field("g", &DeadPointCount::G),
                        json::Field("b", &DeadPointCount::B));
  }
};

struct ModulePointCheckResult {
  std::string ModuleID;  // parts separated by "/"
  uint64_t TotalLightNum = 0;
  json::RawMessage Point;
  tandrel::List<json::RawMessage> PointDetectResult;  // the defective points
  diagnostics::DeadPointCount DeadPointCount;
  bool operator==(const ModulePointCheckResult&) const = default;
  static constexpr auto JsonFields() {
    using M = ModulePointCheckResult;
    return json::Fields(json::Field("moduleID", &M::ModuleID), json::Field("totalLightNum", &M::TotalLightNum),
                        json::Field("point", &M::Point), json::Field("points", &M::PointDetectResult),
                        json::Field("deadPointCount", &M::DeadPointCount));
  }
};

struct CabinetPointCheckResult {
  uint64_t ID = 0;
  tandrel::List<ModulePointCheckResult> ModuleRes;
  bool operator==(const CabinetPointCheckResult&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &CabinetPointCheckResult::ID),
                        json::Field("moduleResult", &CabinetPointCheckResult::ModuleRes));
  }
};

// The point-check result of one cabinet.
struct PointDetectResult : CabinetPointCheckResult {
  uint8_t OutputCardIndex = 0;
  int64_t OutputIndex = 0;
  uint32_t CabinetIndex = 0;
  bool operator==(const PointDetectResult&) const = default;
  static constexpr auto JsonFields() {
    using P = PointDetectResult;
    return json::Fields(json::EmbedBase<CabinetPointCheckResult>(),
                        json::Field("outputCardIndex", &P::OutputCardIndex),
                        json::Field("outputIndex", &P::OutputIndex), json::Field("cabinetIndex", &P::CabinetIndex));
  }
};

struct DeviceSelfCheckMonitorInfo {
  uint8_t Result = 0;  // 1 alarm, 2 fault, anything else nothing found
  std::string Info;
  bool operator==(const DeviceSelfCheckMonitorInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("result", &DeviceSelfCheckMonitorInfo::Result),
                        json::Field("info", &DeviceSelfCheckMonitorInfo::Info));
  }
};

struct ErrorBitInfo {
  uint32_t Value = 0;
  uint8_t Type = 0;
  uint8_t Status = 0;
  bool operator==(const ErrorBitInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("value", &ErrorBitInfo::Value), json::Field("type", &ErrorBitInfo::Type),
                        json::Field("status", &ErrorBitInfo::Status));
  }
};

struct RvCardCollectInfo {
  uint8_t OutputCardId = 0;
  uint8_t OutputCardIndex = 0;
  int64_t CabinetID = 0;
  int64_t RvCardID = 0;
  uint16_t NetPortIndex = 0;
  uint32_t CabinetIndex = 0;
  tandrel::List<ErrorBitInfo> ErrorBit;
  uint16_t InterruptCount = 0;
  std::string Timestamp;
  bool operator==(const RvCardCollectInfo&) const = default;
  static constexpr auto JsonFields() {
    using R = RvCardCollectInfo;
    return json::Fields(json::Field("outputCardID", &R::OutputCardId),
                        json::Field("outputCardIndex", &R::OutputCardIndex), json::Field("cabinetID", &R::CabinetID),
                        json::Field("rvCardID", &R::RvCardID), json::Field("netPortIndex", &R::NetPortIndex),
                        json::Field("cabinetIndex", &R::CabinetIndex), json::Field("errorBit", &R::ErrorBit),
                        json::Field("interruptCount", &R::InterruptCount), json::Field("timestamp", &R::Timestamp));
  }
};

// Decoders of the parts, compiled apart from the report builders; on failure
// the record is left as it was.
vyx::Error DecodeResultPart(std::string_view text, DiagnosticsBaseInfo* out);
vyx::Error DecodeResultPart(std::string_view text, PointDetectResult* out);
vyx::Error DecodeResultPart(std::string_view text, DeviceSelfCheckMonitorInfo* out);
vyx::Error DecodeResultPart(std::string_view text, RvCardCollectInfo* out);
vyx::Error DecodeResultPart(std::string_view text, tandrel::report::AlarmInfoResult* out);

}  // namespace pylora::diagnostics
