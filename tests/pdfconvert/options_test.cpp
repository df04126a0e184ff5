#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdfconvert/pdfconvert.h"

namespace pylora::pdfconvert {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Args = std::vector<std::string>;

// ---- option kinds ----

TEST(OptionKindsTest, EachKindWritesItsArgumentsOnlyWhenItHasSomething) {
  boolOption on("grayscale"), off("grayscale");
  on.Set(true);
  off.Set(false);
  stringOption text("title"), empty("title");
  text.Set("Report");
  empty.Set("");
  uintOption zero("margin-left"), unset("margin-left");
  zero.Set(0);
  floatOption eight("header-spacing"), five("footer-spacing"), hidden("zoom");
  eight.Set(8);
  five.Set(5);
  hidden.value = 2.5;  // a value without its mark writes nothing
  sliceOption list("allow");
  list.Set("/a");
  list.Set("/b");

  EXPECT_THAT(on.Parse(), ElementsAre("--grayscale"));
  EXPECT_THAT(off.Parse(), ElementsAre());
  EXPECT_THAT(text.Parse(), ElementsAre("--title", "Report"));
  EXPECT_THAT(empty.Parse(), ElementsAre());
  EXPECT_THAT(zero.Parse(), ElementsAre("--margin-left", "0"));
  EXPECT_THAT(unset.Parse(), ElementsAre());
  EXPECT_THAT(eight.Parse(), ElementsAre("--header-spacing", "8.000"));
  EXPECT_THAT(five.Parse(), ElementsAre("--footer-spacing", "5.000"));
  EXPECT_THAT(hidden.Parse(), ElementsAre());
  EXPECT_THAT(list.Parse(), ElementsAre("--allow", "/a", "--allow", "/b"));
}

TEST(OptionKindsTest, MapWritesThreeArgumentsPerPairAndNothingWhenAbsent) {
  mapOption m("custom-header");
  EXPECT_THAT(m.Parse(), ElementsAre());
  m.Set("X-A", "1");
  m.Set("X-B", "2");
  m.Set("X-A", "3");  // a present key gets the new value
  Args args = m.Parse();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_THAT(args, ::testing::UnorderedElementsAre("--custom-header", "--custom-header", "X-A", "3", "X-B", "2"));
  m.Unset();
  EXPECT_FALSE(m.value.has_value());
  EXPECT_THAT(m.Parse(), ElementsAre());
}

TEST(OptionKindsTest, UnsetOfANumberClearsOnlyTheMark) {
  uintOption u("dpi");
  u.Set(300);
  u.Unset();
  EXPECT_FALSE(u.isSet);
  EXPECT_EQ(u.value, 300u);
  floatOption f("zoom");
  f.Set(1.25);
  f.Unset();
  EXPECT_FALSE(f.isSet);
  EXPECT_EQ(f.value, 1.25);
  sliceOption s("allow");
  s.Set("/a");
  s.Unset();
  EXPECT_TRUE(s.value.empty());
}

TEST(OptionKindsTest, JsonFormsNameOptionValueAndTheSetMark) {
  boolOption b("grayscale");
  b.Set(true);
  stringOption s("title");
  s.Set("<b>");
  uintOption u("dpi");
  u.Set(300);
  floatOption f("zoom");
  f.value = 1.5;
  mapOption m("cookie");
  sliceOption l("allow");
  EXPECT_EQ(b.MarshalJSON(), R"({"Option":"grayscale","Value":true})");
  EXPECT_EQ(s.MarshalJSON(), R"({"Option":"title","Value":"\u003cb\u003e"})");
  EXPECT_EQ(u.MarshalJSON(), R"({"Option":"dpi","IsSet":true,"Value":300})");
  EXPECT_EQ(f.MarshalJSON(), R"({"Option":"zoom","IsSet":false,"Value":1.5})");
  EXPECT_EQ(m.MarshalJSON(), R"({"Option":"cookie","Value":null})");
  EXPECT_EQ(l.MarshalJSON(), R"({"Option":"allow","Value":null})");
  m.Set("b", "2");
  m.Set("a", "1");
  l.Set("/x");
  EXPECT_EQ(m.MarshalJSON(), R"({"Option":"cookie","Value":{"a":"1","b":"2"}})");
  EXPECT_EQ(l.MarshalJSON(), R"({"Option":"allow","Value":["/x"]})");
}

TEST(OptionKindsTest, ReadingTheJsonFormSetsFlagValueAndMark) {
  uintOption u;
  ASSERT_FALSE(u.UnmarshalJSON(R"({"Option":"dpi","IsSet":true,"Value":96})"));
  EXPECT_THAT(u.Parse(), ElementsAre("--dpi", "96"));
  floatOption f("zoom");
  f.Set(2);
  ASSERT_FALSE(f.UnmarshalJSON(R"({"Option":"zoom","IsSet":false,"Value":3})"));
  EXPECT_FALSE(f.isSet);
  EXPECT_EQ(f.value, 3);
  sliceOption l("allow");
  l.Set("/old");
  ASSERT_FALSE(l.UnmarshalJSON(R"({"Option":"allow","Value":null})"));
  EXPECT_TRUE(l.value.empty());
  mapOption m;
  ASSERT_FALSE(m.UnmarshalJSON(R"({"Option":"post","Value":{"k":"v"}})"));
  EXPECT_THAT(m.Parse(), ElementsAre("--post", "k", "v"));
  boolOption b("grayscale");
  EXPECT_TRUE(b.UnmarshalJSON(R"({"Option":"grayscale","Value":"yes"})"));
  EXPECT_EQ(b.option, "grayscale");  // a failed read changes nothing
}

// ---- option sets ----

nlohmann::ordered_json Doc(const std::string& text) { return nlohmann::ordered_json::parse(text); }

template <class Set>
std::vector<std::string> MemberNames() {
  std::vector<std::string> names;
  auto doc = Doc(json::Encode(Set{}));
  for (const auto& [k, v] : doc.items()) names.push_back(k);
  return names;
}

template <class Set>
std::string FlagOf(const std::string& member) {
  return Doc(json::Encode(Set{}))[member]["Option"].template get<std::string>();
}

TEST(OptionSetsTest, SetsHoldEveryOptionInDeclarationOrder) {
  EXPECT_EQ(MemberNames<globalOptions>().size(), 34u);
  EXPECT_EQ(MemberNames<outlineOptions>().size(), 4u);
  EXPECT_EQ(MemberNames<pageOptions>().size(), 48u);
  EXPECT_EQ(MemberNames<headerAndFooterOptions>().size(), 17u);
  EXPECT_EQ(MemberNames<tocOptions>().size(), 6u);

  auto global = MemberNames<globalOptions>();
  EXPECT_EQ(global.front(), "CookieJar");
  EXPECT_EQ(global.back(), "Version");
  EXPECT_THAT(std::vector<std::string>(global.begin() + 13, global.begin() + 21),
              ElementsAre("MarginBottom", "MarginBottomUnit", "MarginLeft", "MarginLeftUnit", "MarginRight",
                          "MarginRightUnit", "MarginTop", "MarginTopUnit"));
  auto page = MemberNames<pageOptions>();
  EXPECT_EQ(page.front(), "Allow");
  EXPECT_EQ(page.back(), "Zoom");
  auto hf = MemberNames<headerAndFooterOptions>();
  EXPECT_EQ(hf.front(), "FooterCenter");
  EXPECT_EQ(hf.back(), "Replace");
  EXPECT_THAT(MemberNames<outlineOptions>(), ElementsAre("DumpDefaultTocXsl", "DumpOutline", "NoOutline", "OutlineDepth"));
  EXPECT_THAT(MemberNames<tocOptions>(), ElementsAre("DisableDottedLines", "DisableTocLinks", "TocHeaderText",
                                                     "TocLevelIndentation", "TocTextSizeShrink", "XslStyleSheet"));
}

TEST(OptionSetsTest, MembersCarryTheirFlagNames) {
  struct Row {
    std::string member, flag;
  };
  for (const Row& r : {Row{"LowQuality", "lowquality"}, Row{"HTMLDoc", "htmldoc"}, Row{"MarginTopUnit", "margin-top"},
                       Row{"PageWidthUnit", "page-width"}, Row{"ReadArgsFromStdin", "read-args-from-stdin"}}) {
    EXPECT_EQ(FlagOf<globalOptions>(r.member), r.flag) << r.member;
  }
  EXPECT_EQ(FlagOf<pageOptions>("NoCustomHeaderPropagation"), "no-custom-header-propagation");
  EXPECT_EQ(FlagOf<pageOptions>("EnableLocalFileAccess"), "enable-local-file-access");
  EXPECT_EQ(FlagOf<headerAndFooterOptions>("HeaderHTML"), "header-html");
  EXPECT_EQ(FlagOf<tocOptions>("TocTextSizeShrink"), "toc-text-size-shrink");
  // Every option of a new set has a flag and writes nothing.
  auto doc = Doc(json::Encode(PageOptions{}));
  for (const auto& [k, v] : doc.items()) EXPECT_FALSE(v["Option"].get<std::string>().empty()) << k;
  EXPECT_TRUE(NewPageOptions().Args().empty());
}

TEST(OptionSetsTest, EveryOptionSetWritesInDeclarationOrderNotInOrderOfSetting) {
  headerAndFooterOptions hf;
  hf.Replace.Set("k", "v");
  hf.HeaderSpacing.Set(8);
  hf.FooterLine.Set(true);
  hf.FooterCenter.Set("[page]");
  EXPECT_THAT(hf.Args(), ElementsAre("--footer-center", "[page]", "--footer-line", "--header-spacing", "8.000",
                                     "--replace", "k", "v"));
}

// ---- the job's command line ----

TEST(JobArgsTest, OnePageAndNothingSetGivesPageNameAndStandardOutput) {
  PDFGenerator job = NewPDFPreparer();
  job.AddPage(NewPage("report.html"));
  EXPECT_THAT(job.Args(), ElementsAre("page", "report.html", "-"));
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
  EXPECT_THAT(job.Args(), ElementsAre("--margin-bottom", "20", "--margin-left", "0", "--margin-right", "0",
                                      "--margin-top", "16", "cover", "cover.html", "page", "page1.html",
                                      "--enable-local-file-access", "-"));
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
  EXPECT_THAT(job.Args(),
              ElementsAre("--grayscale", "--outline-depth", "2", "cover", "cover.html", "--zoom", "1.500", "toc",
                          "--no-images", "--toc-header-text", "Contents", "--header-html", "h.html", "page", "a.html",
                          "--footer-html", "footer.html", "--footer-spacing", "5.000", "--header-html", "header.html",
                          "--header-spacing", "8.000", "/tmp/out.pdf"));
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
  EXPECT_THAT(Args(args.begin(), args.begin() + 4), ElementsAre("page", "-", "page", "-"));
  EXPECT_EQ(args.back(), "-");
}

TEST(JobArgsTest, PagesCanBeReplacedAndReset) {
  PDFGenerator job = NewPDFPreparer();
  job.AddPage(NewPage("a.html"));
  job.SetPages({NewPage("b.html"), NewPage("c.html")});
  EXPECT_THAT(job.Args(), ElementsAre("page", "b.html", "page", "c.html", "-"));
  job.ResetPages();
  EXPECT_THAT(job.Args(), ElementsAre("-"));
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
  EXPECT_THAT(top, ElementsAre("GlobalOptions", "OutlineOptions", "Cover", "TOC", "Pages"));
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
