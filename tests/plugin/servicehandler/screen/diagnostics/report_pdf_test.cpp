// The diagnosis report's pages, converter run and PDF file: the shipped page
// templates filled from devices' results, converted by the fake converter of
// tests/support (which records what it was given) and by the real one.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "pdfconvert/pdfconvert.h"
#include "plugin/servicehandler/screen/diagnostics/report_pdf.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace pylora::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kRealConverter = "/usr/bin/wkhtmltopdf";
constexpr const char* kPdfToText = "/usr/bin/pdftotext";

class LogLines final : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return true; }
  void Write(vyx::Level level, const vyx::SourceLocation&, std::string message) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(vyx::LevelName(level)) + " " + message);
  }
  // Whether a line begins with the text.
  bool Has(const std::string& start) {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }
  std::string All() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

std::string Stamp(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// A device result naming its screen; nullopt: the device never answered.
struct Dev {
  std::string key;
  std::optional<std::string> screenName;
};

RunView RunOf(const std::string& screenId, std::vector<int64_t> types, const std::vector<Dev>& devices) {
  RunView run;
  run.Request.ScreenId = screenId;
  run.Request.Type = std::move(types);
  run.Request.StartTime = 1709618829;
  for (const Dev& d : devices) {
    run.Devices.push_back(d.key);
    if (!d.screenName) continue;
    std::string base = R"({"screenId":")" + screenId + R"(","screenName":)" + json::Encode(*d.screenName) +
                       R"(,"deviceModel":"VX600","deviceName":"ctrl-1","deviceType":1,"rvCardTypeList":["A5s"]})";
    DeviceResult r;
    EXPECT_FALSE(json::Decode(R"({"screenId":")" + screenId + R"(","type":[1],"baseInfo":)" + base +
                                  R"(,"inspectInfo":{"result":2,"info":"fan <stopped>"}})",
                              &r));
    run.InterruptMsg[d.key] = r;
  }
  return run;
}

class ReportPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "conv");
    fs::create_symlink(FAKE_CONVERTER, dir_ / "conv/wkhtmltopdf");
    pdfconvert::SetPath(dir_ / "conv/wkhtmltopdf");
    fs::copy(PYLORA_SOURCE_DIR "/config/common/diagnostics", dir_ / "templates", fs::copy_options::recursive);
    options_.diagnosticFolder = dir_ / "data/pylora/Diagnostic";
    options_.templateFolder = dir_ / "templates";
    options_.now = [this] { return now_; };
  }
  void TearDown() override { pdfconvert::SetPath(""); }

  vyx::Error Generate(RunView& run, model::LanguageType lang = model::English) {
    ReportPdf report(options_, ReportData::Deps{}, log_);
    return report.genPdf(run, lang);
  }
  std::string ReportDir(const std::string& screen) const { return options_.diagnosticFolder + "/" + screen; }
  // The files of a folder, by name.
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> Pdfs(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& f : Files(folder)) {
      if (f.ends_with(".pdf")) out.push_back(f);
    }
    return out;
  }
  void Order(const std::string& file, const std::string& text) { testsupport::WriteText(dir_.Path() / "conv" / file, text); }
  std::string Record(const std::string& file) { return testsupport::ReadText(dir_.Path() / "conv" / file); }
  size_t Runs() { return Lines(Record("runs")).size(); }
  void WriteTemplate(const std::string& page, const std::string& text) {
    testsupport::WriteText(dir_.Path() / "templates" / page, text);
  }

  testsupport::TempDir dir_;
  ReportOptions options_;
  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::from_time_t(1709618829);
};

TEST_F(ReportPdfTest, TheFileIsNamedAfterTheFirstDevicesScreenNameAndTheLocalTime) {
  const std::string stamp = Stamp(now_);
  struct Case {
    std::string screenId;
    model::LanguageType lang;
    std::vector<Dev> devices;
    std::string file;
  } cases[] = {
      {"s1", model::English, {{"a:1", "Hall 3"}}, "Hall 3 Diagnosis Report_" + stamp + ".pdf"},
      {"s2", model::Chinese, {{"a:1", "Hall 3"}}, "Hall 3 诊断报告_" + stamp + ".pdf"},
      {"s3", model::English, {{"a:1", "大屏"}}, "大屏Diagnosis Report_" + stamp + ".pdf"},
      {"s4", model::English, {{"a:1", "X/Y:Z"}}, "XYZ Diagnosis Report_" + stamp + ".pdf"},
      {"s5", model::English, {{"a:1", "a*b?\"c<d>e|f\\g\x01"}}, "abcdefg Diagnosis Report_" + stamp + ".pdf"},
      // Later devices are not asked for the name.
      {"s6", model::English, {{"a:1", std::nullopt}, {"a:2", "Hall 3"}}, "Diagnosis Report_" + stamp + ".pdf"},
      {"s7", model::English, {}, "Diagnosis Report_" + stamp + ".pdf"},
      // Any language but English is Chinese.
      {"s8", 7, {{"a:1", "Hall-"}}, "Hall-诊断报告_" + stamp + ".pdf"},
  };
  for (Case& c : cases) {
    RunView run = RunOf(c.screenId, {1}, c.devices);
    ASSERT_FALSE(Generate(run, c.lang)) << c.file << "\n" << log_->All();
    EXPECT_EQ(Pdfs(ReportDir(c.screenId)), std::vector<std::string>{c.file});
    EXPECT_EQ(run.PDFPath, ReportDir(c.screenId) + "/" + c.file);
    EXPECT_EQ(testsupport::ReadText(run.PDFPath), "%PDF-fake");
  }
}

TEST_F(ReportPdfTest, TwoReportsWithinOneSecondShareTheFileAndTheSecondReplacesTheFirst) {
  RunView first = RunOf("s1", {1}, {{"a:1", "Hall 3"}});
  ASSERT_FALSE(Generate(first));
  Order("stdout", "second ");
  now_ += 900ms;
  RunView second = RunOf("s1", {1}, {{"a:1", "Hall 3"}});
  ASSERT_FALSE(Generate(second));
  EXPECT_EQ(second.PDFPath, first.PDFPath);
  EXPECT_EQ(Pdfs(ReportDir("s1")).size(), 1u);
  EXPECT_EQ(testsupport::ReadText(second.PDFPath), "second %PDF-fake");
  // A later second is a new file; the older one stays.
  now_ += 1s;
  RunView third = RunOf("s1", {1}, {{"a:1", "Hall 3"}});
  ASSERT_FALSE(Generate(third));
  EXPECT_EQ(Pdfs(ReportDir("s1")).size(), 2u);
}

TEST_F(ReportPdfTest, TheConverterRunsOnceOverTheCombinedPageWithTheReportsMargins) {
  RunView run = RunOf("s1", {4, 3, 1, 3}, {{"a:1", "Hall 3"}});
  ASSERT_FALSE(Generate(run)) << log_->All();
  const std::string dir = ReportDir("s1");
  EXPECT_EQ(Runs(), 1u);
  EXPECT_EQ(Lines(Record("argv")),
            (std::vector<std::string>{"--margin-bottom", "20", "--margin-left", "0", "--margin-right", "0",
                                      "--margin-top", "16", "page", dir + "/report.html", "--enable-local-file-access",
                                      "-"}));
  // The types are sorted in place, each once; every page file stays in the folder.
  EXPECT_EQ(*run.Request.Type, (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"0-header.html", "1-cover.html", "10-footer.html", "2-content.html",
                                                  "Hall 3 Diagnosis Report_" + Stamp(now_) + ".pdf", "report.html"}));
  for (const char* page : {"0-header.html", "10-footer.html", "1-cover.html", "2-content.html", "report.html"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/" + page).c_str(), &st), 0) << page;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << page;
  }
  // Cover, a page break, then header, content and footer.
  const std::string combined = testsupport::ReadText(dir + "/report.html");
  const std::string stat = options_.diagnosticFolder + "/static";
  size_t cover = combined.find("class=\"cover-title\">Diagnosis Report<");
  size_t brk = combined.find("page-break-before: always");
  size_t header = combined.find("class=\"header-title\">Diagnosis Report<");
  size_t content = combined.find("class=\"content-title\">Diagnosis Result<");
  size_t footer = combined.find("class=\"footer-bar\">Diagnosis Report<");
  ASSERT_NE(cover, std::string::npos) << combined;
  EXPECT_LT(cover, brk);
  EXPECT_LT(brk, header);
  EXPECT_LT(header, content);
  EXPECT_LT(content, footer);
  EXPECT_NE(footer, std::string::npos) << combined;
  EXPECT_THAT(combined, HasSubstr("href=\"file://" + stat + "/report.css\""));
  // Sections in the order of Item: the self-check with its fault row, then
  // monitoring, which found nothing.
  EXPECT_THAT(combined, HasSubstr("<td>ctrl-1</td><td>fan &lt;stopped&gt;</td>"));
  EXPECT_LT(combined.find("Controller Diagnosis</h2>"), combined.find("Monitoring Parameters</h2>"));
  EXPECT_LT(combined.find("LED Errors</h2>"), combined.find("Controller Diagnosis</h2>"));
  // The cover lists the items, numbered.
  EXPECT_THAT(testsupport::ReadText(dir + "/1-cover.html"),
              HasSubstr("<td class=\"number\">1</td><td>LED Errors</td>"));
}

TEST_F(ReportPdfTest, AnEmptyTypeListFailsAfterTheReportFolderIsMade) {
  for (std::optional<std::vector<int64_t>> types : {std::optional<std::vector<int64_t>>(std::vector<int64_t>{}),
                                                    std::optional<std::vector<int64_t>>()}) {
    RunView run = RunOf("s1", {}, {{"a:1", "Hall 3"}});
    run.Request.Type = types;
    vyx::Error err = Generate(run);
    EXPECT_EQ(err.Text(), "invalid diagnostics type, min length eq 1");
    EXPECT_TRUE(fs::is_directory(ReportDir("s1")));
    EXPECT_TRUE(Files(ReportDir("s1")).empty());
    EXPECT_EQ(run.PDFPath, "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "conv/runs"));
}

TEST_F(ReportPdfTest, AMissingHeaderTemplateEndsTheReportWithItsReadError) {
  fs::remove(dir_ / "templates/0-header.html");
  RunView run = RunOf("s1", {1}, {{"a:1", "Hall 3"}});
  run.PDFPath = "/earlier.pdf";
  vyx::Error err = Generate(run);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("0-header.html"));
  EXPECT_TRUE(log_->Has("ERROR Diagnostics execHeaderHtml ReadBinFile fail:" + err.Text()));
  EXPECT_TRUE(log_->Has("ERROR NewPDFGenerator execHeaderHtml fail:" + err.Text()));
  EXPECT_EQ(run.PDFPath, "/earlier.pdf");
  EXPECT_FALSE(fs::exists(dir_ / "conv/runs"));
  EXPECT_TRUE(Pdfs(ReportDir("s1")).empty());
}

TEST_F(ReportPdfTest, AMissingContentTemplateGivesABlankContentPageBetweenHeaderAndFooter) {
  fs::remove(dir_ / "templates/2-content.html");
  RunView run = RunOf("s1", {1}, {{"a:1", "Hall 3"}});
  ASSERT_FALSE(Generate(run)) << log_->All();
  EXPECT_FALSE(run.PDFPath.empty());
  EXPECT_EQ(testsupport::ReadText(ReportDir("s1") + "/2-content.html"), "");
  const std::string combined = testsupport::ReadText(ReportDir("s1") + "/report.html");
  EXPECT_THAT(combined, HasSubstr("cover-title"));
  EXPECT_THAT(combined, HasSubstr("<div class=\"report-header\">"));
  EXPECT_THAT(combined, HasSubstr("<div class=\"report-footer\">"));
  EXPECT_THAT(combined, Not(HasSubstr("content-title")));
  EXPECT_FALSE(log_->Has("ERROR"));
}

// Each failure of the table: its log line, and whether the report still
// comes out.
TEST_F(ReportPdfTest, EveryFailureIsLoggedAndDecidesWhetherAReportIsWritten) {
  struct Case {
    std::string name;
    std::function<void(RunView&)> arrange;
    std::string log;     // the start of the error line
    bool reportWritten;  // PDFPath set
    std::string combinedLacks;  // a page left out of the combined page
  };
  const Case cases[] = {
      {"screen id ..", [](RunView& r) { r.Request.ScreenId = ".."; }, "ERROR getSaveDirPath 创建目录失败:", false, ""},
      {"screen id of forbidden characters", [](RunView& r) { r.Request.ScreenId = "/:*"; },
       "ERROR getSaveDirPath 创建目录失败:", false, ""},
      {"report folder blocked by a file",
       [this](RunView&) { testsupport::WriteText(fs::path(options_.diagnosticFolder), "a file"); },
       "ERROR getSaveDirPath 创建目录失败:", false, ""},
      {"footer template unparsable", [this](RunView&) { WriteTemplate("10-footer.html", "{{#each X}}"); },
       "ERROR Diagnostics execFooterHtml 10-footer.html fail:", false, ""},
      {"footer calls a report function",
       [this](RunView&) { WriteTemplate("10-footer.html", "{{increase 1 2}}"); },
       "ERROR Diagnostics execFooterHtml 10-footer.html fail:template: 10-footer.html:1: function \"increase\" not defined",
       false, ""},
      {"header template failing", [this](RunView&) { WriteTemplate("0-header.html", "{{NoSuchField}}"); },
       "ERROR Diagnostics execHeaderHtml 0-header.html fail:", false, ""},
      {"header page file not creatable",
       [this](RunView& r) { fs::create_directories(ReportDir(r.Request.ScreenId) + "/0-header.html/x"); },
       "ERROR Diagnostics execHeaderHtml Create savePath fail:", false, ""},
      {"cover template unparsable", [this](RunView&) { WriteTemplate("1-cover.html", "{{/if}}"); },
       "ERROR Diagnostics pdfPageGen 1-cover.html fail:", true, "report-cover"},
      {"content template failing", [this](RunView&) { WriteTemplate("2-content.html", "<p>x</p>{{Contents.Nothing}}"); },
       "ERROR Diagnostics Execute 2-content.html fail:", true, "report-header"},
      {"content page file not creatable",
       [this](RunView& r) { fs::create_directories(ReportDir(r.Request.ScreenId) + "/2-content.html/x"); },
       "ERROR Diagnostics Execute 2-content.html fail:", true, "report-content"},
      {"report file not writable",
       [this](RunView& r) {
         fs::create_directories(ReportDir(r.Request.ScreenId) + "/Hall 3 Diagnosis Report_" + Stamp(now_) + ".pdf/x");
       },
       "ERROR pdfBuilder.WriteFile fail:", false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = std::make_shared<LogLines>();
    fs::remove_all(dir_ / "templates");
    fs::copy(PYLORA_SOURCE_DIR "/config/common/diagnostics", dir_ / "templates", fs::copy_options::recursive);
    fs::remove_all(options_.diagnosticFolder);
    RunView run = RunOf("s" + std::to_string(++n), {1}, {{"a:1", "Hall 3"}});
    c.arrange(run);
    vyx::Error err = Generate(run);
    EXPECT_TRUE(log_->Has(c.log)) << log_->All();
    EXPECT_EQ(!err, c.reportWritten) << err.Text();
    EXPECT_EQ(!run.PDFPath.empty(), c.reportWritten);
    if (!c.combinedLacks.empty()) {
      std::string combined = testsupport::ReadText(ReportDir(run.Request.ScreenId) + "/report.html");
      EXPECT_THAT(combined, Not(HasSubstr(c.combinedLacks)));
      EXPECT_THAT(combined, HasSubstr("</body>"));
    }
  }
}

TEST_F(ReportPdfTest, AConverterThatFailsOrHangsLeavesNoReport) {
  // Exits 1 with a message.
  Order("exit", "1");
  Order("stderr", "Exit with code 1 due to network error: ContentNotFoundError\n");
  RunView run = RunOf("s1", {1}, {{"a:1", "Hall 3"}});
  vyx::Error err = Generate(run);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Exit with code 1 due to network error: ContentNotFoundError\n\nexit status 1");
  EXPECT_TRUE(log_->Has("ERROR Diagnostics pdfBuilder.Create report.html fail:Exit with code 1"));
  EXPECT_TRUE(Pdfs(ReportDir("s1")).empty());
  EXPECT_EQ(run.PDFPath, "");

  // Never ends: killed at the time limit.
  fs::remove(dir_ / "conv/exit");
  fs::remove(dir_ / "conv/stderr");
  Order("sleep", "");
  options_.converterTimeout = 300ms;
  RunView hung = RunOf("s2", {1}, {{"a:1", "Hall 3"}});
  auto started = std::chrono::steady_clock::now();
  err = Generate(hung);
  ASSERT_TRUE(err);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(err.Is(pdfconvert::ErrContextCanceled())) << err.Text();
  EXPECT_THAT(err.Text(), HasSubstr("300 ms"));
  EXPECT_TRUE(log_->Has("ERROR Diagnostics pdfBuilder.Create report.html fail:the converter ran longer than 300 ms"));
  EXPECT_TRUE(Pdfs(ReportDir("s2")).empty());
  EXPECT_EQ(hung.PDFPath, "");
  pid_t pid = std::stoi(Record("started"));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(ReportPdfTest, AReportOfManyPagesIsWrittenWhole) {
  // Far more than the driver keeps of an output in memory.
  Order("stdout_bytes", std::to_string(8 << 20));
  RunView run = RunOf("s1", {1}, {{"a:1", "Hall 3"}});
  ASSERT_FALSE(Generate(run)) << log_->All();
  std::string pdf = testsupport::ReadText(run.PDFPath);
  EXPECT_EQ(pdf.size(), size_t{8 << 20} + 9);
  EXPECT_TRUE(pdf.ends_with("o%PDF-fake"));
  EXPECT_EQ(Pdfs(ReportDir("s1")).size(), 1u);
}

TEST_F(ReportPdfTest, AConverterThatCannotBeFoundEndsTheReport) {
  pdfconvert::SetPath("");
  const char* oldPath = std::getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", (dir_ / "templates").c_str(), 1);
  ::unsetenv(pdfconvert::kPathEnv);
  RunView run = RunOf("s1", {1}, {{"a:1", "Hall 3"}});
  vyx::Error err = Generate(run);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(err.Text(), "wkhtmltopdf not found");
  EXPECT_TRUE(log_->Has("ERROR NewPDFGenerator fail:wkhtmltopdf not found"));
  EXPECT_TRUE(Files(ReportDir("s1")).empty());
}

TEST_F(ReportPdfTest, DeviceTextsAreEscapedInThePageFiles) {
  const std::string hostile = "<iframe src=file:///etc/passwd>";
  RunView run = RunOf("s1", {1, 3}, {{"a:1", hostile}});
  ASSERT_FALSE(Generate(run)) << log_->All();
  const std::string escaped = "&lt;iframe src=file:///etc/passwd&gt;";
  EXPECT_THAT(testsupport::ReadText(ReportDir("s1") + "/1-cover.html"), HasSubstr("<td>" + escaped + "</td>"));
  for (const char* page : {"1-cover.html", "2-content.html", "report.html"}) {
    EXPECT_THAT(testsupport::ReadText(ReportDir("s1") + "/" + page), Not(HasSubstr("<iframe"))) << page;
  }
  // The file name keeps what a name may hold.
  EXPECT_EQ(Pdfs(ReportDir("s1")), std::vector<std::string>{"iframe src=fileetcpasswd Diagnosis Report_" + Stamp(now_) +
                                                            ".pdf"});
}

// A record with a row in every section, as the content page gets it.
PDFInfo FullRecord() {
  PDFInfo info;
  info.StaticPath = "/data/pylora/Diagnostic/static";
  info.LangType = "EN";
  info.Contents.Title = "Diagnosis Result";
  info.Contents.Item = {1, 2, 3, 5, 6, 4};
  ContentList& l = info.Contents.List;
  l.LedDetectInfo = LedDetectInfo{"LED Errors", "", {{"moduleCount", "Count"}, {"modulePosition", "Where"},
                                                     {"deadPointCount", "Dead"}},
                                  {{"1", {"c_P1_1_1", "c_P1_1_2"}, {"4", "0"}}}};
  OriginCompareInfoTableItem change{"Cabinet", 2, "2", {"c_P1_1", "c_P1_2"}, {{"gamma: 2.2 -> 2.4", "<b>x</b>"}, {"brightness"}}};
  l.OriginCompareInfo = OriginCompareInfo{"Compare Origin Data", "", {}, {change}, "see the CSV"};
  l.InspectInfo = InspectInfo{"Controller Diagnosis", "", {}, {{"Fault", {"ctrl-1"}, {"fan"}}, {"Alarm", {"ctrl-2"}, {"hot"}}}};
  screen::MonitorInfoTableItemProblemType problem{"Fan stopped", {"dust"}, {"clean it"}, {{"Out 1", "12:00", "0 rpm"}}};
  l.MonitorInfo = MonitorInfo{"Monitoring Parameters", "", false, {}, {"Causes", "Do", "Notes", "Where", "When", "What"},
                              {{"Fault", {"1", "2"}, {problem, problem}}}};
  l.SignalInterruptions = SignalInterruptions{"Signal", "", {}, {{{"c_OUT 1_P1_1"}, {"3"}}}};
  l.ErrorBit = ErrorBit{"Packet Loss", "", {}, {{{"c_P2_1"}, {"7"}}}};
  return info;
}

TEST(ReportPagesTest, TheContentPageShowsEverySectionsRowsInItemOrder) {
  auto page = monitor::HtmlTemplate::ParseFile(PYLORA_SOURCE_DIR "/config/common/diagnostics/2-content.html",
                                               ReportTemplateFuncs());
  ASSERT_TRUE(page.ok()) << page.error().Text();
  auto out = page.value().Render(PageData(FullRecord()));
  ASSERT_FALSE(out.error()) << out.error().Text();
  const std::string& html = out.value();
  for (const char* row : {
           R"(<td class="count" rowspan="2">1</td><td>c_P1_1_1</td><td>4</td></tr>)",
           R"(<tr><td>c_P1_1_2</td><td>0</td></tr>)",
           R"(<td rowspan="2">Cabinet</td><td class="count" rowspan="2">2</td><td>c_P1_1</td><td><div>gamma: 2.2 -&gt; 2.4</div><div>&lt;b&gt;x&lt;/b&gt;</div></td>)",
           R"(<tr><td>c_P1_2</td><td><div>brightness</div></td></tr>)",
           R"(<p class="remark">see the CSV</p>)",
           R"(<td class="level" rowspan="1">Fault</td><td>ctrl-1</td><td>fan</td>)",
           R"(<td class="level" rowspan="1">Alarm</td><td>ctrl-2</td><td>hot</td>)",
           R"(<td class="level" rowspan="2">Fault</td><td class="count">1</td>)",
           R"(<td class="count">2</td>)",
           R"(<span class="part-caption">Causes</span><div>1. dust</div>)",
           R"(<th>Where</th><th>When</th><th>What</th>)",
           R"(<tr><td>Out 1</td><td>12:00</td><td>0 rpm</td></tr>)",
           R"(<tr><td>c_OUT 1_P1_1</td><td class="count">3</td></tr>)",
           R"(<tr><td>c_P2_1</td><td class="count">7</td></tr>)",
       }) {
    EXPECT_THAT(html, HasSubstr(row));
  }
  // Sections in the order of Item, monitoring last.
  size_t at = 0;
  for (const char* title : {"LED Errors</h2>", "Compare Origin Data</h2>", "Controller Diagnosis</h2>", "Signal</h2>",
                            "Packet Loss</h2>", "Monitoring Parameters</h2>"}) {
    size_t next = html.find(title);
    ASSERT_NE(next, std::string::npos) << title;
    EXPECT_GT(next, at) << title;
    at = next;
  }
}

// The real converter over the shipped templates and static folder.
class RealReportTest : public ReportPdfTest {
 protected:
  void SetUp() override {
    ReportPdfTest::SetUp();
    ASSERT_TRUE(fs::exists(kRealConverter)) << "scripts/setup installs the converter";
    ASSERT_TRUE(fs::exists(kPdfToText)) << "scripts/setup installs poppler-utils";
    pdfconvert::SetPath(kRealConverter);
    fs::create_directories(options_.diagnosticFolder);
    fs::copy(PYLORA_SOURCE_DIR "/config/common/diagnostics/static", options_.diagnosticFolder + "/static",
             fs::copy_options::recursive);
  }
  std::string Text(const std::string& pdf) {
    testsupport::ChildProcess::Options o;
    o.args = {"-enc", "UTF-8", pdf, dir_ / "report.txt"};
    testsupport::ChildProcess toText(kPdfToText, o);
    EXPECT_EQ(toText.Wait(60s), 0);
    return testsupport::ReadText(dir_ / "report.txt");
  }
};

TEST_F(RealReportTest, TheReportsTextShowsItsTitlesAndTheScreenNameInBothLanguages) {
  RunView en = RunOf("s1", {1, 3}, {{"a:1", "Hall 3"}});
  ASSERT_FALSE(Generate(en, model::English)) << log_->All();
  ASSERT_EQ(testsupport::ReadText(en.PDFPath).rfind("%PDF-", 0), 0u);
  std::string text = Text(en.PDFPath);
  for (const char* shown : {"Diagnosis Report", "Hall 3", "Overview", "Diagnosis Result", "Controller Diagnosis",
                            "fan <stopped>"}) {
    EXPECT_THAT(text, HasSubstr(shown)) << text;
  }

  RunView cn = RunOf("s2", {1, 3}, {{"a:1", "大屏"}});
  ASSERT_FALSE(Generate(cn, model::Chinese)) << log_->All();
  EXPECT_THAT(cn.PDFPath, HasSubstr("/大屏诊断报告_"));
  text = Text(cn.PDFPath);
  for (const char* shown : {"诊断报告", "大屏", "基本信息", "诊断结果", "设备自检", "故障"}) {
    EXPECT_THAT(text, HasSubstr(shown)) << text;
  }
}

}  // namespace
}  // namespace pylora::diagnostics
