// A frame a device pushes on its channel: decoded as a report, its data
// re-encoded and the forwarded form made, as the report road does.
#include <cstdint>
#include <string_view>

#include "plugin/servicehandler/websocket/report_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto report = pylora::DecodeReport(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!report.ok()) return 0;
  (void)pylora::ReencodeEventData(report->Data);
  (void)pylora::ForwardedReport(report.value());
  return 0;
}
