#include "plugin/servicehandler/screen/diagnostics/report_records.h"

namespace pylora::diagnostics {

std::string EncodePDFInfo(const PDFInfo& info) { return json::Encode(info); }
std::string EncodePDFHeaderInfo(const PDFHeaderInfo& info) { return json::Encode(info); }
std::string EncodePDFFooterInfo(const PDFFooterInfo& info) { return json::Encode(info); }

}  // namespace pylora::diagnostics
