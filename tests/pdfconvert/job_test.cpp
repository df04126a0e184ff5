#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdfconvert/pdfconvert.h"

namespace pylora::pdfconvert {
namespace {

using Args = std::vector<std::string>;

nlohmann::ordered_json Doc(const std::string& text) { return nlohmann::ordered_json::parse(text); }

// ---- the job's command line ----

TEST(JobArgsTest, OnePageAndNothingSetGivesPageNameAndStandardOutput) {
  PDFGenerator job = NewPDFPreparer();
  job.AddPage(NewPage("report.html"));
  EXPECT_EQ(job.Args(), (Args{"page", "report.html", "-"}));
  EXPECT_EQ(job.ArgString(), "page report.html -");
}

TEST(JobArgsTest, MarginsComeInDeclarationOrderWithCoverAndLocalFileAccess) {
  PDFGenerator job = NewPDFPreparer();
  job.MarginTop.Set(16);
  job.MarginLeft.Set(0);
  job.MarginRight.Set(0);
  job.MarginBottom.Set(20);
  job.Cover.Input = "cover.html";
  auto page = NewPage("page1.html");
  page->EnableLocalFileAccess.Set(true);
  job.AddPage(page);
  EXPECT_EQ(job.Args(), (Args{"--margin-bottom", "20", "--margin-left", "0", "--margin-right", "0",
                                      "--margin-top", "16", "cover", "cover.html", "page", "page1.html",
                                      "--enable-local-file-access", "-"}));
}

TEST(JobArgsTest, PartsComeInTheirOrderAndTheOutputFileComesLast) {
  PDFGenerator job = NewPDFPreparer();
  job.OutlineDepth.Set(2);
  job.Grayscale.Set(true);
  job.Cover.Input = "cover.html";
  job.Cover.Zoom.Set(1.5);
  job.TOC.Include = true;
  job.TOC.HeaderHTML.Set("h.html");
  job.TOC.TocHeaderText.Set("Contents");
  job.TOC.NoImages.Set(true);
  auto page = NewPage("a.html");
  page->HeaderHTML.Set("header.html");
  page->HeaderSpacing.Set(8);
  page->FooterHTML.Set("footer.html");
  page->FooterSpacing.Set(5);
  page->Zoom.value = 3;  // not set: nothing
  page->Encoding.Set("");
  page->NoBackground.Set(false);
  job.AddPage(page);
  job.OutputFile = "/tmp/out.pdf";
  EXPECT_EQ(job.Args(),
            (Args{"--grayscale", "--outline-depth", "2", "cover", "cover.html", "--zoom", "1.500", "toc",
                          "--no-images", "--toc-header-text", "Contents", "--header-html", "h.html", "page", "a.html",
                          "--footer-html", "footer.html", "--footer-spacing", "5.000", "--header-html", "header.html",
                          "--header-spacing", "8.000", "/tmp/out.pdf"}));
}

TEST(JobArgsTest, StreamPagesAllReadFromStandardInputOnTheCommandLine) {
  PDFGenerator job = NewPDFPreparer();
  job.AddPage(std::make_shared<PageReader>(std::make_shared<BytesReader>("<p>1</p>")));
  auto second = std::make_shared<PageReader>(std::make_shared<BytesReader>("<p>2</p>"));
  second->CustomHeader.Set("A", "1");
  second->CustomHeader.Set("B", "2");
  job.AddPage(second);
  Args args = job.Args();
  ASSERT_EQ(args.size(), 2u + 2u + 6u + 1u);
  EXPECT_EQ(Args(args.begin(), args.begin() + 4), (Args{"page", "-", "page", "-"}));
  EXPECT_EQ(args.back(), "-");
}

TEST(JobArgsTest, PagesCanBeReplacedAndReset) {
  PDFGenerator job = NewPDFPreparer();
  job.AddPage(NewPage("a.html"));
  job.SetPages({NewPage("b.html"), NewPage("c.html")});
  EXPECT_EQ(job.Args(), (Args{"page", "b.html", "page", "c.html", "-"}));
  job.ResetPages();
  EXPECT_EQ(job.Args(), (Args{"-"}));
}

TEST(JobArgsTest, AGlobalFlagTwiceFailsBeforeAnythingStarts) {
  PDFGenerator job = NewPDFPreparer();
  job.MarginTop.Set(10);
  job.MarginTopUnit.Set("10mm");
  job.AddPage(NewPage("a.html"));
  vyx::Error err = job.Create();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "duplicate argument: --margin-top");
  // A job without converter path otherwise fails at the start of the child.
  job.MarginTopUnit.Unset();
  err = job.Create();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "exec: no command");
}

// ---- JSON form ----

TEST(JobJsonTest, JsonFormHoldsOptionsByMemberNameAndPagesWithTheirData) {
  PDFGenerator job = NewPDFPreparer();
  job.MarginTop.Set(16);
  job.Cover.Input = "cover.html";
  job.TOC.Include = true;
  auto page = NewPage("a.html");
  page->HeaderHTML.Set("h.html");
  job.AddPage(page);
  job.AddPage(std::make_shared<PageReader>(std::make_shared<BytesReader>("<html>")));
  job.OutputFile = "/tmp/x.pdf";

  auto text = job.ToJSON();
  ASSERT_TRUE(text.ok()) << text.error().Text();
  auto doc = Doc(text.value());
  std::vector<std::string> top;
  for (const auto& [k, v] : doc.items()) top.push_back(k);
  EXPECT_EQ(top, (Args{"GlobalOptions", "OutlineOptions", "Cover", "TOC", "Pages"}));
  EXPECT_EQ(doc["GlobalOptions"]["MarginTop"], Doc(R"({"Option":"margin-top","IsSet":true,"Value":16})"));
  EXPECT_EQ(doc["Cover"].begin().key(), "Input");
  EXPECT_EQ(doc["Cover"]["Input"], "cover.html");
  EXPECT_EQ(doc["Cover"].size(), 1u + 48u);
  EXPECT_EQ(doc["TOC"].begin().key(), "Include");
  EXPECT_EQ(doc["TOC"]["Include"], true);
  EXPECT_EQ(doc["TOC"].size(), 1u + 48u + 6u + 17u);
  ASSERT_EQ(doc["Pages"].size(), 2u);
  EXPECT_EQ(doc["Pages"][0]["InputFile"], "a.html");
  EXPECT_EQ(doc["Pages"][0]["Base64PageData"], "");
  EXPECT_EQ(doc["Pages"][0]["PageOptions"]["HeaderHTML"]["Value"], "h.html");
  EXPECT_EQ(doc["Pages"][0]["PageOptions"].size(), 48u + 17u);
  EXPECT_EQ(doc["Pages"][1]["InputFile"], "-");
  EXPECT_EQ(doc["Pages"][1]["Base64PageData"], "PGh0bWw+");
  EXPECT_EQ(text.value().find("/tmp/x.pdf"), std::string::npos);  // the output file is not part of it
}

TEST(JobJsonTest, ToJsonReadsTheStreamOut) {
  PDFGenerator job = NewPDFPreparer();
  job.AddPage(std::make_shared<PageReader>(std::make_shared<BytesReader>("<html>")));
  ASSERT_TRUE(job.ToJSON().ok());
  auto again = job.ToJSON();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Doc(again.value())["Pages"][0]["Base64PageData"], "");
}

TEST(JobJsonTest, AStreamReadErrorEndsToJson) {
  class Broken : public IReader {
   public:
    vyx::Result<size_t> Read(char*, size_t) override { return vyx::Error::New("disk gone"); }
  };
  PDFGenerator job = NewPDFPreparer();
  job.AddPage(std::make_shared<PageReader>(std::make_shared<Broken>()));
  auto text = job.ToJSON();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().Text(), "disk gone");
  EXPECT_EQ(Doc(NewPDFPreparer().ToJSON().value())["Pages"], nullptr);
}

}  // namespace
}  // namespace pylora::pdfconvert
