// The alarm records of a device result: a large record, decoded in a unit of
// its own.
#include "plugin/servicehandler/screen/diagnostics/device_results.h"

namespace pylora::diagnostics {

vyx::Error DecodeResultPart(std::string_view text, tandrel::report::AlarmInfoResult* out) {
  return json::Decode(text, out);
}

}  // namespace pylora::diagnostics
