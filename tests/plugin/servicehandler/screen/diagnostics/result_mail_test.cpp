// The result mail of diagnosis runs: simulated devices, the component with
// the real e-mail alarm service and its sender account, the report's
// templates with the fake converter, and an SMTP sink on 127.0.0.1.
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "plugin/servicehandler/monitor/email_alarm.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics_fixture.h"
#include "plugin/servicehandler/screen/diagnostics/result_mail.h"
#include "support/silent_server.h"
#include "support/smtp_sink.h"

namespace pylora::diagtest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSender = "diagnosis@example.com";
constexpr const char* kPassword = "m41l-s3cret";
constexpr int64_t kStart = 1700000000;

std::string Sha256(const std::string& path) {
  std::string data = testsupport::ReadText(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

using testsupport::SilentServer;

class ResultMailTest : public DiagnosticsFixture {
 protected:
  static void SetUpTestSuite() {
    DiagnosticsFixture::SetUpTestSuite();
    RegisterEmailAlarmPlugin();
    // The program folder's templates: the report's pages and the mail.
    fs::create_directories("config/common");
    if (!fs::exists("config/common/diagnostics")) {
      fs::copy(PYLORA_SOURCE_DIR "/config/common/diagnostics", "config/common/diagnostics",
               fs::copy_options::recursive);
    }
  }

  void SetUp() override { emailAlarmComponent_ = monitor::kEmailAlarmComponentId; }

  void TearDown() override {
    DiagnosticsFixture::TearDown();
    SetEmailAlarmOptions({});
  }

  // The alarm service mails through `port` with the account of its settings
  // folder, then the component starts.
  void StartWithServer(uint16_t port, const std::string& host = "127.0.0.1", const std::string& caFile = "",
                       int64_t connectTimeout = 5, int64_t timeout = 20) {
    monitor::EmailAlarmOptions options;
    options.userConfigFolder = (dir_.Path() / "UserConfig").string();
    options.smtpPort = port;
    options.smtpCaFile = caFile;
    SetEmailAlarmOptions(options);
    const fs::path account = dir_.Path() / "UserConfig" / "mailAccount.json";
    testsupport::WriteText(account, fmt::format(R"({{"host":"{}","sender":"{}","password":"{}","connectTimeout":{},)"
                                                R"("timeout":{}}})",
                                                host, kSender, kPassword, connectTimeout, timeout));
    ::chmod(account.c_str(), 0600);
    Start();
    emailAlarm_ = std::dynamic_pointer_cast<IEmailAlarm>(vyx::FindObject(kEmailAlarmObject));
    ASSERT_TRUE(emailAlarm_);
  }

  // The screens' recipients and the language, through the alarm service.
  void SetRecipients(const std::map<std::string, std::vector<std::string>>& screens, model::LanguageType lang = 0) {
    model::EmailAlarmConfig config;
    config.LanguageType = lang;
    for (const auto& [screen, emails] : screens) config.EmailAlarmConfigList[screen].AlarmEmails = emails;
    ASSERT_FALSE(emailAlarm_->SaveEmailConfig(config));
  }

  // A run of the screen: its devices report the levels (a level below 0:
  // that device refuses the start and never reports).
  RunView Run(const std::string& screen, const std::vector<int>& levels, bool mail = true, const char* types = "[1]",
              const std::string& more = R"("baseInfo":{"screenName":"Hall 3"})") {
    std::vector<Device*> devices = AddScreen(screen, static_cast<int>(levels.size()));
    for (size_t i = 0; i < levels.size(); ++i) {
      if (levels[i] < 0) devices[i]->api.SetStartCode(5);
    }
    const size_t before = handled_.Count();
    Reply r = Start98(fmt::format(R"({{"screenId":"{}","type":{},"time":{},"isSendEmail":{}}})", screen, types, kStart,
                                  mail));
    EXPECT_EQ(r.code, 0u);
    for (size_t i = 0; i < levels.size(); ++i) {
      if (levels[i] < 0) continue;
      EXPECT_TRUE(devices[i]->api.WaitStarts(1, 5s));
      EXPECT_FALSE(devices[i]->api.ReportResult(
          SimDiagnosticsApi::Result(screen, static_cast<uint8_t>(levels[i]), false, more)));
    }
    EXPECT_TRUE(handled_.Wait(before + 1, 30s)) << Log();
    std::vector<RunView> all = handled_.All();
    return all.empty() ? RunView{} : all.back();
  }

  std::shared_ptr<IEmailAlarm> emailAlarm_;
  testsupport::SmtpSink sink_{{std::string(kSender) + ":" + kPassword, "", ""}};
};

// The shipped template shows every field, each value escaped.
TEST(ResultMailTemplateTest, TheShippedTemplateShowsEveryFieldEscaped) {
  vyx::Result<monitor::HtmlTemplate> tmpl =
      monitor::HtmlTemplate::ParseFile(std::string(PYLORA_SOURCE_DIR "/") + diagnostics::kResultMailTemplate);
  ASSERT_TRUE(tmpl.ok()) << tmpl.error().Text();
  diagnostics::EmailInfo info{"T<1>",  "<b>Hall & 3</b>", "S\"2\"",  {"DL<", "DV>"},
                              {"SL&", "SV'"}, "D<script>",        "R&amp;", 2};
  vyx::Result<std::string> html = tmpl.value().Render(diagnostics::MailTemplateData(info));
  ASSERT_TRUE(html.ok()) << html.error().Text();
  for (const char* shown : {"&lt;b&gt;Hall &amp; 3&lt;/b&gt; T&lt;1&gt;", "S&#34;2&#34;", "DL&lt;", "DV&gt;", "SL&amp;",
                            "SV&#39;", "D&lt;script&gt;", "R&amp;amp;", "data-language-type=\"2\"",
                            "lang=\"zh-CN\""}) {
    EXPECT_THAT(html.value(), HasSubstr(shown));
  }
  EXPECT_THAT(html.value(), Not(HasSubstr("<script>")));
}

// One run end to end: the report, then the bar's end, the mail and the push.
TEST_F(ResultMailTest, ARunWithTheMailFlagMailsTheScreensRecipientsWithTheReportAndTheCsv) {
  ASSERT_TRUE(sink_.Started());
  StartWithServer(sink_.Port());
  SetRecipients({{"M1", {"ops@example.com", "", "lead@example.com"}}, {"other", {"nobody@example.com"}}});
  const std::string partners = R"([{"deviceName":"ctrl-A","sn":"SN-A"},{"deviceName":"ctrl-B","sn":"SN-B"}])";
  const RunView run = Run("M1", {1, 0}, true, "[1,2]",
                          R"("baseInfo":{"screenName":"Hall 3"},"originCompare":{"partners":)" + partners +
                              R"(,"sn":"SN-A","screenName":"Hall 3","controllerName":"ctrl-A","deviceType":1,)"
                              R"("cabinetInfo":[{"id":4,"item":211,"path":["cabinet","blackout"],"current":true,)"
                              R"("origin":false,"outputIndex":0,"cabinetIndex":1}]})");
  ASSERT_FALSE(run.PDFPath.empty()) << Log();
  ASSERT_FALSE(run.OriginPointPath.empty()) << Log();

  // The mail was in the sink before the run's push went out.
  ASSERT_TRUE(WaitPushContaining(R"("eventType":"diagnosticInfo")", 10s));
  std::vector<testsupport::SinkMessage> mails = sink_.Messages();
  ASSERT_EQ(mails.size(), 1u) << Log();
  const testsupport::SinkMessage& m = mails[0];
  EXPECT_EQ(m.from, kSender);
  EXPECT_EQ(m.login, kSender);
  EXPECT_EQ(m.mechanism, "PLAIN");
  EXPECT_THAT(m.to, ElementsAre("ops@example.com", "lead@example.com"));
  EXPECT_EQ(m.subject, "Hall 3 Diagnostic Result");
  EXPECT_THAT(m.partTypes, ElementsAre("text/html", "application/pdf", "text/csv"));
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].name, fs::path(run.PDFPath).filename().string());
  EXPECT_EQ(m.attachments[0].sha256, Sha256(run.PDFPath));
  EXPECT_EQ(m.attachments[0].disposition, "attachment");
  EXPECT_EQ(m.attachments[1].name, fs::path(run.OriginPointPath).filename().string());
  EXPECT_EQ(m.attachments[1].sha256, Sha256(run.OriginPointPath));
  for (const char* shown : {"<html lang=\"en\">", "data-language-type=\"0\"", ">Hall 3 Diagnostic Result</h2>",
                            "Diagnostic Result - Quorvane ", "Date &amp; Time", "Status</td><td class=\"state\">Alarm<",
                            "Please refer to the attached diagnostic report for detailed results. ",
                            "Please attend to the alarm or malfunction on-site as soon as possible. "}) {
    EXPECT_THAT(m.html, HasSubstr(shown));
  }
  EXPECT_THAT(m.html, HasSubstr("<td class=\"date\">" + diagnostics::MailDateText(kStart) + "</td>"));
  EXPECT_THAT(Log(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(Log(), Not(HasSubstr("Diagnostics doSendEmail error")));
}

// The texts by the language and the result level; the screen name comes
// from the first device, in run order, that has a result.
TEST_F(ResultMailTest, TheMailsTextsFollowTheLanguageTheLevelAndTheFirstDeviceWithAResult) {
  ASSERT_TRUE(sink_.Started());
  StartWithServer(sink_.Port());
  struct Case {
    const char* screen;
    model::LanguageType lang;
    std::vector<int> levels;
    const char* subject;
    const char* state;
    std::vector<const char*> shown;
  } cases[] = {
      {"L1", 0, {-1, 2}, "Hall 3 Diagnostic Result", "Fault", {"data-language-type=\"0\"", "Date &amp; Time"}},
      {"L2", 2, {0}, "Hall 3 诊断结果通知", "正常",
       {"<html lang=\"zh-CN\">", "data-language-type=\"2\"", "诊断结果通知 Merovel", "日期时间", "状态",
        "详细诊断结果请查看附件诊断报告", "请及时到现场处理故障或告警！"}},
      {"L3", 1, {1}, "Hall 3 诊断结果通知", "告警", {"data-language-type=\"1\""}},
      {"L4", 0, {-1}, " Diagnostic Result", "Normal", {"<h2 style=\"margin: 0 0 4px 0;\"> Diagnostic Result</h2>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    SetRecipients({{c.screen, {"ops@example.com"}}}, c.lang);
    const size_t before = sink_.Messages().size();
    const RunView run = Run(c.screen, c.levels);
    ASSERT_TRUE(sink_.WaitForMessages(before + 1, 20s)) << Log();
    const testsupport::SinkMessage m = sink_.Messages().at(before);
    // The parser drops the blank that follows "Subject:"; the wire keeps it.
    EXPECT_EQ(m.subject, std::string_view(c.subject).substr(c.subject[0] == ' ' ? 1 : 0));
    if (static_cast<unsigned char>(c.subject[std::strlen(c.subject) - 1]) < 0x80) {
      EXPECT_THAT(m.raw, HasSubstr(fmt::format("\r\nSubject: {}\r\n", c.subject)));
    }
    EXPECT_THAT(m.html, HasSubstr(fmt::format("<td class=\"state\">{}</td>", c.state)));
    for (const char* shown : c.shown) EXPECT_THAT(m.html, HasSubstr(shown));
    if (c.levels.front() < 0) {
      EXPECT_TRUE(LogShows(fmt::format("genLedDetectInfo device InterruptMsg is not found\xEF\xBC\x9A{}", run.Devices[0])));
    }
  }
}

// A run whose report was not written and that had no comparison.
TEST_F(ResultMailTest, NoReportAndNoCsvGiveAMailWithoutAttachments) {
  ASSERT_TRUE(sink_.Started());
  testsupport::WriteText(fs::path(ConverterPath()).parent_path() / "exit", "1");
  StartWithServer(sink_.Port());
  SetRecipients({{"N1", {"ops@example.com"}}});
  const RunView run = Run("N1", {0});
  EXPECT_TRUE(run.PDFPath.empty());
  EXPECT_TRUE(run.OriginPointPath.empty());
  ASSERT_TRUE(sink_.WaitForMessages(1, 20s)) << Log();
  const testsupport::SinkMessage m = sink_.Messages().at(0);
  EXPECT_THAT(m.partTypes, ElementsAre("text/html"));
  EXPECT_TRUE(m.attachments.empty());
  EXPECT_EQ(m.subject, "Hall 3 Diagnostic Result");
}

// Each of these ends its run without a mail; the push still goes.
TEST_F(ResultMailTest, RunsThatMailNothingStillPush) {
  ASSERT_TRUE(sink_.Started());
  StartWithServer(sink_.Port());
  SetRecipients({{"F1", {"ops@example.com"}}, {"T1", {"ops@example.com"}}, {"E1", {}}, {"A1", {"", ""}}});

  // No mail flag.
  Run("F1", {0}, /*mail=*/false);
  EXPECT_EQ(InfoPushes("F1").size(), 1u);

  // No recipients: a screen without settings, and one with an empty list.
  for (const char* screen : {"R1", "E1"}) {
    const size_t warned = LogCount("WARN Diagnostics doSendEmail emails length is 0");
    Run(screen, {0});
    // The log is written behind the run: wait for the line, then for no more.
    EXPECT_TRUE(WaitFor([&] { return LogCount("WARN Diagnostics doSendEmail emails length is 0") > warned; }))
        << screen;
    vyx::SyncLogs();
    EXPECT_EQ(LogCount("WARN Diagnostics doSendEmail emails length is 0"), warned + 1) << screen;
    EXPECT_EQ(InfoPushes(screen).size(), 1u);
  }

  // Only empty addresses: the mail has no recipients and fails.
  Run("A1", {0});
  EXPECT_TRUE(LogShows(
      "ERROR Diagnostics doSendEmail error:Must specify at least one From address and one To address"));
  EXPECT_EQ(InfoPushes("A1").size(), 1u);

  // No template: its line with the data, field by field.
  const fs::path tmpl = diagnostics::kResultMailTemplate;
  const std::string saved = testsupport::ReadText(tmpl);
  fs::remove(tmpl);
  Run("T1", {2});
  testsupport::WriteText(tmpl, saved);
  EXPECT_TRUE(LogShows("ERROR Diagnostics SendEmail ParseFiles error:"));
  EXPECT_TRUE(LogShows(";data:{Title:Diagnostic Result ScreenName:Hall 3 SubTitle:Diagnostic Result - Quorvane  "
                       "Date:{Label:Date & Time Value:" + diagnostics::MailDateText(kStart) +
                       "} State:{Label:Status Value:Fault} Desc:"));
  EXPECT_EQ(InfoPushes("T1").size(), 1u);

  EXPECT_TRUE(sink_.Messages().empty());
}

// The template's own faults: nothing is sent and the error is logged.
TEST_F(ResultMailTest, ATemplateThatDoesNotRenderSendsNothing) {
  ASSERT_TRUE(sink_.Started());
  StartWithServer(sink_.Port());
  SetRecipients({{"X1", {"ops@example.com"}}});
  const fs::path tmpl = diagnostics::kResultMailTemplate;
  const std::string saved = testsupport::ReadText(tmpl);
  testsupport::WriteText(tmpl, "<p>{{ Date.Missing }}</p>");
  Run("X1", {0});
  testsupport::WriteText(tmpl, saved);
  EXPECT_TRUE(LogShows("ERROR Diagnostics SendEmail Execute error:"));
  EXPECT_EQ(InfoPushes("X1").size(), 1u);
  EXPECT_TRUE(sink_.Messages().empty());
}

TEST_F(ResultMailTest, ARefusedMailIsLoggedOnceAndThePushStillGoes) {
  testsupport::SmtpSink refusing({std::string(kSender) + ":" + kPassword, "", "", /*refuse=*/true});
  ASSERT_TRUE(refusing.Started());
  StartWithServer(refusing.Port());
  SetRecipients({{"P1", {"ops@example.com"}}});
  Run("P1", {1});
  EXPECT_TRUE(LogShows("ERROR Diagnostics doSendEmail error:smtp 127.0.0.1:"));
  EXPECT_EQ(LogCount("Diagnostics doSendEmail error:"), 1u) << "no retry";
  EXPECT_EQ(InfoPushes("P1").size(), 1u);
  EXPECT_THAT(Log(), Not(HasSubstr(kPassword)));
}

TEST_F(ResultMailTest, ASilentServerDelaysThePushOnlyByTheAccountsTimeOuts) {
  SilentServer silent;
  StartWithServer(silent.Port(), "127.0.0.1", "", /*connectTimeout=*/1, /*timeout=*/2);
  SetRecipients({{"S1", {"ops@example.com"}}});
  auto started = std::chrono::steady_clock::now();
  Run("S1", {0});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(LogShows("ERROR Diagnostics doSendEmail error:smtp 127.0.0.1:"));
  EXPECT_EQ(InfoPushes("S1").size(), 1u);
}

TEST_F(ResultMailTest, StartTlsCarriesTheMailWithTheCertificateChecked) {
  std::string cert, key;
  ASSERT_TRUE(testsupport::MakeTestCertificate(dir_.Path(), &cert, &key));
  testsupport::SmtpSink tls({std::string(kSender) + ":" + kPassword, cert, key});
  ASSERT_TRUE(tls.Started());
  StartWithServer(tls.Port(), "localhost", cert);
  SetRecipients({{"C1", {"ops@example.com"}}}, 2);
  const RunView run = Run("C1", {2});
  ASSERT_TRUE(tls.WaitForMessages(1, 20s)) << Log();
  const testsupport::SinkMessage m = tls.Messages().at(0);
  EXPECT_TRUE(m.tls);
  EXPECT_EQ(m.login, kSender);
  EXPECT_EQ(m.subject, "Hall 3 诊断结果通知");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].name, fs::path(run.PDFPath).filename().string());
  EXPECT_EQ(m.attachments[0].sha256, Sha256(run.PDFPath));
}

}  // namespace
}  // namespace pylora::diagtest
