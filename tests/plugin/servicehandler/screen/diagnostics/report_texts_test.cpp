// The report's named texts: the language rule, the units and the two
// lookup tables; the result mail's data made from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "plugin/servicehandler/screen/diagnostics/report_texts.h"
#include "plugin/servicehandler/screen/diagnostics/result_mail.h"

namespace pylora::diagnostics {
namespace {

TEST(ReportTextsTest, ChineseForEveryLanguageButZeroWithoutFallback) {
  struct Case {
    model::LanguageType lang;
    const char* warning;
    const char* unit;
  };
  for (const Case& c : {Case{0, "Alarm", ""}, Case{1, "告警", "个"}, Case{2, "告警", "个"}}) {
    EXPECT_EQ(text::SeverityWarning.ToString(c.lang), c.warning) << c.lang;
    EXPECT_EQ(text::NumberUint.ToString(c.lang), c.unit) << c.lang;
  }
  for (const Multilingual* unit : {&text::NumberUint, &text::DeviceUint, &text::RvCardUnit, &text::TimeUnit})
    EXPECT_EQ(unit->ToString(0), "");
  EXPECT_EQ(text::TimeUnit.ToString(1), "次");
  EXPECT_EQ(text::DeviceUint.ToString(1), "台");
  EXPECT_EQ(text::RvCardUnit.ToString(1), "张");
}

TEST(ReportTextsTest, TextsKeepTheirBlanksQuotesAndMarks) {
  const std::string remark = text::OriginCompareRemarkInfo.ToString(0);
  EXPECT_EQ(remark.size(), 89u);
  EXPECT_EQ(remark, "Please refer to the \"Origin Information Comparison Results.csv\" for detailed change data.");
  EXPECT_EQ(text::OriginCompareRemarkInfo.ToString(1), "详细变更数据详见原点信息比对结果.csv");
  EXPECT_EQ(text::EmailSubTitle.ToString(0), "Diagnostic Result - Quorvane ");
  EXPECT_EQ(text::EmailDesc.ToString(0).back(), ' ');
  EXPECT_EQ(text::EmailRemark.ToString(0).back(), ' ');
  EXPECT_EQ(text::EmailRemark.ToString(1), "请及时到现场处理故障或告警\xEF\xBC\x81");
  EXPECT_EQ(text::LEDFrameError.ToString(1), "LED 侦错");
  EXPECT_EQ(text::PDFFileName.ToString(0), "%sDiagnosis Report_%s.pdf");
  EXPECT_EQ(text::EmailDateLabel.ToString(0), "Date & Time");
}

TEST(ReportTextsTest, LookupTablesHoldTheirEntriesAndNothingElse) {
  ASSERT_NE(FindSeverityLevel(0), nullptr);
  EXPECT_EQ(FindSeverityLevel(0)->ToString(0), "Normal");
  EXPECT_EQ(FindSeverityLevel(1)->ToString(1), "告警");
  EXPECT_EQ(FindSeverityLevel(2)->ToString(0), "Fault");
  EXPECT_EQ(FindSeverityLevel(3), nullptr);
  EXPECT_EQ(SeverityLevelMap.size(), 3u);

  const char* names[] = {"LED Errors", "Compare Origin Data", "Controller Diagnosis", "Monitoring Parameters",
                         "Receiving Card Signal Interruptions", "Packet Loss"};
  for (int64_t type = 1; type <= 6; ++type) {
    ASSERT_NE(FindDiagnosticOption(type), nullptr) << type;
    EXPECT_EQ(FindDiagnosticOption(type)->ToString(0), names[type - 1]);
  }
  EXPECT_EQ(FindDiagnosticOption(0), nullptr);
  EXPECT_EQ(FindDiagnosticOption(7), nullptr);
  EXPECT_EQ(DiagnosticOptions.size(), 6u);
}

// The server's zone for one test.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (saved_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", saved_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string saved_;
};

TEST(ResultMailDataTest, TheDateIsLocalTimeWithFourDigitYearAndTwoDigitFields) {
  LocalZone zone("CST-8");
  EXPECT_EQ(MailDateText(1709618829), "2024/03/05 14:07:09");
  EXPECT_EQ(MailDateText(0), "1970/01/01 08:00:00");
}

TEST(ResultMailDataTest, FieldsFollowTheLanguageTheLevelAndTheFirstDeviceWithAResult) {
  LocalZone zone("UTC0");
  DeviceResult named;
  named.BaseInfo.text = R"({"screenName":"Hall 3"})";
  DeviceResult other;
  other.BaseInfo.text = R"({"screenName":"Lobby"})";
  struct Case {
    model::LanguageType lang;
    uint8_t level;
    bool results;
    const char* screen;
    const char* title;
    const char* state;
    const char* dateLabel;
  } cases[] = {
      {0, 0, true, "Hall 3", "Diagnostic Result", "Normal", "Date & Time"},
      {0, 1, true, "Hall 3", "Diagnostic Result", "Alarm", "Date & Time"},
      {0, 2, true, "Hall 3", "Diagnostic Result", "Fault", "Date & Time"},
      {0, 3, true, "Hall 3", "Diagnostic Result", "", "Date & Time"},
      {1, 2, true, "Hall 3", "诊断结果通知", "故障", "日期时间"},
      {2, 1, true, "Hall 3", "诊断结果通知", "告警", "日期时间"},
      {0, 0, false, "", "Diagnostic Result", "Normal", "Date & Time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lang << "/" << int(c.level) << "/" << c.results);
    RunView run;
    run.Devices = {"a:1", "b:2", "c:3"};
    if (c.results) run.InterruptMsg = {{"b:2", named}, {"c:3", other}};
    run.Request.Result = c.level;
    run.Request.StartTime = 1709618829;
    EmailInfo info = ResultMail(nullptr, nullptr).MakeEmailInfo(run, c.lang);
    EXPECT_EQ(info.ScreenName, c.screen);
    EXPECT_EQ(info.Title, c.title);
    EXPECT_EQ(info.State.Value, c.state);
    EXPECT_EQ(info.Date.Label, c.dateLabel);
    EXPECT_EQ(info.Date.Value, "2024/03/05 06:07:09");
    EXPECT_EQ(info.LanguageType, c.lang);
  }
}

}  // namespace
}  // namespace pylora::diagnostics
