// The data of event 20011: one device's alarm report for a screen, raised by
// the device link and kept by the e-mail alarm service until its screen's
// next mail.
#pragma once

#include <string>

#include "tandrel/common/report.h"

namespace pylora::model {

inline constexpr uint32_t EventEmailAlarm = 20011;

// Passed by value; the receiver keeps its own copy.
struct HandleEmailAlarm {
  std::string DeviceKey;  // the sender's "ip:port"
  tandrel::report::MailMonitorInfo MonitorEmailAlarmInfo;
  bool operator==(const HandleEmailAlarm&) const = default;
};

}  // namespace pylora::model
