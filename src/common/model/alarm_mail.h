// Records the e-mail alarm service builds from the devices' alarm reports:
// the stored report, the rows and entries of an alarm mail, and the rows of
// the monitoring table of a diagnosis report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "tandrel/common/report.h"

namespace pylora::screen {

// A report as the service keeps it until its screen's next mail; never written.
struct MailMonitorInfo : tandrel::report::MailMonitorInfo {
  std::string DeviceKey;
  bool operator==(const MailMonitorInfo&) const = default;
};

// One row of an alarm mail. The templates read the fields by these names.
struct Alarm {
  std::string Number;
  std::string Name;
  std::string Status;
  std::string Date;
  tandrel::report::AlarmStatus AlarmStatus = 0;
  std::string Index;
  std::string Device;
  std::string Location;
  std::string Value;
  std::string NormalRange;
  bool operator==(const Alarm&) const = default;
};

// One alarm mail's content.
struct AlarmInfo {
  std::string ScreenId;
  std::string ScreenName;
  std::string SendTime;
  std::string Status;
  std::vector<Alarm> AlarmList;
  bool operator==(const AlarmInfo&) const = default;
};

struct MonitorInfoTableItemDetailNote {
  std::string Location;
  std::string Time;
  std::string Details;
  bool operator==(const MonitorInfoTableItemDetailNote&) const = default;
  static constexpr auto JsonFields() {
    using D = MonitorInfoTableItemDetailNote;
    return json::Fields(json::Field("location", &D::Location), json::Field("time", &D::Time),
                        json::Field("details", &D::Details));
  }
};
PYLORA_JSON_CODEC(MonitorInfoTableItemDetailNote);

struct MonitorInfoTableItemProblemType {
  std::string Desc;
  std::vector<std::string> PossibleCauses;
  std::vector<std::string> Suggestion;
  std::vector<MonitorInfoTableItemDetailNote> DetailNote;
  bool operator==(const MonitorInfoTableItemProblemType&) const = default;
  static constexpr auto JsonFields() {
    using P = MonitorInfoTableItemProblemType;
    return json::Fields(json::Field("desc", &P::Desc), json::Field("possibleCauses", &P::PossibleCauses),
                        json::Field("suggestion", &P::Suggestion), json::Field("detailNote", &P::DetailNote));
  }
};
PYLORA_JSON_CODEC(MonitorInfoTableItemProblemType);

// One row of the diagnosis report's monitoring table: one device and status.
struct MonitorInfoTableItem {
  std::string Level;
  std::vector<std::string> Count;  // parallel to ProblemType
  std::vector<MonitorInfoTableItemProblemType> ProblemType;
  bool operator==(const MonitorInfoTableItem&) const = default;
  static constexpr auto JsonFields() {
    using M = MonitorInfoTableItem;
    return json::Fields(json::Field("level", &M::Level), json::Field("count", &M::Count),
                        json::Field("problemType", &M::ProblemType));
  }
};
PYLORA_JSON_CODEC(MonitorInfoTableItem);

}  // namespace pylora::screen
