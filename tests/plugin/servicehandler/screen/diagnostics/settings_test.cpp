// The component's initialisation parameter: the converter's location and
// time limit, the origin-point archive bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/servicehandler/screen/diagnostics/diagnostics.h"

namespace pylora::diagtest {
namespace {

TEST(DiagnosticsSettingsTest, TheConverterPathIsAnAbsolutePathWithTheInstalledDefault) {
  struct Case {
    std::string parm;
    std::string path;   // expected path; empty when the parameter is refused
    std::string error;  // a part of the refusal's text
  };
  const Case cases[] = {
      {"", diagnostics::kDefaultConverterPath, ""},
      {"{}", diagnostics::kDefaultConverterPath, ""},
      {R"({"converterPath":""})", diagnostics::kDefaultConverterPath, ""},
      {R"({"ConverterPath":"/opt/conv/bin/wk"})", "/opt/conv/bin/wk", ""},
      {R"({"converterPath":"tool/wkhtmltopdf"})", "", "not an absolute path: tool/wkhtmltopdf"},
      {R"({"converterPath":7})", "", ""},
      {"not json", "", ""},
  };
  for (const Case& c : cases) {
    vyx::Result<diagnostics::DiagnosticsSettings> s = diagnostics::ParseDiagnosticsSettings(c.parm);
    if (c.path.empty()) {
      ASSERT_FALSE(s.ok()) << c.parm;
      EXPECT_THAT(s.error().Text(), ::testing::HasSubstr(c.error)) << c.parm;
    } else {
      ASSERT_TRUE(s.ok()) << c.parm << ": " << s.error().Text();
      EXPECT_EQ(s.value().converterPath, c.path) << c.parm;
    }
  }
}

TEST(DiagnosticsSettingsTest, ArchiveLimitsAreMebibytesWithDefaultsOfOneGibibyteAndAQuarter) {
  vyx::Result<diagnostics::DiagnosticsSettings> d = diagnostics::ParseDiagnosticsSettings("{}");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value().originPointArchiveLimitMiB, 1024u);
  EXPECT_EQ(d.value().originPointEntryLimitMiB, 256u);
  vyx::Result<diagnostics::DiagnosticsSettings> s =
      diagnostics::ParseDiagnosticsSettings(R"({"originPointArchiveLimit":64,"originPointEntryLimit":8})");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s.value().originPointArchiveLimitMiB, 64u);
  EXPECT_EQ(s.value().originPointEntryLimitMiB, 8u);
  for (const char* refused : {R"({"originPointArchiveLimit":0})", R"({"originPointEntryLimit":-1})",
                              R"({"originPointEntryLimit":1099511627777})"}) {
    EXPECT_FALSE(diagnostics::ParseDiagnosticsSettings(refused).ok()) << refused;
  }
}

TEST(DiagnosticsSettingsTest, TheConverterTimeoutIsInSecondsWithADefaultOfTwoMinutes) {
  EXPECT_EQ(diagnostics::ParseDiagnosticsSettings("{}").value().converterTimeoutSeconds, 120u);
  vyx::Result<diagnostics::DiagnosticsSettings> s = diagnostics::ParseDiagnosticsSettings(R"({"converterTimeout":30})");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s.value().converterTimeoutSeconds, 30u);
  for (const char* refused : {R"({"converterTimeout":0})", R"({"converterTimeout":86401})", R"({"converterTimeout":"1"})"}) {
    EXPECT_FALSE(diagnostics::ParseDiagnosticsSettings(refused).ok()) << refused;
  }
}

}  // namespace
}  // namespace pylora::diagtest
