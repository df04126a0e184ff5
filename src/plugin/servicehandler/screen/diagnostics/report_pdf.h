// The PDF report of a diagnosis run: the page templates filled with the
// report record, written into the screen's report folder, and converted in
// one run of the HTML-to-PDF converter. The converter installed here takes
// one input document and draws no header or footer pages, so the pages are
// joined into one combined page: the cover, a page break, then the header,
// the content and the footer. Framework-free; keeps no state between reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/email_config.h"
#include "plugin/servicehandler/monitor/html_template.h"
#include "plugin/servicehandler/screen/diagnostics/report_data.h"
#include "plugin/servicehandler/screen/diagnostics/report_records.h"
#include "plugin/servicehandler/screen/diagnostics/run.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::pdfconvert {
class PDFGenerator;
}

namespace pylora::diagnostics {

// The page templates, relative to the program's folder.
inline constexpr const char* kReportTemplateFolder = "config/common/diagnostics";
inline constexpr const char* kHeaderPage = "0-header.html";
inline constexpr const char* kFooterPage = "10-footer.html";
inline constexpr const char* kCoverPage = "1-cover.html";
inline constexpr const char* kContentPage = "2-content.html";
// The page the converter gets: the others joined.
inline constexpr const char* kCombinedPage = "report.html";
// Below the data folder's program folder.
inline constexpr const char* kReportFolderName = "Diagnostic";
inline constexpr const char* kStaticFolderName = "static";
// A converter that runs longer is killed and the report fails.
inline constexpr std::chrono::milliseconds kDefaultConverterTimeout = std::chrono::seconds(120);

struct ReportOptions {
  // "<data folder>/<program name>/Diagnostic": the report folders and the
  // static folder are below it.
  std::string diagnosticFolder;
  std::string templateFolder = kReportTemplateFolder;
  std::chrono::milliseconds converterTimeout = kDefaultConverterTimeout;
  // The moment that names the report file; the clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

class ReportPdf {
 public:
  ReportPdf(ReportOptions options, ReportData::Deps deps, vyx::LoggerPtr log);

  // The report of the run. The run's types are sorted in place, each once; its
  // OriginPointPath may change; PDFPath is set to the report file on success
  // and left as it is on failure.
  vyx::Error genPdf(RunView& run, model::LanguageType lang) const;

  // The screen's report folder, made with its parents.
  vyx::Result<std::string> getSaveDirPath(const std::string& screenId) const;
  // Write the header and the footer page file; the rendered page.
  vyx::Result<std::string> execHeaderHtml(const std::string& dir, const PDFInfo& info) const;
  vyx::Result<std::string> execFooterHtml(const std::string& dir, const PDFInfo& info) const;
  // Writes one page file from its template: the rendered page (empty when
  // the template cannot be read), or nothing when the page is left out.
  std::optional<std::string> pdfPageGen(const std::string& dir, const std::string& page, const PDFInfo& info) const;

 private:
  vyx::Result<std::string> execFrameHtml(const std::string& dir, const char* page, const char* step,
                                         const PDFInfo& info, bool withFuncs) const;
  // Joins the pages, writes the combined page and converts it into the
  // report file at `target`.
  vyx::Error convert(pdfconvert::PDFGenerator& builder, const std::string& dir, const std::string& header,
                     const std::string& footer, const std::optional<std::string>& cover,
                     const std::optional<std::string>& content, const std::string& target) const;

  ReportOptions options_;
  ReportData data_;
  vyx::LoggerPtr log_;
};

// The template functions of the header, cover and content pages.
int64_t increase(const std::vector<int64_t>& numbers);
std::vector<int64_t> genSlice(int64_t n);
monitor::TemplateFuncs ReportTemplateFuncs();

// The template data of a page.
monitor::TemplateValue PageData(const PDFInfo& info);
monitor::TemplateValue PageData(const PDFHeaderInfo& info);

// Whether the text ends in an ASCII letter or digit.
bool IsLastCharAlphanumeric(std::string_view text);
// The text without the characters a file name may not hold: \ / : * ? " < > |
// and control characters.
std::string StripFileNameChars(std::string_view text);
// "<name>Diagnosis Report_<stamp>.pdf" or "<name>诊断报告_<stamp>.pdf": the
// name stripped, with a blank after a final letter or digit; the stamp the
// local time as YYYYMMDDhhmmss.
std::string ReportFileName(std::string_view screenName, model::LanguageType lang,
                           std::chrono::system_clock::time_point when);
// The screen name of the run's first device, empty when it has no result.
std::string FirstDeviceScreenName(const RunView& run);
// One page from the others: the heads of the cover and the content, then the
// cover, a page break, and header, content and footer. A page left out
// (nothing) is not there; the header and footer go with the content.
std::string CombinePages(const std::string& header, const std::string& footer, const std::optional<std::string>& cover,
                         const std::optional<std::string>& content);

}  // namespace pylora::diagnostics
