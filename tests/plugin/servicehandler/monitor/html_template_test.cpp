// The HTML templates of the mails and the diagnosis report: fields, nested
// records, loops, conditions, functions, escaping, and the errors that stop
// parsing or rendering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "plugin/servicehandler/monitor/html_template.h"
#include "support/temp_dir.h"

namespace pylora::monitor {
namespace {

using ::testing::HasSubstr;
using Record = TemplateValue::Record;
using List = TemplateValue::List;

TEST(HtmlTemplateTest, RendersFieldsEscapedAndOneRowPerListEntry) {
  auto t = HtmlTemplate::Parse("t", "<h1>{{ Title }}</h1>{{! a note\nover lines }}<ul>{{#each Rows}}<li>{{Number}}:{{Name}} of {{Title}}</li>{{/each}}</ul>");
  ASSERT_TRUE(t.ok()) << t.error().Text();
  TemplateData data;
  data.fields["Title"] = "A&B";
  data.lists["Rows"] = {{{"Number", "1"}, {"Name", "<script>"}}, {{"Number", "2"}, {"Name", "\"q\" 'x'"}}};
  auto out = t.value().Render(data);
  EXPECT_FALSE(out.error());
  EXPECT_EQ(out.value(),
            "<h1>A&amp;B</h1><ul><li>1:&lt;script&gt; of A&amp;B</li><li>2:&#34;q&#34; &#39;x&#39; of A&amp;B</li></ul>");
}

TEST(HtmlTemplateTest, AMissingFieldStopsRenderingWhereItStands) {
  auto t = HtmlTemplate::Parse("t", "before {{Known}} {{Unknown}} after");
  ASSERT_TRUE(t.ok());
  TemplateData data;
  data.fields["Known"] = "k";
  auto out = t.value().Render(data);
  EXPECT_EQ(out.value(), "before k ");
  EXPECT_EQ(out.error().Text(), R"(template: t:1: no field "Unknown" in the data)");
}

TEST(HtmlTemplateTest, ParseErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"a\n{{ open", "template: t:2: unclosed action"},
      {"x\ny\n{{/each}}", "template: t:3: {{/each}} without {{#each}}"},
      {"{{#each A}}", "template: t:1: unclosed {{#each}}"},
      {"{{#if A}}{{#each B}}{{/if}}{{/each}}", "template: t:1: {{/if}} without {{#if}}"},
      {"{{#if A}}\n{{else}}{{else}}{{/if}}", "template: t:2: {{else}} outside {{#if}}"},
      {"{{#each A}}{{else}}{{/each}}", "template: t:1: {{else}} outside {{#if}}"},
      {"{{ a b }}", R"(template: t:1: function "a" not defined)"},
      {"{{ increase 1 2 }}", R"(template: t:1: function "increase" not defined)"},
      {"{{ A B }}", R"(template: t:1: bad action "A B")"},
      {"{{ eq (len A }}", "template: t:1: unclosed parenthesis"},
      {"{{ eq A \"x }}", "template: t:1: unterminated quoted text"},
      {"{{ a\n}}", "template: t:1: line break inside an action"},
  };
  for (const Case& c : cases) {
    auto t = HtmlTemplate::Parse("t", c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error().Text(), c.error);
  }
  EXPECT_FALSE(HtmlTemplate::ParseFile("/no/such/template.html").ok());
}

// The mail templates render byte for byte what they rendered before the
// engine grew; the expected pages were rendered by the earlier engine.
TEST(HtmlTemplateTest, ShippedMailTemplatesRenderAsBefore) {
  TemplateData alarm;
  alarm.fields = {{"AlarmInfo.ScreenId", "1"}, {"AlarmInfo.ScreenName", "<Hall> & 'x' \"y\""},
                  {"AlarmInfo.SendTime", "2024-03-05 14:07:09"}, {"AlarmInfo.Status", "Fault"}};
  alarm.lists["AlarmInfo.AlarmList"] = {{{"Number", "1"}, {"Name", "n<1>"}, {"Status", "s"}, {"Date", "d"},
                                         {"AlarmStatus", "2"}, {"Index", "i"}, {"Device", "v"}, {"Location", "l"},
                                         {"Value", "x\ny"}, {"NormalRange", "r"}},
                                        {{"Number", "2"}, {"Name", "m"}, {"Status", "t"}, {"Date", "e"},
                                         {"AlarmStatus", "1"}, {"Index", "j"}, {"Device", "w"}, {"Location", "k"},
                                         {"Value", "z"}, {"NormalRange", "q"}}};
  TemplateData verify;
  verify.fields = {{"ScreenName", "<Hall>"}, {"DateTime", "2024-03-05 14:07:09"}};
  for (const char* lang : {"en", "cn"}) {
    for (auto [mail, data] : {std::pair{"alarm", &alarm}, std::pair{"verify", &verify}}) {
      std::string path = std::string(PYLORA_SOURCE_DIR "/config/common/email_") + mail + "_template_" + lang + ".html";
      auto t = HtmlTemplate::ParseFile(path);
      ASSERT_TRUE(t.ok()) << path << ": " << t.error().Text();
      auto out = t.value().Render(*data);
      EXPECT_FALSE(out.error()) << path << ": " << out.error().Text();
      std::string golden = std::string(PYLORA_SOURCE_DIR "/tests/plugin/servicehandler/monitor/golden/email_") + mail +
                           "_" + lang + ".html";
      EXPECT_EQ(out.value(), testsupport::ReadText(golden)) << path;
    }
  }
}

// A report-like record: nested records, lists of records and of texts, an
// absent part, numbers and flags.
TemplateValue Report() {
  Record section{{"Subtitle", "LED <Errors>"},
                 {"State", ""},
                 {"Headers", List{Record{{"Label", "Where"}}, Record{{"Label", "Dead"}}}},
                 {"List", List{Record{{"ModuleCount", "2"},
                                      {"ModulePosition", TemplateValue::Texts({"A_P1", "B&P2"})},
                                      {"DeadPointCount", TemplateValue::Texts({"3", "4"})}}}}};
  return Record{{"LangType", "EN"},
                {"FirstType", 1},
                {"Flag", true},
                {"Contents", Record{{"Item", List{1, 4}},
                                    {"Status", ""},
                                    {"List", Record{{"LedDetectInfo", section}, {"MonitorInfo", TemplateValue()}}}}}};
}

TemplateFuncs Funcs() {
  TemplateFuncs funcs;
  funcs["increase"] = [](const std::vector<TemplateValue>& args) -> vyx::Result<TemplateValue> {
    int64_t sum = 0;
    for (const TemplateValue& a : args) sum += a.number;
    return TemplateValue(sum);
  };
  funcs["genSlice"] = [](const std::vector<TemplateValue>& args) -> vyx::Result<TemplateValue> {
    List out;
    for (int64_t i = 0; i < args[0].number; ++i) out.emplace_back(i);
    return TemplateValue(std::move(out));
  };
  return funcs;
}

TEST(HtmlTemplateTest, NestedFieldsLoopsConditionsAndFunctions) {
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"{{Contents.List.LedDetectInfo.Subtitle}}", "LED &lt;Errors&gt;"},
      {"{{FirstType}} {{Flag}} [{{Contents.Status}}] [{{Contents.List.MonitorInfo}}]", "1 true [] []"},
      {"{{#each Contents.Item}}{{@index}}:{{this}} {{/each}}", "0:1 1:4 "},
      {"{{#each Contents.List.LedDetectInfo.Headers}}<th>{{Label}}</th>{{/each}}", "<th>Where</th><th>Dead</th>"},
      // Inside a loop a name is looked up in the row, then outwards.
      {"{{#each Contents.List.LedDetectInfo.List}}{{#each ModulePosition}}{{this}}={{index DeadPointCount @index}}"
       "/{{ModuleCount}}/{{LangType}} {{/each}}{{/each}}",
       "A_P1=3/2/EN B&amp;P2=4/2/EN "},
      {"{{#each Contents.List.LedDetectInfo.List}}{{#each genSlice (len ModulePosition)}}"
       "{{increase this 1}}.{{index ModulePosition this}} {{/each}}{{/each}}",
       "1.A_P1 2.B&amp;P2 "},
      {"{{#if Contents.List.MonitorInfo}}shown{{else}}absent{{/if}}", "absent"},
      {"{{#if Contents.List.LedDetectInfo}}{{#if Contents.List.LedDetectInfo.State}}normal{{else}}table{{/if}}{{/if}}",
       "table"},
      {"{{#each Contents.Item}}{{#if eq this 4}}four{{else}}other{{/if}},{{/each}}", "other,four,"},
      {"{{#if eq LangType \"CN\"}}zh{{else}}en{{/if}}", "en"},
      {"{{increase}} {{increase 1 2 3}} {{len Contents.Item}} {{#each genSlice 0}}x{{/each}}{{#each genSlice -2}}x{{/each}}",
       "0 6 2 "},
      {"{{#each Contents.List.MonitorInfo}}x{{/each}}", ""},
  };
  for (const Case& c : cases) {
    auto t = HtmlTemplate::Parse("t", c.text, Funcs());
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().Text();
    auto out = t.value().Render(Report());
    EXPECT_FALSE(out.error()) << c.text << ": " << out.error().Text();
    EXPECT_EQ(out.value(), c.out) << c.text;
  }
}

TEST(HtmlTemplateTest, RenderingStopsAtAValueItCannotUse) {
  struct Case {
    const char* text;
    const char* out;    // rendered before the failure
    const char* error;  // the failure's text
  } cases[] = {
      {"a{{Contents.List.MonitorInfo.Subtitle}}", "a",
       R"(template: t:1: "Contents.List.MonitorInfo" holds nothing in "Contents.List.MonitorInfo.Subtitle")"},
      {"{{#each Contents.List.LedDetectInfo.List}}{{index DeadPointCount 2}}{{/each}}", "",
       "template: t:1: index: index out of range: 2"},
      {"\n{{#if eq FirstType \"1\"}}x{{/if}}", "\n", "template: t:2: eq: an integer compared with a text"},
      {"{{Contents.Item}}", "", R"(template: t:1: "Contents.Item" is a list, not a value to print)"},
      {"{{#each FirstType}}x{{/each}}", "", R"(template: t:1: "FirstType" is an integer, not a list)"},
      {"{{#each Missing}}x{{/each}}", "", R"(template: t:1: no list "Missing" in the data)"},
      {"{{@index}}", "", "template: t:1: @index outside a loop"},
  };
  for (const Case& c : cases) {
    auto t = HtmlTemplate::Parse("t", c.text, Funcs());
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().Text();
    auto out = t.value().Render(Report());
    EXPECT_EQ(out.value(), c.out) << c.text;
    EXPECT_EQ(out.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace pylora::monitor
