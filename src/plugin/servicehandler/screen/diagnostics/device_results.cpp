#include "plugin/servicehandler/screen/diagnostics/device_results.h"

namespace pylora::diagnostics {

vyx::Error DecodeResultPart(std::string_view text, DiagnosticsBaseInfo* out) { return json::Decode(text, out); }
vyx::Error DecodeResultPart(std::string_view text, PointDetectResult* out) { return json::Decode(text, out); }
vyx::Error DecodeResultPart(std::string_view text, DeviceSelfCheckMonitorInfo* out) {
  return json::Decode(text, out);
}
vyx::Error DecodeResultPart(std::string_view text, RvCardCollectInfo* out) { return json::Decode(text, out); }
vyx::Error DecodeResultPart(std::string_view text, tandrel::report::AlarmInfoResult* out) {
  return json::Decode(text, out);
}

}  // namespace pylora::diagnostics
