// One run of the real converter installed by scripts/setup.
#include <filesystem>

#include <gtest/gtest.h>

#include "pdfconvert/pdfconvert.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace pylora::pdfconvert {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConverter = "/usr/bin/wkhtmltopdf";
constexpr const char* kPdfToText = "/usr/bin/pdftotext";

TEST(RealConverterTest, APageWithChineseTextBecomesAPdfHoldingThatText) {
  ASSERT_TRUE(std::filesystem::exists(kConverter)) << "scripts/setup installs the converter";
  ASSERT_TRUE(std::filesystem::exists(kPdfToText)) << "scripts/setup installs poppler-utils";
  testsupport::TempDir dir;
  testsupport::WriteText(dir / "page.html",
                         "<html><head><meta charset=\"utf-8\"></head><body>"
                         "<h1>屏幕诊断报告</h1><p>Screen diagnosis report</p></body></html>");
  SetPath(kConverter);
  auto job = NewPDFGenerator();
  SetPath("");
  ASSERT_TRUE(job.ok());
  job->MarginTop.Set(16);
  job->MarginLeft.Set(0);
  job->MarginRight.Set(0);
  job->MarginBottom.Set(20);
  job->Quiet.Set(true);
  auto page = NewPage(dir / "page.html");
  page->EnableLocalFileAccess.Set(true);
  job->AddPage(page);

  vyx::Error err = job->Create();
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(job->Bytes().rfind("%PDF-", 0), 0u);
  ASSERT_FALSE(job->WriteFile(dir / "report.pdf"));

  testsupport::ChildProcess::Options o;
  o.args = {"-enc", "UTF-8", dir / "report.pdf", dir / "report.txt"};
  testsupport::ChildProcess toText(kPdfToText, o);
  ASSERT_EQ(toText.Wait(60s), 0);
  std::string text = testsupport::ReadText(dir / "report.txt");
  EXPECT_NE(text.find("屏幕诊断报告"), std::string::npos) << text;
  EXPECT_NE(text.find("Screen diagnosis report"), std::string::npos) << text;
}

}  // namespace
}  // namespace pylora::pdfconvert
