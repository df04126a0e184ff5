// The report's named texts: the language rule, the units and the two
// lookup tables.
#include <gtest/gtest.h>

#include "plugin/servicehandler/screen/diagnostics/report_texts.h"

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

}  // namespace
}  // namespace pylora::diagnostics
