// The two records in which every push to the web clients travels: a report
// (a device's, or the server's own) inside a data change naming the device.
#pragma once

#include <string>
#include <string_view>

#include "common/json/json.h"

namespace pylora::model {

// One report of a device or one push of the server. The data is any JSON
// value, kept as its text: a device's numbers keep their written form.
struct ReportMsg {
  std::string EventSender;  // who produced it: "device", "screen", ...
  std::string EventType;    // the kind of report, such as "DeviceOnlineChange"
  json::RawMessage Data;    // empty for none (null)
  bool operator==(const ReportMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("eventSender", &ReportMsg::EventSender),
                        json::Field("eventType", &ReportMsg::EventType), json::Field("eventData", &ReportMsg::Data));
  }
};
PYLORA_JSON_CODEC(ReportMsg);

// The envelope of every push, and the data of the device-report events
// (there the data is the report's bytes as received).
struct DataChange {
  std::string DeviceKey;  // empty for pushes about the server or all devices
  json::RawMessage Data;
  bool operator==(const DataChange&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceKey", &DataChange::DeviceKey), json::Field("data", &DataChange::Data));
  }
};
PYLORA_JSON_CODEC(DataChange);

// A report whose data is the JSON form of value.
template <class T>
ReportMsg MakeReport(std::string eventSender, std::string eventType, const T& value) {
  return {std::move(eventSender), std::move(eventType), json::RawMessage{json::Encode(value)}};
}

// The bytes of one push: {"deviceKey":…,"data":{"eventSender":…,"eventType":…,"eventData":…}}.
inline std::string EncodePush(std::string_view deviceKey, const ReportMsg& report) {
  return json::Encode(DataChange{std::string(deviceKey), json::RawMessage{json::Encode(report)}});
}

}  // namespace pylora::model
