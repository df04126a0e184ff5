// Alarm reports through event 20011, each screen's tick on a manual clock, and
// the mails that reach an SMTP sink on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/model/email_alarm_event.h"
#include "plugin/servicehandler/monitor/component_fixture.h"
#include "support/silent_server.h"
#include "support/smtp_sink.h"
#include "support/wait.h"

namespace pylora {
namespace {

namespace report = tandrel::report;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSender = "alarm@example.com";
constexpr const char* kPassword = "s3cr3t-pass";

using testsupport::SilentServer;

class MailCycleTest : public monitor::testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    options_.clock = clock_;
    options_.templateFolder = PYLORA_SOURCE_DIR "/config/common";
  }

  void UseServer(uint16_t port, const std::string& host = "127.0.0.1", int64_t connectTimeout = 5,
                 int64_t timeout = 20) {
    options_.smtpPort = port;
    WriteAccount(host, connectTimeout, timeout);
  }
  void WriteAccount(const std::string& host, int64_t connectTimeout, int64_t timeout) {
    std::string path = options_.userConfigFolder + "/mailAccount.json";
    testsupport::WriteText(path, fmt::format(R"({{"host":"{}","sender":"{}","password":"{}","connectTimeout":{},"timeout":{}}})",
                                             host, kSender, kPassword, connectTimeout, timeout));
    ::chmod(path.c_str(), 0600);
  }

  void Configure(const std::string& screen, const std::string& emails, bool enable = true, int64_t interval = -1,
                 int64_t limit = -1) {
    std::string body = fmt::format(
        R"({{"screenId":"{}","alarmEmails":{},"enable":{},"intervalTime":{},"alarmCountLimit":{}}})", screen, emails,
        enable, interval, limit);
    ASSERT_EQ(Command(monitor::CmdCodeUpdateAlarmConfig, body.c_str()).code, 0u) << body;
  }

  void Raise(const model::HandleEmailAlarm& event) {
    auto events = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    ASSERT_FALSE(events->SendEvent(events->AllocEvent(model::EventEmailAlarm, event, kEmailAlarmObject)));
  }

  static model::HandleEmailAlarm Event(const std::string& screen, const std::string& screenName,
                                       std::vector<report::CabinetAlarmInfo> cabinets, const std::string& device = "Hall") {
    model::HandleEmailAlarm e;
    e.DeviceKey = "192.168.1.5:8001";
    e.MonitorEmailAlarmInfo.ScreenID = screen;
    e.MonitorEmailAlarmInfo.ScreenName = screenName;
    e.MonitorEmailAlarmInfo.DeviceName = device;
    e.MonitorEmailAlarmInfo.CabinetAlarmInfoList = std::move(cabinets);
    return e;
  }
  static report::CabinetAlarmInfo Cabinet(report::ErrorCode code, uint8_t status, const char* time, float value = 26) {
    report::CabinetAlarmInfo r;
    r.Timestamp = time;
    r.AlarmStatus = status;
    r.ErrorCode = code;
    r.Value = value;
    r.MinNormalValue = 20;
    r.MaxNormalValue = 24;
    return r;
  }

  // One tick of every screen whose period is the fast one.
  void Tick() { clock_->Advance(std::chrono::seconds(3)); }

  // Waits until every stored report has been taken and its tick has ended.
  bool Settled() {
    return testsupport::WaitFor([&] { return Service()->PendingReports() == 0 && Service()->Idle(); },
                                std::chrono::seconds(30));
  }

  std::shared_ptr<monitor::ManualClock> clock_ = std::make_shared<monitor::ManualClock>();
  testsupport::SmtpSink sink_{{std::string(kSender) + ":" + kPassword, "", ""}};
};

TEST_F(MailCycleTest, ReportsAreDroppedWhileNoScreenHasATimer) {
  Start();
  Raise(Event("a", "A", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  EXPECT_EQ(Service()->PendingReports(), 0u);
  Configure("a", "null", false, 10);
  Raise(Event("a", "A", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Raise(Event("b", "B", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  EXPECT_EQ(Service()->PendingReports(), 2u) << "reports of every screen are kept once any screen has a timer";

  monitor::testing::Reply wrong = monitor::testing::ReplyOf(Service()->HandleEmailAlarmMsg(std::string("x")));
  EXPECT_EQ(wrong.code, 3u);
  EXPECT_EQ(wrong.error.Text(), "assert message to HandleEmailAlarmMsg failed");
  EXPECT_TRUE(LogHas("ERROR assert message to HandleEmailAlarmMsg failed"));
}

TEST_F(MailCycleTest, ReportsOfScreensWithoutATimerAreBounded) {
  initParm_ = R"({"maxPendingReports":2})";
  Start();
  Configure("a", "null", false, 10);
  for (const char* device : {"d1", "d2", "d3"}) Raise(Event("orphan", "O", {}, device));
  Raise(Event("a", "A", {}));
  EXPECT_EQ(Service()->PendingReports(), 3u);
  EXPECT_TRUE(LogHas("WARN dropped the oldest stored alarm report (screen orphan, device 192.168.1.5:8001): at most 2 "
                     "reports of screens without an alarm mail timer are kept"));
}

TEST_F(MailCycleTest, AlarmMailCarriesSortedNumberedEscapedRows) {
  ASSERT_TRUE(sink_.Started());
  UseServer(sink_.Port());
  Start();
  Configure("3", R"(["","ops@example.com"])");
  Configure("4", R"(["other@example.com"])", true, 10);
  Raise(Event("3", "Hall 3",
              {Cabinet(601, 0, "2024-03-05 14:07:09", 22), Cabinet(602, 2, "2024-03-05 10:00:00", 19),
               Cabinet(603, 1, "2024-03-05 14:07:10", 80)},
              "<Dev&1>"));
  Raise(Event("4", "Hall 4", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Raise(Event("3", "Hall 3", {Cabinet(630, 2, "2024-03-06 09:00:00", 95)}, "<Dev&1>"));
  Tick();
  ASSERT_TRUE(sink_.WaitForMessages(1, std::chrono::seconds(30)));
  ASSERT_TRUE(testsupport::WaitFor([&] { return Service()->PendingReports() == 1; }, std::chrono::seconds(10)))
      << "screen 4's report waits for its own tick";

  testsupport::SinkMessage m = sink_.Messages().at(0);
  EXPECT_EQ(m.subject, "Hall 3 Alarm Notification");
  EXPECT_EQ(m.to, std::vector<std::string>{"ops@example.com"}) << "the empty first recipient is skipped";
  EXPECT_EQ(m.from, kSender);
  EXPECT_EQ(m.login, kSender);
  EXPECT_EQ(m.mechanism, "PLAIN");
  EXPECT_EQ(m.headers["From"], kSender);
  EXPECT_EQ(m.headers["To"], "ops@example.com");
  EXPECT_EQ(m.headers["MIME-Version"], "1.0");
  EXPECT_THAT(m.headers["Message-Id"], ::testing::MatchesRegex("<.+@example\\.com>"));
  EXPECT_FALSE(m.headers["Date"].empty());
  EXPECT_EQ(m.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(m.transferEncoding, "quoted-printable");
  EXPECT_THAT(m.raw, Not(HasSubstr(kPassword)));

  // Faults first, newest first within a status; numbered in that order.
  const std::string& html = m.html;
  std::vector<std::string> expected{
      "<td>1</td><td>&lt;Dev&amp;1&gt;</td><td>Fault</td><td>2024-03-06 09:00:00</td>",
      "<td>2</td><td>&lt;Dev&amp;1&gt;</td><td>Fault</td><td>2024-03-05 10:00:00</td>",
      "<td>3</td><td>&lt;Dev&amp;1&gt;</td><td>Alarm</td><td>2024-03-05 14:07:10</td>",
      "<td>4</td><td>&lt;Dev&amp;1&gt;</td><td>Recovered</td><td>2024-03-05 14:07:09</td>"};
  size_t at = 0;
  for (const std::string& row : expected) {
    size_t found = html.find(row, at);
    ASSERT_NE(found, std::string::npos) << row << "\n" << html;
    at = found;
  }
  EXPECT_THAT(html, HasSubstr("<td style=\"white-space: pre-line;\">CabinetVoltage19.0V \n Too low</td>"));
  EXPECT_THAT(html, HasSubstr("20.0V＜=Measured＜=24.0V"));
  EXPECT_THAT(html, HasSubstr("<td>Hall 3</td>"));
  EXPECT_THAT(html, ::testing::AnyOf(HasSubstr("Fault/Alarm/Normal"), HasSubstr("Alarm/Fault/Normal"),
                                     HasSubstr("Alarm/Normal/Fault"), HasSubstr("Fault/Normal/Alarm"),
                                     HasSubstr("Normal/Alarm/Fault"), HasSubstr("Normal/Fault/Alarm")));
  EXPECT_THAT(html, Not(HasSubstr("Hall 4")));
}

TEST_F(MailCycleTest, ChineseMailsUseTheChineseSubjectAndTemplate) {
  UseServer(sink_.Port());
  Start();
  ASSERT_EQ(Command(monitor::CmdCodeUpdateLanguageConfig, R"({"languageType":1})").code, 0u);
  Configure("3", R"(["ops@example.com"])");
  Raise(Event("3", "大厅 3", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Tick();
  ASSERT_TRUE(sink_.WaitForMessages(1, std::chrono::seconds(30)));
  testsupport::SinkMessage m = sink_.Messages().at(0);
  EXPECT_EQ(m.subject, "大厅 3 告警通知");
  EXPECT_THAT(m.headers["Subject"], HasSubstr("=?UTF-8?b?"));
  EXPECT_THAT(m.html, HasSubstr("<title>告警通知</title>"));
  EXPECT_THAT(m.html, HasSubstr("箱体电压26.0V \n 偏高"));
}

TEST_F(MailCycleTest, ScreensWithoutEnableOrRecipientsGetNoMailButTheirCountsGrow) {
  UseServer(sink_.Port());
  Start();
  Configure("off", R"(["ops@example.com"])", false);
  Configure("none", "null", true);
  for (int i = 0; i < 2; ++i) {
    Raise(Event("off", "Off", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
    Raise(Event("none", "None", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
    Tick();
    ASSERT_TRUE(Settled());
  }
  EXPECT_EQ((*Service()->AlarmCounts("off"))["off-601"], 2);
  EXPECT_EQ((*Service()->AlarmCounts("none"))["none-601"], 2);
  // A mail that does go out proves the ticks before it sent nothing.
  Configure("on", R"(["ops@example.com"])");
  Raise(Event("on", "On", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Tick();
  ASSERT_TRUE(sink_.WaitForMessages(1, std::chrono::seconds(30)));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(sink_.Messages().size(), 1u);
  EXPECT_EQ(sink_.Messages()[0].subject, "On Alarm Notification");
}

TEST_F(MailCycleTest, AMissingTemplateMailsNothingAndSaysWhy) {
  UseServer(sink_.Port());
  options_.templateFolder = dir_ / "no-templates";
  Start();
  Configure("s", R"(["ops@example.com"])");
  Raise(Event("s", "S", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Tick();
  EXPECT_TRUE(LogHas("ERROR sendAlarmEmail failed: open " + (dir_ / "no-templates/email_alarm_template_en.html")));
  EXPECT_TRUE(LogHas(", ScreenId: s"));
  EXPECT_TRUE(sink_.Messages().empty());
}

TEST_F(MailCycleTest, VerifyCommandMailsOrAnswersTwoWithTheReason) {
  UseServer(sink_.Port());
  Start();
  monitor::testing::Reply ok =
      Command(monitor::CmdCodeEmailVerify, R"({"screenId":"x","screenName":"Hall <3>","email":"ops@example.com"})");
  EXPECT_EQ(ok.code, 0u) << ok.error.Text();
  EXPECT_FALSE(ok.data.has_value());
  ASSERT_TRUE(sink_.WaitForMessages(1, std::chrono::seconds(30)));
  testsupport::SinkMessage m = sink_.Messages().at(0);
  EXPECT_EQ(m.subject, "Hall <3> Verify Email");
  EXPECT_EQ(m.to, std::vector<std::string>{"ops@example.com"});
  EXPECT_THAT(m.html, HasSubstr("<strong>Hall &lt;3&gt;</strong>"));

  const char* body = R"({"screenId":"x","screenName":"Hall","email":""})";
  monitor::testing::Reply empty = Command(monitor::CmdCodeEmailVerify, body);
  EXPECT_EQ(empty.code, 2u);
  EXPECT_EQ(empty.Text(), body);
  EXPECT_EQ(empty.error.Text(), "Must specify at least one From address and one To address");
  EXPECT_TRUE(LogHas("ERROR sendVerifyEmail failed : Must specify at least one From address and one To address"));
  EXPECT_TRUE(LogHas("ERROR SendEmail err : Must specify at least one From address and one To address"));

  ASSERT_EQ(Command(monitor::CmdCodeUpdateLanguageConfig, R"({"languageType":1})").code, 0u);
  EXPECT_EQ(Command(monitor::CmdCodeEmailVerify, R"({"screenName":"大厅","email":"ops@example.com"})").code, 0u);
  ASSERT_TRUE(sink_.WaitForMessages(2, std::chrono::seconds(30)));
  EXPECT_EQ(sink_.Messages().at(1).subject, "大厅 验证邮件");
}

TEST_F(MailCycleTest, VerifyWithoutAMailAccountNamesTheFileItLacks) {
  // No account written; the shipped example in the template folder is none.
  ASSERT_TRUE(std::filesystem::exists(options_.templateFolder + "/mailAccount.example.json"));
  Start();
  const char* body = R"({"screenName":"Hall","email":"ops@example.com"})";
  monitor::testing::Reply r = Command(monitor::CmdCodeEmailVerify, body);
  EXPECT_EQ(r.code, 2u);
  EXPECT_EQ(r.Text(), body);
  const std::string file = options_.userConfigFolder + "/mailAccount.json";
  EXPECT_THAT(r.error.Text(), HasSubstr("no mail account: " + file + " does not exist"));
  EXPECT_THAT(r.error.Text(), HasSubstr("host, sender and password"));
  EXPECT_TRUE(sink_.Messages().empty());
}

TEST_F(MailCycleTest, AServerThatOffersNoAuthenticationGetsNoMail) {
  testsupport::SmtpSink open({"", "", ""});
  ASSERT_TRUE(open.Started());
  UseServer(open.Port());
  Start();
  Configure("s", R"(["ops@example.com"])");
  Raise(Event("s", "S", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Tick();
  EXPECT_TRUE(LogHas("the server offers no authentication, ScreenId: s")) << testsupport::ReadText(Log());
  EXPECT_TRUE(LogHas("ERROR SendEmail failed: smtp 127.0.0.1:"));
  EXPECT_TRUE(open.Messages().empty());
  EXPECT_THAT(testsupport::ReadText(Log()), Not(HasSubstr(kPassword)));
}

TEST_F(MailCycleTest, ASilentServerFailsAtTheTimeOutAndTheNextTickRuns) {
  SilentServer silent;
  UseServer(silent.Port(), "127.0.0.1", 1, 2);
  Start();
  Configure("s", R"(["ops@example.com"])");
  Raise(Event("s", "First", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  auto started = std::chrono::steady_clock::now();
  Tick();
  ASSERT_TRUE(LogHas("ERROR sendAlarmEmail failed: smtp 127.0.0.1:"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  ASSERT_TRUE(Settled());

  // The screen's ticker is not stuck: the next tick tries again.
  Raise(Event("s", "Second", {Cabinet(602, 1, "2024-03-05 14:07:09")}));
  Tick();
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        vyx::SyncLogs();
        std::string log = testsupport::ReadText(Log());
        size_t n = 0;
        for (size_t at = log.find("ERROR sendAlarmEmail failed"); at != std::string::npos;
             at = log.find("ERROR sendAlarmEmail failed", at + 1)) {
          ++n;
        }
        return n == 2;
      },
      std::chrono::seconds(30)));
}

TEST_F(MailCycleTest, LineBreaksInAScreenNameCannotAddHeaders) {
  UseServer(sink_.Port());
  Start();
  Configure("s", R"(["ops@example.com"])");
  Raise(Event("s", "Hall\r\nBcc: thief@example.com", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Tick();
  ASSERT_TRUE(sink_.WaitForMessages(1, std::chrono::seconds(30)));
  testsupport::SinkMessage m = sink_.Messages().at(0);
  EXPECT_EQ(m.subject, "HallBcc: thief@example.com Alarm Notification");
  EXPECT_EQ(m.headers.count("Bcc"), 0u);
  EXPECT_EQ(m.to, std::vector<std::string>{"ops@example.com"});
}

TEST_F(MailCycleTest, StartTlsIsUsedWhenOfferedWithTheCertificateChecked) {
  std::string cert, key;
  ASSERT_TRUE(testsupport::MakeTestCertificate(dir_.Path(), &cert, &key));
  testsupport::SmtpSink tls({std::string(kSender) + ":" + kPassword, cert, key});
  ASSERT_TRUE(tls.Started());
  UseServer(tls.Port(), "localhost");
  options_.smtpCaFile = cert;
  Start();
  Configure("s", R"(["ops@example.com"])");
  Raise(Event("s", "Secure", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Tick();
  ASSERT_TRUE(tls.WaitForMessages(1, std::chrono::seconds(30)));
  EXPECT_TRUE(tls.Messages().at(0).tls);
  EXPECT_EQ(tls.Messages().at(0).login, kSender);
}

TEST_F(MailCycleTest, AnUntrustedCertificateFailsTheMail) {
  std::string cert, key;
  ASSERT_TRUE(testsupport::MakeTestCertificate(dir_.Path(), &cert, &key));
  testsupport::SmtpSink tls({std::string(kSender) + ":" + kPassword, cert, key});
  UseServer(tls.Port(), "localhost");
  Start();  // no CA file: the system's trusted certificates do not know it
  Configure("s", R"(["ops@example.com"])");
  Raise(Event("s", "Secure", {Cabinet(601, 1, "2024-03-05 14:07:09")}));
  Tick();
  EXPECT_TRUE(LogHas("ERROR sendAlarmEmail failed: smtp localhost:"));
  EXPECT_TRUE(tls.Messages().empty());
}

}  // namespace
}  // namespace pylora
