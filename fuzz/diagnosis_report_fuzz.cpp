// A device's diagnosis result as the report reads it: the result is decoded
// as it arrives, then its raw parts are decoded by the report builders of
// every section, for a device of each output-card rule; the shipped cover and
// content templates render every record built.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "plugin/servicehandler/screen/diagnostics/report_data.h"
#include "plugin/servicehandler/screen/diagnostics/report_pdf.h"

namespace {

class QuietLogger final : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return false; }
  void Write(vyx::Level, const vyx::SourceLocation&, std::string) override {}
};

const std::vector<pylora::monitor::HtmlTemplate>& Pages() {
  static const std::vector<pylora::monitor::HtmlTemplate> pages = [] {
    std::vector<pylora::monitor::HtmlTemplate> out;
    for (const char* page : {"1-cover.html", "2-content.html"}) {
      auto t = pylora::monitor::HtmlTemplate::ParseFile(std::string(PYLORA_SOURCE_DIR "/config/common/diagnostics/") + page,
                                                        pylora::diagnostics::ReportTemplateFuncs());
      if (!t.ok()) std::abort();
      out.push_back(t.value());
    }
    return out;
  }();
  return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pylora::diagnostics;
  const std::string text(reinterpret_cast<const char*>(data), size);
  DeviceResult result;
  if (pylora::json::Decode(text, &result)) return 0;
  RunView run;
  run.Request.Type = std::vector<int64_t>{6, 5, 4, 3, 2, 1, 7};
  run.Devices = {"a", "missing", "b"};
  run.InterruptMsg["a"] = result;
  run.InterruptMsg["b"] = result;
  static const ReportData builder({}, std::make_shared<QuietLogger>());
  for (pylora::model::LanguageType lang : {0, 1}) {
    RunView copy = run;
    PDFInfo info = builder.genPDFInfo(copy, lang, "");
    const auto& led = info.Contents.List.LedDetectInfo;
    if (!led || led->List.size() > 1) std::abort();
    for (const auto& row : led->List)
      if (row.ModulePosition.size() != row.DeadPointCount.size()) std::abort();
    if (info.Contents.List.OriginCompareInfo || info.BaseInfo.List.size() != 5) std::abort();
    if (!pylora::json::TryEncode(info).ok()) std::abort();
    for (const auto& page : Pages()) {
      if (page.Render(PageData(info)).error()) std::abort();
    }
  }
  return 0;
}
