// A device report's eventData, decoded as each report type's record; the
// first byte chooses the type.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tandrel/common/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto types = pylora::tandrel::report::ReportTypes();
  const std::string_view type = types[data[0] % types.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto record = pylora::tandrel::report::DecodeReportRecord(type, text);
  if (record.ok() && pylora::tandrel::report::ReportTypeOf(record.value()) != type) std::abort();
  return 0;
}
