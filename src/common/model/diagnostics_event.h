// The data of events 20013 to 20015: one device's diagnosis result, state or
// progress, raised by the device link for the screen diagnostics service.
#pragma once

#include <cstdint>
#include <string>

#include "tandrel/common/report.h"

namespace pylora::model {

inline constexpr uint32_t EventDiagnosticsInfoChange = 20013;
inline constexpr uint32_t EventDiagnosisStateChange = 20014;
inline constexpr uint32_t EventDiagnosisProgressChange = 20015;

// Passed by value; the receiver keeps its own copy.
struct HandleDiagnosticsInfo {
  std::string DeviceKey;  // the sender's "ip:port"
  tandrel::report::DiagnosticsInfoChangeMsg Data;
  bool operator==(const HandleDiagnosticsInfo&) const = default;
};

struct HandleDiagnosticsState {
  std::string DeviceKey;
  tandrel::report::DiagnosisStateChangeMsg Data;
  bool operator==(const HandleDiagnosticsState&) const = default;
};

struct HandleDiagnosticsProgressInfo {
  std::string DeviceKey;
  tandrel::report::DiagnosisProgressChangeMsg Data;
  bool operator==(const HandleDiagnosticsProgressInfo&) const = default;
};

}  // namespace pylora::model
