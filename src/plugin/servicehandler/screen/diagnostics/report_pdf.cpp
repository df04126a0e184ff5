#include "plugin/servicehandler/screen/diagnostics/report_pdf.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "common/util/file.h"
#include "pdfconvert/pdfconvert.h"
#include "plugin/servicehandler/screen/diagnostics/device_results.h"
#include "plugin/servicehandler/screen/diagnostics/report_texts.h"

namespace pylora::diagnostics {

using monitor::TemplateValue;

namespace {

using Record = TemplateValue::Record;
using List = TemplateValue::List;

// ---- template data ----

template <class T, class F>
TemplateValue ListOf(const std::vector<T>& items, F each) {
  List out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(each(item));
  return out;
}

template <class T, class F>
TemplateValue Optional(const std::optional<T>& section, F each) {
  return section ? each(*section) : TemplateValue();
}

TemplateValue Headers(const std::vector<TableHeader>& headers) {
  return ListOf(headers, [](const TableHeader& h) { return TemplateValue(Record{{"Key", h.Key}, {"Label", h.Label}}); });
}

// The four members every section begins with, then its own.
Record Section(const std::string& subtitle, const std::string& state, const std::vector<TableHeader>& headers,
               TemplateValue list) {
  return Record{{"Subtitle", subtitle}, {"State", state}, {"Headers", Headers(headers)}, {"List", std::move(list)}};
}

TemplateValue LedDetect(const LedDetectInfo& s) {
  return Section(s.Subtitle, s.State, s.Headers, ListOf(s.List, [](const LedDetectInfoTableItem& r) {
                   return TemplateValue(Record{{"ModuleCount", r.ModuleCount},
                                               {"ModulePosition", TemplateValue::Texts(r.ModulePosition)},
                                               {"DeadPointCount", TemplateValue::Texts(r.DeadPointCount)}});
                 }));
}

TemplateValue OriginCompare(const OriginCompareInfo& s) {
  Record out = Section(s.Subtitle, s.State, s.Headers, ListOf(s.List, [](const OriginCompareInfoTableItem& r) {
                         return TemplateValue(Record{
                             {"ChangeObject", r.ChangeObject},
                             {"ChangeCount", r.ChangeCount},
                             {"ChangeCountString", r.ChangeCountString},
                             {"ChangePosition", TemplateValue::Texts(r.ChangePosition)},
                             {"ChangeItem", ListOf(r.ChangeItem, [](const std::vector<std::string>& items) {
                                return TemplateValue::Texts(items);
                              })}});
                       }));
  out["RemarkInfo"] = s.RemarkInfo;
  return out;
}

TemplateValue Inspect(const InspectInfo& s) {
  return Section(s.Subtitle, s.State, s.Headers, ListOf(s.List, [](const InspectInfoTableItem& r) {
                   return TemplateValue(Record{{"Level", r.Level},
                                               {"Position", TemplateValue::Texts(r.Position)},
                                               {"InspectInfo", TemplateValue::Texts(r.InspectInfo)}});
                 }));
}

TemplateValue Monitor(const MonitorInfo& s) {
  Record out = Section(s.Subtitle, s.State, s.Headers, ListOf(s.List, [](const screen::MonitorInfoTableItem& r) {
    return TemplateValue(Record{
        {"Level", r.Level},
        {"Count", TemplateValue::Texts(r.Count)},
        {"ProblemType", ListOf(r.ProblemType, [](const screen::MonitorInfoTableItemProblemType& p) {
           return TemplateValue(Record{
               {"Desc", p.Desc},
               {"PossibleCauses", TemplateValue::Texts(p.PossibleCauses)},
               {"Suggestion", TemplateValue::Texts(p.Suggestion)},
               {"DetailNote", ListOf(p.DetailNote, [](const screen::MonitorInfoTableItemDetailNote& d) {
                  return TemplateValue(Record{{"Location", d.Location}, {"Time", d.Time}, {"Details", d.Details}});
                })}});
         })}});
  }));
  out["IsEmpty"] = s.IsEmpty;
  const MonitorInfoSubHeader& h = s.SubHeaders;
  out["SubHeaders"] = Record{{"Reason", h.Reason},     {"Suggestion", h.Suggestion}, {"DetailedNote", h.DetailedNote},
                             {"Location", h.Location}, {"Time", h.Time},             {"Details", h.Details}};
  return out;
}

TemplateValue PositionNumber(const PositionNumberSection& s) {
  return Section(s.Subtitle, s.State, s.Headers, ListOf(s.List, [](const PositionNumberTableItem& r) {
                   return TemplateValue(
                       Record{{"Position", TemplateValue::Texts(r.Position)}, {"Number", TemplateValue::Texts(r.Number)}});
                 }));
}

// ---- files and names ----

std::string LocalStamp(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The part of a page between the opening tag of `tag` and its closing tag;
// nothing when the page has no such element.
std::optional<std::string> Inner(const std::string& page, std::string_view tag) {
  std::string lower = page;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string open = fmt::format("<{}", tag);
  size_t at = lower.find(open);
  while (at != std::string::npos) {
    char next = at + open.size() < lower.size() ? lower[at + open.size()] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') break;
    at = lower.find(open, at + 1);
  }
  if (at == std::string::npos) return std::nullopt;
  size_t start = lower.find('>', at);
  if (start == std::string::npos) return std::nullopt;
  ++start;
  size_t end = lower.find(fmt::format("</{}>", tag), start);
  if (end == std::string::npos) end = lower.size();
  return page.substr(start, end - start);
}

std::string Body(const std::string& page) {
  if (std::optional<std::string> body = Inner(page, "body")) return *body;
  // A page without a body element is all body, but for its head.
  std::optional<std::string> head = Inner(page, "head");
  return head ? std::string() : page;
}

// The converter's standard output, written into the report file as it comes.
class FileOutput final : public vyx::IWriter {
 public:
  explicit FileOutput(AtomicFile* file) : file_(file) {}
  vyx::Error Close() override { return {}; }
  vyx::Result<size_t> Write(std::string_view bytes) override {
    if (vyx::Error e = file_->Write(bytes)) return e;
    return bytes.size();
  }

 private:
  AtomicFile* file_;
};

// The converter run, killed when it outlasts the limit.
vyx::Error RunConverter(pdfconvert::PDFGenerator& job, std::chrono::milliseconds limit) {
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool expired = false;
  std::thread watch([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return done; })) {
      expired = true;
      stop.request_stop();
    }
  });
  vyx::Error err = job.CreateContext(stop.get_token());
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watch.join();
  if (err && expired) {
    return vyx::Error::Wrap(err, fmt::format("the converter ran longer than {} ms and was ended: {}", limit.count(),
                                             err.Text()));
  }
  return err;
}

}  // namespace

// ---- template functions and data ----

int64_t increase(const std::vector<int64_t>& numbers) {
  int64_t sum = 0;
  for (int64_t n : numbers) sum += n;
  return sum;
}

std::vector<int64_t> genSlice(int64_t n) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < n; ++i) out.push_back(i);
  return out;
}

monitor::TemplateFuncs ReportTemplateFuncs() {
  monitor::TemplateFuncs funcs;
  funcs["increase"] = [](const std::vector<TemplateValue>& args) -> vyx::Result<TemplateValue> {
    std::vector<int64_t> numbers;
    for (const TemplateValue& a : args) {
      if (a.kind != TemplateValue::kInt) return vyx::Error::New("wants integers");
      numbers.push_back(a.number);
    }
    return TemplateValue(increase(numbers));
  };
  funcs["genSlice"] = [](const std::vector<TemplateValue>& args) -> vyx::Result<TemplateValue> {
    if (args.size() != 1 || args[0].kind != TemplateValue::kInt) return vyx::Error::New("wants one integer");
    List out;
    for (int64_t i : genSlice(args[0].number)) out.emplace_back(i);
    return TemplateValue(std::move(out));
  };
  return funcs;
}

TemplateValue PageData(const PDFInfo& info) {
  const PDFInfoBaseInfo& b = info.BaseInfo;
  const ContentList& l = info.Contents.List;
  Record base{{"CoverTitle", b.CoverTitle},
              {"Title", b.Title},
              {"Headers", Headers(b.Headers)},
              {"List", ListOf(b.List,
                              [](const BaseInfoTableItem& r) {
                                return TemplateValue(Record{{"Code", r.Code}, {"Desc", r.Desc}});
                              })},
              {"Diagnostics", TemplateValue::Texts(b.Diagnostics)},
              {"DiagnosticsTitle", b.DiagnosticsTitle}};
  Record sections{{"LedDetectInfo", Optional(l.LedDetectInfo, LedDetect)},
                  {"OriginCompareInfo", Optional(l.OriginCompareInfo, OriginCompare)},
                  {"InspectInfo", Optional(l.InspectInfo, Inspect)},
                  {"MonitorInfo", Optional(l.MonitorInfo, Monitor)},
                  {"SignalInterruptions", Optional(l.SignalInterruptions, PositionNumber)},
                  {"ErrorBit", Optional(l.ErrorBit, PositionNumber)}};
  List items;
  for (int64_t i : info.Contents.Item) items.emplace_back(i);
  Record contents{{"Title", info.Contents.Title},
                  {"List", std::move(sections)},
                  {"Item", std::move(items)},
                  {"Status", info.Contents.Status}};
  return Record{{"SysType", info.SysType},         {"StaticPath", info.StaticPath}, {"BaseInfo", std::move(base)},
                {"Contents", std::move(contents)}, {"FirstType", info.FirstType},   {"LangType", info.LangType}};
}

TemplateValue PageData(const PDFHeaderInfo& info) {
  return Record{{"SysType", info.SysType}, {"Content", info.Content}, {"StaticPath", info.StaticPath}};
}

// ---- names ----

bool IsLastCharAlphanumeric(std::string_view text) {
  if (text.empty()) return false;
  char c = text.back();
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string StripFileNameChars(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) continue;
    out += c;
  }
  return out;
}

std::string ReportFileName(std::string_view screenName, model::LanguageType lang,
                           std::chrono::system_clock::time_point when) {
  std::string name = StripFileNameChars(screenName);
  if (IsLastCharAlphanumeric(name)) name += ' ';
  std::string format = text::PDFFileName.ToString(lang);
  std::string out;
  const std::string values[] = {name, LocalStamp(when)};
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next < 2) {
      out += values[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string FirstDeviceScreenName(const RunView& run) {
  if (run.Devices.empty()) return {};
  auto it = run.InterruptMsg.find(run.Devices.front());
  if (it == run.InterruptMsg.end() || it->second.BaseInfo.text.empty()) return {};
  DiagnosticsBaseInfo base;
  if (DecodeResultPart(it->second.BaseInfo.text, &base)) return {};
  return base.ScreenName;
}

std::string CombinePages(const std::string& header, const std::string& footer, const std::optional<std::string>& cover,
                         const std::optional<std::string>& content) {
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n";
  for (const std::optional<std::string>& page : {cover, content}) {
    if (!page) continue;
    if (std::optional<std::string> head = Inner(*page, "head")) out += *head;
  }
  out += "</head>\n<body>\n";
  if (cover) out += "<div class=\"report-cover\">\n" + Body(*cover) + "</div>\n";
  if (content) {
    out += cover ? "<div class=\"report-content\" style=\"page-break-before: always;\">\n"
                 : "<div class=\"report-content\">\n";
    out += "<div class=\"report-header\">\n" + Body(header) + "</div>\n";
    out += Body(*content);
    out += "<div class=\"report-footer\">\n" + Body(footer) + "</div>\n";
    out += "</div>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

// ---- the report ----

ReportPdf::ReportPdf(ReportOptions options, ReportData::Deps deps, vyx::LoggerPtr log)
    : options_(std::move(options)), data_(std::move(deps), log), log_(std::move(log)) {}

vyx::Result<std::string> ReportPdf::getSaveDirPath(const std::string& screenId) const {
  // The id is one folder name inside the report folder, never a way out of it.
  std::string name = StripFileNameChars(screenId);
  if (name.empty() || name == "." || name == "..") {
    return vyx::Error::New(fmt::format("screen id {:?} is no folder name", screenId));
  }
  std::string dir = options_.diagnosticFolder + "/" + name;
  if (vyx::Error e = MakeFolders(dir)) return e;
  return dir;
}

vyx::Result<std::string> ReportPdf::execFrameHtml(const std::string& dir, const char* page, const char* step,
                                                  const PDFInfo& info, bool withFuncs) const {
  vyx::Result<std::string> text = ReadFile2Bytes(options_.templateFolder + "/" + page);
  if (!text.ok()) {
    log_->Error("Diagnostics {} ReadBinFile fail:{}", step, text.error());
    return text.error();
  }
  vyx::Result<monitor::HtmlTemplate> tmpl =
      monitor::HtmlTemplate::Parse(page, text.value(), withFuncs ? ReportTemplateFuncs() : monitor::TemplateFuncs{});
  if (!tmpl.ok()) {
    log_->Error("Diagnostics {} {} fail:{}", step, page, tmpl.error());
    return tmpl.error();
  }
  PDFHeaderInfo frame;
  frame.Content = info.BaseInfo.CoverTitle;
  frame.StaticPath = info.StaticPath;
  vyx::Result<std::string> out = tmpl.value().Render(PageData(frame));
  if (vyx::Error e = WriteFileAtomic(dir + "/" + page, out.value())) {
    log_->Error("Diagnostics {} Create savePath fail:{}", step, e);
    return e;
  }
  if (out.error()) {
    log_->Error("Diagnostics {} {} fail:{}", step, page, out.error());
    return out.error();
  }
  return out.value();
}

vyx::Result<std::string> ReportPdf::execHeaderHtml(const std::string& dir, const PDFInfo& info) const {
  return execFrameHtml(dir, kHeaderPage, "execHeaderHtml", info, true);
}

vyx::Result<std::string> ReportPdf::execFooterHtml(const std::string& dir, const PDFInfo& info) const {
  return execFrameHtml(dir, kFooterPage, "execFooterHtml", info, false);
}

std::optional<std::string> ReportPdf::pdfPageGen(const std::string& dir, const std::string& page,
                                                 const PDFInfo& info) const {
  // An unreadable template makes a blank page.
  vyx::Result<std::string> text = ReadFile2Bytes(options_.templateFolder + "/" + page);
  vyx::Result<monitor::HtmlTemplate> tmpl =
      monitor::HtmlTemplate::Parse(page, text.ok() ? text.value() : std::string(), ReportTemplateFuncs());
  if (!tmpl.ok()) {
    log_->Error("Diagnostics pdfPageGen {} fail:{}", page, tmpl.error());
    return std::nullopt;
  }
  vyx::Result<std::string> out = tmpl.value().Render(PageData(info));
  if (vyx::Error e = WriteFileAtomic(dir + "/" + page, out.value())) {
    log_->Error("Diagnostics Execute {} fail:{}", page, e);
    return std::nullopt;
  }
  if (out.error()) {
    log_->Error("Diagnostics Execute {} fail:{}", page, out.error());
    return std::nullopt;
  }
  return out.value();
}

vyx::Error ReportPdf::convert(pdfconvert::PDFGenerator& builder, const std::string& dir, const std::string& header,
                              const std::string& footer, const std::optional<std::string>& cover,
                              const std::optional<std::string>& content, const std::string& target) const {
  std::string path = dir + "/" + kCombinedPage;
  vyx::Error err = WriteFileAtomic(path, CombinePages(header, footer, cover, content));
  if (!err) {
    auto page = pdfconvert::NewPage(path);
    // The pages load their style sheets and pictures by file path.
    page->EnableLocalFileAccess.Set(true);
    builder.AddPage(page);
    // The document streams into the report file, which takes its place only
    // when the run succeeded: a report of any size costs no memory.
    AtomicFile file;
    if (vyx::Error e = file.Open(target)) {
      log_->Error("pdfBuilder.WriteFile fail:{}", e);
      return e;
    }
    builder.SetOutput(std::make_shared<FileOutput>(&file));
    err = RunConverter(builder, options_.converterTimeout);
    builder.SetOutput(nullptr);
    if (!err) {
      if (vyx::Error e = file.Commit()) {
        log_->Error("pdfBuilder.WriteFile fail:{}", e);
        return e;
      }
      return {};
    }
  }
  log_->Error("Diagnostics pdfBuilder.Create {} fail:{}", kCombinedPage, err);
  return err;
}

vyx::Error ReportPdf::genPdf(RunView& run, model::LanguageType lang) const {
  vyx::Result<std::string> dir = getSaveDirPath(run.Request.ScreenId);
  if (!dir.ok()) {
    log_->Error("getSaveDirPath 创建目录失败:{}", dir.error());
    return dir.error();
  }
  if (!run.Request.Type || run.Request.Type->empty()) {
    return vyx::Error::New("invalid diagnostics type, min length eq 1");
  }
  ReportData::SortTypes(run);

  const std::string staticPath = options_.diagnosticFolder + "/" + kStaticFolderName;
  PDFInfo info = data_.genPDFFrame(run, lang, staticPath);

  vyx::Result<pdfconvert::PDFGenerator> job = pdfconvert::NewPDFGenerator();
  if (!job.ok()) {
    log_->Error("NewPDFGenerator fail:{}", job.error());
    return job.error();
  }
  pdfconvert::PDFGenerator& builder = job.value();
  builder.MarginTop.Set(16);
  builder.MarginLeft.Set(0);
  builder.MarginRight.Set(0);
  builder.MarginBottom.Set(20);

  vyx::Result<std::string> header = execHeaderHtml(dir.value(), info);
  if (!header.ok()) {
    log_->Error("NewPDFGenerator execHeaderHtml fail:{}", header.error());
    return header.error();
  }
  vyx::Result<std::string> footer = execFooterHtml(dir.value(), info);
  if (!footer.ok()) return footer.error();

  std::optional<std::string> cover = pdfPageGen(dir.value(), kCoverPage, info);
  data_.genContents(run, lang, &info);
  std::optional<std::string> content = pdfPageGen(dir.value(), kContentPage, info);

  auto when = options_.now ? options_.now() : std::chrono::system_clock::now();
  std::string path = dir.value() + "/" + ReportFileName(FirstDeviceScreenName(run), lang, when);
  if (vyx::Error e = convert(builder, dir.value(), header.value(), footer.value(), cover, content, path)) return e;
  run.PDFPath = path;
  return {};
}

}  // namespace pylora::diagnostics
