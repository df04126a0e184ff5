#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdfconvert/pdfconvert.h"

namespace pylora::pdfconvert {
namespace {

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

  EXPECT_EQ(on.Parse(), (Args{"--grayscale"}));
  EXPECT_EQ(off.Parse(), (Args{}));
  EXPECT_EQ(text.Parse(), (Args{"--title", "Report"}));
  EXPECT_EQ(empty.Parse(), (Args{}));
  EXPECT_EQ(zero.Parse(), (Args{"--margin-left", "0"}));
  EXPECT_EQ(unset.Parse(), (Args{}));
  EXPECT_EQ(eight.Parse(), (Args{"--header-spacing", "8.000"}));
  EXPECT_EQ(five.Parse(), (Args{"--footer-spacing", "5.000"}));
  EXPECT_EQ(hidden.Parse(), (Args{}));
  EXPECT_EQ(list.Parse(), (Args{"--allow", "/a", "--allow", "/b"}));
}

TEST(OptionKindsTest, MapWritesThreeArgumentsPerPairAndNothingWhenAbsent) {
  mapOption m("custom-header");
  EXPECT_EQ(m.Parse(), (Args{}));
  m.Set("X-A", "1");
  m.Set("X-B", "2");
  m.Set("X-A", "3");  // a present key gets the new value
  Args args = m.Parse();
  ASSERT_EQ(args.size(), 6u);
  std::map<std::string, std::string> pairs;
  for (size_t i = 0; i + 2 < args.size(); i += 3) {
    EXPECT_EQ(args[i], "--custom-header");
    pairs[args[i + 1]] = args[i + 2];
  }
  EXPECT_EQ(pairs, (std::map<std::string, std::string>{{"X-A", "3"}, {"X-B", "2"}}));
  m.Unset();
  EXPECT_FALSE(m.value.has_value());
  EXPECT_EQ(m.Parse(), (Args{}));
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
  EXPECT_EQ(u.Parse(), (Args{"--dpi", "96"}));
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
  EXPECT_EQ(m.Parse(), (Args{"--post", "k", "v"}));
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
  EXPECT_EQ(std::vector<std::string>(global.begin() + 13, global.begin() + 21),
              (Args{"MarginBottom", "MarginBottomUnit", "MarginLeft", "MarginLeftUnit", "MarginRight",
                          "MarginRightUnit", "MarginTop", "MarginTopUnit"}));
  auto page = MemberNames<pageOptions>();
  EXPECT_EQ(page.front(), "Allow");
  EXPECT_EQ(page.back(), "Zoom");
  auto hf = MemberNames<headerAndFooterOptions>();
  EXPECT_EQ(hf.front(), "FooterCenter");
  EXPECT_EQ(hf.back(), "Replace");
  EXPECT_EQ(MemberNames<outlineOptions>(), (Args{"DumpDefaultTocXsl", "DumpOutline", "NoOutline", "OutlineDepth"}));
  EXPECT_EQ(MemberNames<tocOptions>(), (Args{"DisableDottedLines", "DisableTocLinks", "TocHeaderText",
                                                     "TocLevelIndentation", "TocTextSizeShrink", "XslStyleSheet"}));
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
  EXPECT_EQ(hf.Args(), (Args{"--footer-center", "[page]", "--footer-line", "--header-spacing", "8.000",
                                     "--replace", "k", "v"}));
}

TEST(OptionSetsTest, ReadingARecordMatchesMemberNamesInAnyCaseAndSkipsUnknownOnes) {
  cover c;
  ASSERT_FALSE(json::Decode(R"({"input":"c.html","ZOOM":{"Option":"zoom","IsSet":true,"Value":2},"Other":1})", &c));
  EXPECT_EQ(c.Input, "c.html");
  EXPECT_EQ(c.Args(), (Args{"--zoom", "2.000"}));
  vyx::Error err = json::Decode(R"({"Zoom":{"Option":"zoom","IsSet":"yes"}})", &c);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Zoom"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace pylora::pdfconvert
