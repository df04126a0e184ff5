// The typed body reader on request contexts built by hand: the decoder that
// the Content-Type chooses, and form fields and XML elements given the JSON
// form that their fields take.
#include "plugin/protocolhandler/http/handler/body_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "plugin/protocolhandler/http/web/router.h"

namespace pylora::httphandler {
namespace {

struct Inner {
  int32_t x = 0;
  std::string label;
  bool operator==(const Inner&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("x", &Inner::x), json::Field("label", &Inner::label)); }
};

struct Sample {
  std::string name;
  int16_t count = 0;
  bool on = false;
  std::string code;  // a text that may look like a number
  std::vector<std::string> tags;
  std::vector<uint64_t> ids;
  Inner inner;
  std::vector<Inner> items;
  bool operator==(const Sample&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("name", &Sample::name), json::Field("count", &Sample::count),
                        json::Field("on", &Sample::on), json::Field("code", &Sample::code),
                        json::Field("tags", &Sample::tags), json::Field("ids", &Sample::ids),
                        json::Field("inner", &Sample::inner), json::Field("items", &Sample::items));
  }
};

class Request {
 public:
  Request(std::string contentType, std::string body) {
    web::detail::CtxAccess::SetRequest(ctx_, "POST", "/x", 11);
    if (!contentType.empty()) web::detail::CtxAccess::RequestHeaders(ctx_).Add("Content-Type", contentType);
    web::detail::CtxAccess::Body(ctx_) = std::move(body);
    web::detail::CtxAccess::SetBodyLimit(ctx_, 1 << 20);
  }
  web::Ctx& ctx() { return ctx_; }

 private:
  web::Ctx ctx_;
};

vyx::Result<Sample> Parse(const std::string& contentType, const std::string& body) {
  Request r(contentType, body);
  Sample s;
  if (vyx::Error e = BodyParser(r.ctx(), &s)) return e;
  return s;
}

TEST(BodyParserTest, ContentTypeChoosesTheDecoder) {
  struct Case {
    const char* contentType;
    BodyKind kind;
  } cases[] = {
      {"application/json", BodyKind::kJson},
      {"Application/JSON; charset=utf-8", BodyKind::kJson},
      {"application/vnd.api+json", BodyKind::kJson},
      {"application/x-www-form-urlencoded", BodyKind::kForm},
      {"multipart/form-data; boundary=b", BodyKind::kForm},
      {"text/xml; charset=utf-8", BodyKind::kXml},
      {"application/xml", BodyKind::kXml},
      {"application/vnd.acme+xml", BodyKind::kXml},
      {"text/plain", BodyKind::kOther},
      {"application/vnd.acme", BodyKind::kOther},
      {"", BodyKind::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(BodyKindOf(c.contentType), c.kind) << c.contentType;
}

TEST(BodyParserTest, OtherContentTypesFailWithTheReasonPhraseOf422) {
  for (const char* type : {"text/plain", ""}) {
    auto r = Parse(type, R"({"name":"a"})");
    ASSERT_FALSE(r.ok()) << type;
    EXPECT_EQ(r.error().Text(), "Unprocessable Entity");
  }
}

TEST(BodyParserTest, JsonKeysMatchWithoutRegardToCase) {
  auto r = Parse("application/json", R"({"NAME":"a","Count":3,"unknown":1,"items":[{"x":1}]})");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->name, "a");
  EXPECT_EQ(r->count, 3);
  EXPECT_EQ(r->items, (std::vector<Inner>{{1, ""}}));
}

TEST(BodyParserTest, FormFieldsTakeTheKindOfTheirField) {
  auto r = Parse("application/x-www-form-urlencoded",
                 "name=12&count=-7&on=true&code=007&tags=a&tags=b%20c&ids=5&Unknown=1");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->name, "12");
  EXPECT_EQ(r->count, -7);
  EXPECT_TRUE(r->on);
  EXPECT_EQ(r->code, "007");
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(r->ids, (std::vector<uint64_t>{5}));  // one value still fills a list
}

TEST(BodyParserTest, MultipartFieldsAreReadLikeForms) {
  std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"count\"\r\n\r\n9\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"tags\"\r\n\r\nx\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.txt\"\r\n\r\ndata\r\n--b--\r\n";
  auto r = Parse("multipart/form-data; boundary=b", body);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->count, 9);
  EXPECT_EQ(r->tags, std::vector<std::string>{"x"});
}

TEST(BodyParserTest, XmlElementsFillNestedRecordsAndLists) {
  auto r = Parse("application/xml", R"(<?xml version="1.0"?>
<Sample xmlns:p="urn:p">
  <name>n</name><count>12</count><on>false</on><code>42</code>
  <p:tags>t1</p:tags>
  <inner><x>-3</x><label>9</label></inner>
  <items><x>1</x><label>one</label></items>
  <items><x>2</x></items>
  <ids>7</ids><ids>8</ids>
  <other><deep>1</deep></other>
</Sample>)");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->count, 12);
  EXPECT_EQ(r->code, "42");
  EXPECT_EQ(r->tags, std::vector<std::string>{"t1"});
  EXPECT_EQ(r->inner, (Inner{-3, "9"}));
  EXPECT_EQ(r->items, (std::vector<Inner>{{1, "one"}, {2, ""}}));
  EXPECT_EQ(r->ids, (std::vector<uint64_t>{7, 8}));
}

TEST(BodyParserTest, ASingleXmlElementOfAListFieldIsAListOfOne) {
  auto r = Parse("text/xml", "<r><items><x>4</x></items></r>");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->items, (std::vector<Inner>{{4, ""}}));
}

TEST(BodyParserTest, ValuesOfTheWrongKindFailAndLeaveTheRecordAsItWas) {
  struct Case {
    const char* contentType;
    const char* body;
  } cases[] = {
      {"application/json", R"({"count":"x"})"},
      {"application/json", "{"},
      {"application/json", ""},
      {"application/x-www-form-urlencoded", "name=a&count=abc"},
      {"application/x-www-form-urlencoded", "count=70000"},
      {"application/xml", "<r><count>1.5</count></r>"},
      {"application/xml", "<r><inner><x>a</x></inner></r>"},
      {"application/xml", "<r><name>a</r>"},
      {"application/xml", ""},
  };
  for (const auto& c : cases) {
    Request r(c.contentType, c.body);
    Sample s;
    s.name = "kept";
    EXPECT_TRUE(BodyParser(r.ctx(), &s)) << c.contentType << " " << c.body;
    EXPECT_EQ(s.name, "kept") << c.body;
  }
}

TEST(BodyParserTest, DeeplyNestedXmlIsRefused) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "<a>";
  for (int i = 0; i < 200; ++i) body += "</a>";
  auto r = Parse("application/xml", body);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "xml: elements nested too deep");
}

TEST(BodyParserTest, BodiesWithTooManyValuesAreRefused) {
  std::string xml = "<r>";
  std::string form;
  for (size_t i = 0; i <= body_detail::kMaxValues; ++i) {
    const std::string key = std::to_string(i);
    xml.append("<k").append(key).append("/>");
    form.append("k").append(key).append("=1&");
  }
  xml += "</r>";
  for (auto [type, body] : {std::pair{"application/xml", xml}, std::pair{"application/x-www-form-urlencoded", form}}) {
    auto r = Parse(type, body);
    ASSERT_FALSE(r.ok()) << type;
    EXPECT_EQ(r.error().Text(), "too many values in the body");
  }
}

TEST(BodyParserTest, AnUndecodableBodyIsTheWebServersError) {
  Request r("application/json", "not gzip");
  web::detail::CtxAccess::RequestHeaders(r.ctx()).Add("Content-Encoding", "gzip");
  Sample s;
  vyx::Error e = BodyParser(r.ctx(), &s);
  EXPECT_TRUE(e.Is(web::ErrBodyCorrupt)) << e.Text();
}

}  // namespace
}  // namespace pylora::httphandler
