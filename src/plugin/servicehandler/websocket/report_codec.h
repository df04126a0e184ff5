// Reading a device report and writing its eventData as the handlers and the
// web clients get it. Plain functions over outside input.
#pragma once

#include <string>
#include <string_view>

#include "common/json/json.h"
#include "common/model/report_msg.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// The report in a frame: the first JSON value, an object whose eventSender
// and eventType are texts (absent ones are empty); eventData keeps the text
// it was sent with; other members and bytes after the value are ignored.
vyx::Result<model::ReportMsg> DecodeReport(std::string_view frame);

// eventData as compact JSON: members in ascending key order, numbers as the
// device wrote them; none is null.
vyx::Result<std::string> ReencodeEventData(const json::RawMessage& data);

// The report as web clients get it when no handler takes it: its eventData
// re-encoded as above.
vyx::Result<std::string> ForwardedReport(const model::ReportMsg& report);

}  // namespace pylora
