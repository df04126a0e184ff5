#include "common/json/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/json/toml.h"
#include "common/util/copy.h"

namespace pylora::json {
namespace {

enum class Mode : uint8_t { kOff = 0, kOn = 2 };

struct Item {
  int32_t id = 0;
  std::string name;
  bool operator==(const Item&) const = default;
  static constexpr auto JsonFields() { return Fields(Field("id", &Item::id), Field("name", &Item::name)); }
};

struct Header {
  std::string sn;
  std::string name;  // hidden by the enclosing record's own "name"
  bool operator==(const Header&) const = default;
  static constexpr auto JsonFields() { return Fields(Field("sn", &Header::sn), Field("name", &Header::name)); }
};

// One field of every kind the layer supports.
struct Sample {
  bool flag = false;
  uint8_t u8 = 0;
  int8_t i8 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;
  Mode mode = Mode::kOff;
  std::vector<int32_t> list;
  std::optional<std::vector<std::string>> maybeList;
  std::optional<int32_t> maybeInt;
  std::vector<Item> items;
  std::map<std::string, int32_t> byName;
  std::map<uint16_t, std::string> byId;
  Item item;
  Header header;
  std::string name;
  std::vector<uint8_t> bytes;
  Base64Bytes blob;
  RawMessage raw;
  nlohmann::json any;
  bool operator==(const Sample&) const = default;

  static constexpr auto JsonFields() {
    return Fields(Field("flag", &Sample::flag), Field("u8", &Sample::u8), Field("i8", &Sample::i8),
                  Field("u16", &Sample::u16), Field("i32", &Sample::i32), Field("u32", &Sample::u32),
                  Field("i64", &Sample::i64), Field("u64", &Sample::u64), Field("f32", &Sample::f32),
                  Field("f64", &Sample::f64), Field("text", &Sample::text), Field("mode", &Sample::mode),
                  Field("list", &Sample::list), Field("maybeList", &Sample::maybeList),
                  Field("maybeInt", &Sample::maybeInt), Field("items", &Sample::items), Field("byName", &Sample::byName),
                  Field("byId", &Sample::byId), Field("item", &Sample::item), Embed(&Sample::header),
                  Field("name", &Sample::name), Field("bytes", &Sample::bytes), Field("blob", &Sample::blob),
                  Field("raw", &Sample::raw), Field("any", &Sample::any));
  }
};

// A type we cannot edit, given its list from outside.
struct Foreign {
  int32_t left = 0;
  int32_t right = 0;
};

}  // namespace

template <>
struct FieldList<Foreign> {
  static constexpr auto Get() { return Fields(Field("left", &Foreign::left), Field("right", &Foreign::right)); }
};

namespace {

struct Base {
  std::string kind;
};
}  // namespace

template <>
struct FieldList<Base> {
  static constexpr auto Get() { return Fields(Field("kind", &Base::kind)); }
};

namespace {

struct Derived2 : Base {
  int32_t level = 0;
  static constexpr auto JsonFields() { return Fields(EmbedBase<Base>(), Field("level", &Derived2::level)); }
};

struct CaseRecord {
  int32_t id = 0;
  int32_t ID = 0;  // NOLINT: two fields that differ only by case
  static constexpr auto JsonFields() { return Fields(Field("id", &CaseRecord::id), Field("ID", &CaseRecord::ID)); }
};

// One record per level: the readers and writers of records recurse.
struct Link {
  int32_t id = 0;
  Box<Link> next;
  bool operator==(const Link&) const = default;
  static constexpr auto JsonFields() { return Fields(Field("next", &Link::next), Field("id", &Link::id)); }
};

struct RawHolder {
  RawMessage raw;
  static constexpr auto JsonFields() { return Fields(Field("raw", &RawHolder::raw)); }
};

struct Keyed {
  std::map<int32_t, int32_t> m;
  std::map<uint32_t, int32_t> u;
  static constexpr auto JsonFields() { return Fields(Field("m", &Keyed::m), Field("u", &Keyed::u)); }
};

// depth - 1 wrapping objects around {"id":7}: depth levels in all.
std::string Chain(size_t depth) {
  std::string text;
  for (size_t i = 1; i < depth; ++i) text += R"({"next":)";
  text += R"({"id":7})";
  text.append(depth - 1, '}');
  return text;
}

// Runs fn on a thread with a stack of the given size, as a worker may have.
void RunOnStack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  pthread_join(thread, nullptr);
}

struct EncodeCase {
  const char* name;
  std::function<std::string()> encode;
  std::string expected;
};

TEST(JsonEncodeTest, WritesEachKindAsPeersExpect) {
  const EncodeCase cases[] = {
      {"html characters escaped", [] { return Encode(std::string("<a & b>")); }, R"("\u003ca \u0026 b\u003e")"},
      {"short escapes and control characters",
       [] { return Encode(std::string("q\"b\\n\nr\rt\t\x01\x1f\x7f")); }, R"("q\"b\\n\nr\rt\t\u0001\u001f)" "\x7f\""},
      {"line separators escaped, other UTF-8 kept",
       [] { return Encode(std::string("\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\xE4\xB8\xAD")); },
       "\"\\u2028\\u2029\xC3\xA9\xE4\xB8\xAD\""},
      {"broken UTF-8 replaced", [] { return Encode(std::string("a\xFF" "b\xC3")); }, R"("a\ufffdb\ufffd")"},
      {"float32 shortest", [] { return Encode(59.94f); }, "59.94"},
      {"float32 large keeps shortest digits", [] { return Encode(123456789.0f); }, "123456790"},
      {"float32 tiny uses exponent", [] { return Encode(1.5e-7f); }, "1.5e-7"},
      {"float64 shortest", [] { return Encode(0.1); }, "0.1"},
      {"float64 whole", [] { return Encode(3.0); }, "3"},
      {"float64 negative zero", [] { return Encode(-0.0); }, "-0"},
      {"float64 at lower bound stays fixed", [] { return Encode(0.000001); }, "0.000001"},
      {"float64 below lower bound", [] { return Encode(1e-7); }, "1e-7"},
      {"float64 below 1e-100", [] { return Encode(1.25e-105); }, "1.25e-105"},
      {"float64 under 1e21 fixed", [] { return Encode(1e20); }, "100000000000000000000"},
      {"float64 from 1e21 exponent", [] { return Encode(1e21); }, "1e+21"},
      {"int64 min", [] { return Encode(std::numeric_limits<int64_t>::min()); }, "-9223372036854775808"},
      {"uint64 max", [] { return Encode(std::numeric_limits<uint64_t>::max()); }, "18446744073709551615"},
      {"absent list is null", [] { return Encode(std::optional<std::vector<int>>()); }, "null"},
      {"present empty list", [] { return Encode(std::optional<std::vector<int>>(std::vector<int>{})); }, "[]"},
      {"plain empty list", [] { return Encode(std::vector<std::string>{}); }, "[]"},
      {"integer keys in text order", [] { return Encode(std::map<int, int>{{9, 1}, {10, 2}, {100, 3}}); },
       R"({"10":2,"100":3,"9":1})"},
      {"hash map keys sorted",
       [] { return Encode(std::unordered_map<std::string, int>{{"b", 1}, {"a", 2}, {"c", 3}}); },
       R"({"a":2,"b":1,"c":3})"},
      {"byte list as numbers", [] { return Encode(std::vector<uint8_t>{1, 2, 255}); }, "[1,2,255]"},
      {"base64 bytes as text", [] { return Encode(Base64Bytes{{1, 2, 3, 4}}); }, R"("AQIDBA==")"},
      {"raw text compacted, order and numbers kept",
       [] { return Encode(RawMessage{" { \"b\" : 1.50 , \"a\" : [ \"<\" ] } "}); }, R"({"b":1.50,"a":["\u003c"]})"},
      {"empty raw is null", [] { return Encode(RawMessage{}); }, "null"},
      {"any value sorted and escaped",
       [] { return Encode(nlohmann::json::parse(R"({"b":[1.5,-2,18446744073709551615],"a":"<"})")); },
       R"({"a":"\u003c","b":[1.5,-2,18446744073709551615]})"},
      {"ordered any value sorted too", [] { return Encode(nlohmann::ordered_json::parse(R"({"z":1,"a":2})")); },
       R"({"a":2,"z":1})"},
      {"external field list", [] { return Encode(Foreign{1, 2}); }, R"({"left":1,"right":2})"},
      {"base class fields inline", [] {
         Derived2 d;
         d.kind = "k";
         d.level = 3;
         return Encode(d);
       },
       R"({"kind":"k","level":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.expected) << c.name;
}

TEST(JsonEncodeTest, RecordWritesEveryFieldInDeclarationOrder) {
  Sample s{};
  s.flag = true;
  s.mode = Mode::kOn;
  s.maybeList.emplace();  // present and empty
  s.items = {{1, "a"}};
  s.byName = {{"z", 1}, {"a", 2}};
  s.byId = {{10, "x"}, {2, "y"}};
  s.header = {"SN1", "hidden"};
  s.name = "outer";
  s.blob.bytes = {0xFF};
  s.raw.text = "[1, 2]";
  s.any = {{"k", nullptr}};
  EXPECT_EQ(Encode(s),
            R"({"flag":true,"u8":0,"i8":0,"u16":0,"i32":0,"u32":0,"i64":0,"u64":0,"f32":0,"f64":0,"text":"",)"
            R"("mode":2,"list":[],"maybeList":[],"maybeInt":null,"items":[{"id":1,"name":"a"}],)"
            R"("byName":{"a":2,"z":1},"byId":{"10":"x","2":"y"},"item":{"id":0,"name":""},"sn":"SN1",)"
            R"("name":"outer","bytes":[],"blob":"/w==","raw":[1,2],"any":{"k":null}})");
}

TEST(JsonEncodeTest, UnsupportedValuesFailTryEncodeAndWriteNull) {
  struct Case {
    double value;
    const char* text;
  };
  for (const auto& c : {Case{std::nan(""), "NaN"}, Case{HUGE_VAL, "+Inf"}, Case{-HUGE_VAL, "-Inf"}}) {
    auto r = TryEncode(std::vector<double>{1, c.value});
    EXPECT_EQ(r.error().Text(), std::string("json: unsupported value: ") + c.text);
    EXPECT_EQ(Encode(std::vector<double>{1, c.value}), "[1,null]");
  }
  EXPECT_FALSE(TryEncode(RawMessage{"{bad"}).ok());
  EXPECT_EQ(TryEncode(Item{1, "a"}).value(), R"({"id":1,"name":"a"})");
}

TEST(JsonDecodeTest, ReadsEveryKindAndRoundTrips) {
  Sample s;
  s.flag = true;
  s.u8 = 255;
  s.i8 = -128;
  s.u16 = 65535;
  s.i32 = -5;
  s.u32 = 4294967295u;
  s.i64 = std::numeric_limits<int64_t>::min();
  s.u64 = std::numeric_limits<uint64_t>::max();
  s.f32 = 59.94f;
  s.f64 = 1e-7;
  s.text = "<\xE2\x80\xA8\xC3\xA9\n>";
  s.mode = Mode::kOn;
  s.list = {3, 1, 2};
  s.maybeList.emplace();  // present and empty
  s.maybeInt = 0;
  s.items = {{1, "a"}, {2, "b"}};
  s.byName = {{"a", 1}};
  s.byId = {{7, "seven"}};
  s.item = {9, "nine"};
  s.header.sn = "SN";
  s.name = "outer";
  s.bytes = {0, 128, 255};
  s.blob.bytes = {1, 2, 3};
  s.raw.text = R"({"b":1.50,"a":2})";
  s.any = nlohmann::json::parse(R"({"a":[1,"x",null,true]})");

  Sample back;
  ASSERT_FALSE(Decode(Encode(s), &back));
  EXPECT_EQ(back, s);
}

TEST(JsonDecodeTest, KeyMatchIsExactFirstThenCaseInsensitive) {
  CaseRecord r;
  ASSERT_FALSE(Decode(R"({"ID":1,"id":2,"Id":3})", &r));
  EXPECT_EQ(r.ID, 1);
  EXPECT_EQ(r.id, 3);  // "Id" folds onto the first declared field

  Item item;
  ASSERT_FALSE(Decode(R"({"ID":5,"NAME":"x"})", &item));
  EXPECT_EQ(item, (Item{5, "x"}));
}

TEST(JsonDecodeTest, UnknownMissingAndNullMembersLeaveFieldsAlone) {
  Sample s;
  s.text = "keep";
  s.i32 = 7;
  s.maybeInt = 3;
  s.list = {1};
  s.maybeList = std::vector<std::string>{"x"};
  s.any = 5;
  const char* input = R"({"unknown":{"deep":[1,{"x":[true,null,"s"]}]},"text":null,"maybeInt":null,"list":null,)"
                      R"("maybeList":null,"any":null,"u8":1})";
  ASSERT_FALSE(Decode(input, &s));
  EXPECT_EQ(s.text, "keep");
  EXPECT_EQ(s.i32, 7);
  EXPECT_EQ(s.maybeInt, 3);
  EXPECT_EQ(s.list, std::vector<int32_t>{1});
  EXPECT_EQ(s.maybeList, std::vector<std::string>{"x"});
  EXPECT_EQ(s.any, 5);
  EXPECT_EQ(s.u8, 1);
}

TEST(JsonDecodeTest, ListsAreReplacedAndMapsMerged) {
  Sample s;
  s.list = {9, 9, 9};
  s.byName = {{"old", 1}};
  ASSERT_FALSE(Decode(R"({"list":[1],"byName":{"new":2,"nil":null}})", &s));
  EXPECT_EQ(s.list, std::vector<int32_t>{1});
  EXPECT_EQ(s.byName, (std::map<std::string, int32_t>{{"old", 1}, {"new", 2}, {"nil", 0}}));
}

TEST(JsonDecodeTest, EmbeddedFieldsReadFromEnclosingObject) {
  Sample s;
  ASSERT_FALSE(Decode(R"({"sn":"A1","name":"outer"})", &s));
  EXPECT_EQ(s.header.sn, "A1");
  EXPECT_EQ(s.name, "outer");
  EXPECT_EQ(s.header.name, "");

  Derived2 d;
  ASSERT_FALSE(Decode(R"({"KIND":"k","level":2})", &d));
  EXPECT_EQ(d.kind, "k");
  EXPECT_EQ(d.level, 2);
}

TEST(JsonDecodeTest, ByteListsReadFromArrayOrBase64) {
  struct Case {
    const char* input;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {R"({"bytes":[1,2,255]})", {1, 2, 255}},
      {R"({"bytes":"AQL/"})", {1, 2, 255}},
      {R"({"bytes":"AQI="})", {1, 2}},
      {R"({"bytes":"AQ==\r\n"})", {1}},
      {R"({"bytes":""})", {}},
      {R"({"blob":"AQID"})", {}},
  };
  for (const auto& c : cases) {
    Sample s;
    ASSERT_FALSE(Decode(c.input, &s)) << c.input;
    EXPECT_EQ(s.bytes, c.expected) << c.input;
  }
  Sample s;
  ASSERT_FALSE(Decode(R"({"blob":[4,5]})", &s));
  EXPECT_EQ(s.blob.bytes, (std::vector<uint8_t>{4, 5}));
}

TEST(JsonDecodeTest, RawAndAnyValuesKeepWhatWasSent) {
  Sample s;
  ASSERT_FALSE(Decode(R"({"raw": {"b" : 1.50, "a":1e2} ,"any":{"n":12345678901234567890,"f":2.5}})", &s));
  EXPECT_EQ(s.raw.text, R"({"b" : 1.50, "a":1e2})");
  EXPECT_EQ(s.any["n"].get<uint64_t>(), 12345678901234567890u);
  EXPECT_EQ(s.any["f"].get<double>(), 2.5);
  ASSERT_FALSE(Decode(R"({"raw":null})", &s));
  EXPECT_EQ(s.raw.text, "null");
}

TEST(JsonDecodeTest, AnyValueReadsAsTheDocumentParserDoes) {
  const char* const inputs[] = {
      R"({"u":12345678901234567890,"i":-5,"z":-0,"f":2.5,"e":1e2,"tiny":1e-400,"s":"\u00e9<\ud83d\ude00"})",
      R"({"big":123456789012345678901234,"low":-9223372036854775809,"min":-9223372036854775808})",
      R"({"b":[true,false,null,{},[]],"a":{"y":1,"x":2},"dup":1,"dup":{"k":2}})",
      R"([])", R"("x")", "0", "-0.0", "null",
  };
  for (const char* text : inputs) {
    nlohmann::json doc = "before";
    nlohmann::ordered_json ordered;
    ASSERT_FALSE(Decode(text, &doc)) << text;
    ASSERT_FALSE(Decode(text, &ordered)) << text;
    auto expected = nlohmann::json::parse(text);
    auto expectedOrdered = nlohmann::ordered_json::parse(text);
    if (expected.is_null()) expected = "before";  // null leaves the target alone
    // dump() tells integers, unsigned integers and floats apart.
    EXPECT_EQ(doc.dump(), expected.dump()) << text;
    EXPECT_EQ(ordered.dump(), expectedOrdered.dump()) << text;
  }
  // Where the document parser throws, ours repairs the text or fails.
  nlohmann::json doc;
  ASSERT_FALSE(Decode("[\"a\xFF\"]", &doc));
  EXPECT_EQ(doc, nlohmann::json::parse(R"(["a\ufffd"])"));
  EXPECT_EQ(Decode("[1,-1e999]", &doc).Text(), "json: cannot unmarshal number -1e999 into value of type float64");
  EXPECT_EQ(doc, nlohmann::json::parse(R"(["a\ufffd"])")) << "a failed decode changed the target";
}

TEST(JsonRawTest, StringsStayAsReceivedExceptHtmlAndLineSeparators) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"escapes kept as written", R"({"raw":"\u00e9\/<"})", R"({"raw":"\u00e9\/\u003c"})"},
      {"html characters escaped", R"({"raw":{"a<b":"x>y&z"}})", R"({"raw":{"a\u003cb":"x\u003ey\u0026z"}})"},
      {"escaped quotes and backslashes do not end a string", R"({"raw":["\"<\\", "\\\"&"]})",
       R"({"raw":["\"\u003c\\","\\\"\u0026"]})"},
      {"line separators escaped, their escapes kept", "{\"raw\":\"\xE2\x80\xA8|\xE2\x80\xA9|\\u2028|\xE2\x80\xAA\"}",
       "{\"raw\":\"\\u2028|\\u2029|\\u2028|\xE2\x80\xAA\"}"},
      {"other bytes copied, broken UTF-8 included", "{\"raw\":\"\xC3\xA9\xE4\xB8\xAD\xFF\"}",
       "{\"raw\":\"\xC3\xA9\xE4\xB8\xAD\xFF\"}"},
      {"whitespace dropped outside strings only", "{\"raw\": {\n \"a b\" :\t[ 1.50 , 1e2 , \" < \" ] } }",
       R"({"raw":{"a b":[1.50,1e2," \u003c "]}})"},
      {"member order and repeated keys kept", R"({"raw":{"b":1,"a":2,"b":3}})", R"({"raw":{"b":1,"a":2,"b":3}})"},
  };
  for (const auto& c : cases) {
    RawHolder holder;
    ASSERT_FALSE(Decode(c.input, &holder)) << c.name;
    EXPECT_EQ(Encode(holder), c.expected) << c.name;
  }
}

TEST(JsonDecodeTest, IntegerMapKeysReadAsThePeersParseThem) {
  struct Case {
    const char* key;
    std::optional<int32_t> asSigned;  // empty: refused
    std::optional<uint32_t> asUnsigned;
  };
  const Case cases[] = {
      {"1", 1, 1u},
      {"+1", 1, std::nullopt},
      {"-1", -1, std::nullopt},
      {"+0", 0, std::nullopt},
      {"007", 7, 7u},
      {"+2147483647", 2147483647, std::nullopt},
      {"+2147483648", std::nullopt, std::nullopt},
      {"4294967295", std::nullopt, 4294967295u},
      {"+-1", std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Keyed keyed;
    vyx::Error err = Decode(std::string(R"({"m":{")") + c.key + R"(":2}})", &keyed);
    EXPECT_EQ(!err, c.asSigned.has_value()) << c.key << ": " << err.Text();
    if (c.asSigned) {
      EXPECT_EQ(keyed.m, (std::map<int32_t, int32_t>{{*c.asSigned, 2}})) << c.key;
    }
    err = Decode(std::string(R"({"u":{")") + c.key + R"(":2}})", &keyed);
    EXPECT_EQ(!err, c.asUnsigned.has_value()) << c.key << ": " << err.Text();
    if (c.asUnsigned) {
      EXPECT_EQ(keyed.u, (std::map<uint32_t, int32_t>{{*c.asUnsigned, 2}})) << c.key;
    }
  }
  Keyed keyed;
  ASSERT_FALSE(Decode(R"({"m":{"+1":2}})", &keyed));
  EXPECT_EQ(Encode(keyed), R"({"m":{"1":2},"u":{}})");
  EXPECT_EQ(Decode(R"({"u":{"+1":2}})", &keyed).Text(), "json: cannot unmarshal number +1 into field u of type uint32");
}

TEST(JsonDecodeTest, StringsUnescapeAndRepairBrokenText) {
  struct Case {
    const char* input;
    std::string expected;
  };
  const Case cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u003c\u00e9\u4e2d")", "<\xC3\xA9\xE4\xB8\xAD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ude00")", "\xEF\xBF\xBD"},
      {"\"a\xFF\"", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string s;
    ASSERT_FALSE(Decode(c.input, &s)) << c.input;
    EXPECT_EQ(s, c.expected) << c.input;
  }
}

TEST(JsonDecodeTest, WrongKindOrRangeFailsWithFieldAndType) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {R"({"u8":300})", "json: cannot unmarshal number 300 into field u8 of type uint8"},
      {R"({"u32":-1})", "json: cannot unmarshal number -1 into field u32 of type uint32"},
      {R"({"i8":-129})", "json: cannot unmarshal number -129 into field i8 of type int8"},
      {R"({"i32":1.5})", "json: cannot unmarshal number 1.5 into field i32 of type int32"},
      {R"({"i64":1e2})", "json: cannot unmarshal number 1e2 into field i64 of type int64"},
      {R"({"u64":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into field u64 of type uint64"},
      {R"({"f32":1e39})", "json: cannot unmarshal number 1e39 into field f32 of type float32"},
      {R"({"i32":"1"})", "json: cannot unmarshal string into field i32 of type int32"},
      {R"({"text":5})", "json: cannot unmarshal number into field text of type string"},
      {R"({"flag":1})", "json: cannot unmarshal number into field flag of type bool"},
      {R"({"list":{}})", "json: cannot unmarshal object into field list of type []int32"},
      {R"({"maybeList":[1]})", "json: cannot unmarshal number into field maybeList[0] of type string"},
      {R"({"items":[{"id":1},{"id":"x"}]})", "json: cannot unmarshal string into field items[1].id of type int32"},
      {R"({"byId":{"x":"a"}})", "json: cannot unmarshal number x into field byId of type uint16"},
      {R"({"byId":{"70000":"a"}})", "json: cannot unmarshal number 70000 into field byId of type uint16"},
      {R"({"byName":{"k":true}})", "json: cannot unmarshal bool into field byName.k of type int32"},
      {R"({"mode":256})", "json: cannot unmarshal number 256 into field mode of type uint8"},
      {R"({"bytes":"AQ="})", "json: illegal base64 data at input byte 3 in field bytes"},
      {R"({"any":1e400})", "json: cannot unmarshal number 1e400 into field any of type float64"},
      {R"({"any":{"a":[1,-1e999]}})", "json: cannot unmarshal number -1e999 into field any of type float64"},
      {R"({"item":[]})", "json: cannot unmarshal array into field item of type pylora::json::(anonymous namespace)::Item"},
      {R"("x")", "json: cannot unmarshal string into value of type pylora::json::(anonymous namespace)::Sample"},
  };
  for (const auto& c : cases) {
    Sample s;
    s.text = "before";
    vyx::Error err = Decode(c.input, &s);
    EXPECT_EQ(err.Text(), c.error) << c.input;
    EXPECT_EQ(s.text, "before") << "a failed decode changed the target: " << c.input;
  }
}

TEST(JsonDecodeTest, SyntaxErrorsOutrankTypeErrors) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {R"({"u8":1)", "unexpected end of JSON input"},
      {R"({"u8":1}x)", "invalid character 'x' after top-level value"},
      {R"({"u8":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"u8" 1})", "invalid character '1' after object key"},
      {R"({"u8":1 "i8":2})", "invalid character '\"' after object key:value pair"},
      {R"({"list":[1,]})", "invalid character ']' looking for beginning of value"},
      {R"({"list":[1 2]})", "invalid character '2' after array element"},
      {R"({"u8":01})", "invalid character '1' after object key:value pair"},
      {R"({"u8":-})", "invalid character '}' in numeric literal"},
      {R"({"flag":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {"{\"text\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"text":"\x"})", "invalid character 'x' in string escape code"},
      // The type error comes first in the text, yet the syntax error wins.
      {R"({"u8":"x","i8":})", "invalid character '}' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    Sample s;
    EXPECT_EQ(Decode(c.input, &s).Text(), c.error) << c.input;
  }
}

// On 1 MiB of stack, even unoptimised with sanitizers: readers and writers of
// documents must not recurse per level, and record codecs only modestly.
TEST(JsonDepthTest, ValuesUpToTheLimitRoundTripOnASmallStackAndDeeperOnesAreRefused) {
  struct Case {
    const char* name;
    std::function<vyx::Result<std::string>(const std::string&)> readAndWrite;
  };
  const Case cases[] = {
      {"any value",
       [](const std::string& text) -> vyx::Result<std::string> {
         nlohmann::json doc;
         if (vyx::Error err = Decode(text, &doc)) return err;
         return Encode(doc);
       }},
      {"ordered any value",
       [](const std::string& text) -> vyx::Result<std::string> {
         nlohmann::ordered_json doc;
         if (vyx::Error err = Decode(text, &doc)) return err;
         return Encode(doc);
       }},
      {"raw value",
       [](const std::string& text) -> vyx::Result<std::string> {
         RawMessage raw;
         if (vyx::Error err = Decode(text, &raw)) return err;
         return TryEncode(raw);
       }},
      {"document of a raw value",
       [](const std::string& text) -> vyx::Result<std::string> {
         vyx::Error err;
         auto doc = ToJson(RawMessage{text}, &err);
         if (err) return err;
         return Encode(doc);
       }},
      {"re-encoded", [](const std::string& text) { return Reencode(text, NumberForm::kFloat64); }},
      {"skipped as unknown member",
       [](const std::string& text) -> vyx::Result<std::string> {
         Item item;
         if (vyx::Error err = Decode(text, &item)) return err;
         return text;
       }},
      {"record chain",
       [](const std::string& text) -> vyx::Result<std::string> {
         Link link;
         if (vyx::Error err = Decode(text, &link)) return err;
         Link back;
         if (vyx::Error err = Decode(Encode(link), &back)) return err;
         if (!(back == link)) return vyx::Error::New("record chain changed on the way back");
         return text;
       }},
  };
  const std::string atLimit = Chain(kMaxDepth);
  const std::string beyond = Chain(kMaxDepth + 1);
  const std::string arrays = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  RunOnStack(size_t{1} << 20, [&] {
    for (const auto& c : cases) {
      auto r = c.readAndWrite(atLimit);
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(r.value(), atLimit) << c.name;
      EXPECT_THAT(c.readAndWrite(beyond).error().Text(), testing::EndsWith("exceeded max depth of 1000")) << c.name;
      EXPECT_THAT(c.readAndWrite(arrays).error().Text(), testing::EndsWith("exceeded max depth of 1000")) << c.name;
    }
    Link link;
    ASSERT_FALSE(Decode(atLimit, &link));
    size_t levels = 1;
    const Link* last = &link;
    for (; last->next.has_value(); last = last->next.get()) ++levels;
    EXPECT_EQ(levels, kMaxDepth);
    EXPECT_EQ(last->id, 7);
  });
}

// Every public entry point meets every text; none may throw.
TEST(JsonHostileInputTest, NoEntryPointThrows) {
  auto nested = [](size_t depth, std::string_view open, std::string_view close, bool closed) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (size_t i = 0; closed && i < depth; ++i) text += close;
    return text;
  };
  const std::string inputs[] = {
      // huge numbers and exponents
      "1e400", "-1e999", "[1,-1e999]", R"({"a":{"b":[1e309]}})", "1e99999999999999999999",
      "-1e-99999999999999999999", "0e99999999999", "123456789012345678901234567890",
      "-123456789012345678901234567890", "1" + std::string(400, '0'), "0." + std::string(400, '0') + "1e400",
      "1" + std::string(400, '0') + "e-400", "1.7976931348623159e308", "4.9e-325",
      // deep nesting
      nested(kMaxDepth + 1, "[", "]", true), nested(100000, "[", "]", false), nested(100000, R"({"a":)", "}", true),
      nested(kMaxDepth, "[", "]", true), "a = " + nested(100000, "[", "]", true),
      // invalid UTF-8 and bad escapes
      "\"\xFF\xFE\"", "{\"\xC3\":1}", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\xEF\xBB\xBF{}",
      R"("\udc00\ud800")", R"("\ud83d\u0041")", "a = \"\xFF\"", std::string("\"a\0b\"", 5), std::string("{}\0", 3),
      // truncated text
      "", "{", "[1,", R"({"a")", R"({"a":)", R"("abc)", R"("\u12)", R"("\ud83d\u)", "tru", "-", "1.", "1e", "1e+",
      "\"\xE4\xB8", "[a", "a = ", "a = 1e400", "a = 99999999999999999999", "a = nan", "a = 1979-05-27T07:32:00Z",
  };
  const char* const fields[] = {"any", "raw", "f32", "f64", "i64", "u8", "text", "byId", "byName", "list", "items",
                                "bytes", "blob", "mode", "maybeList", "unknown"};
  for (const auto& text : inputs) {
    SCOPED_TRACE(text.substr(0, 60));
    Sample s;
    nlohmann::json doc;
    nlohmann::ordered_json ordered;
    RawMessage raw;
    Keyed keyed;
    EXPECT_NO_THROW(Decode(text, &s));
    EXPECT_NO_THROW(Decode(text, &doc));
    EXPECT_NO_THROW(Decode(text, &ordered));
    EXPECT_NO_THROW(Decode(text, &raw));
    EXPECT_NO_THROW(Decode(text, &keyed));
    EXPECT_NO_THROW(DecodeFirst(text, &doc));
    for (const char* field : fields) {
      EXPECT_NO_THROW(Decode(std::string(R"({")") + field + R"(":)" + text + "}", &s)) << field;
    }
    EXPECT_NO_THROW((void)Reencode(text, NumberForm::kKeepText));
    EXPECT_NO_THROW((void)Reencode(text, NumberForm::kFloat64));
    EXPECT_NO_THROW(DecodeToml(text, &s));
    Sample holder;
    holder.raw.text = text;
    EXPECT_NO_THROW(Encode(holder));
    EXPECT_NO_THROW((void)TryEncode(holder));
    EXPECT_NO_THROW(ToJson(holder));
    EXPECT_NO_THROW((ToJson<Sample, nlohmann::json>(holder)));
    EXPECT_NO_THROW(EncodeToml(holder));
    EXPECT_NO_THROW((void)TryEncodeToml(holder));
  }
}

TEST(JsonDecodeTest, FloatsOutOfRangeFailAndTinyOnesBecomeZero) {
  float f = 1;
  EXPECT_FALSE(Decode("1e-50", &f));
  EXPECT_EQ(f, 0.0f);
  EXPECT_FALSE(Decode("1e-40", &f));
  EXPECT_GT(f, 0.0f);  // subnormal, not zero
  double d = 1;
  EXPECT_FALSE(Decode("-1e-400", &d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(std::signbit(d));
  EXPECT_TRUE(Decode("1e400", &d));
  EXPECT_FALSE(Decode("3.4028235e38", &f));
  EXPECT_TRUE(Decode("3.4028236e38", &f));
}

TEST(JsonDecodeTest, DecodeFirstReadsOneValueLikeAStream) {
  Item item;
  size_t used = 0;
  ASSERT_FALSE(DecodeFirst(R"( {"id":1} trailing)", &item, &used));
  EXPECT_EQ(item.id, 1);
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(DecodeFirst("", &item).Text(), "EOF");
  EXPECT_EQ(DecodeFirst(R"({"id":)", &item).Text(), "unexpected EOF");
  EXPECT_EQ(Decode(R"({"id":1} trailing)", &item).Text(), "invalid character 't' after top-level value");
}

TEST(JsonReencodeTest, SortsKeysAndKeepsOrConvertsNumbers) {
  struct Case {
    const char* input;
    NumberForm numbers;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"b":1.50,"a":[1,2]})", NumberForm::kKeepText, R"({"a":[1,2],"b":1.50})"},
      {R"({"b":1.50,"a":[1,2]})", NumberForm::kFloat64, R"({"a":[1,2],"b":1.5})"},
      {R"({"x":1.0,"y":123456789012345678901})", NumberForm::kFloat64, R"({"x":1,"y":123456789012345680000})"},
      {R"({"k":1,"k":2,"a":{"z":"<","b":null}})", NumberForm::kKeepText, R"({"a":{"b":null,"z":"\u003c"},"k":2})"},
      {"null", NumberForm::kKeepText, "null"},
      {R"( "<" )", NumberForm::kKeepText, R"("\u003c")"},
      {R"({"\u0062":1, "a":[{"z":true,"y":[null,"s\n"]},-0,1E+2], " ":{}})", NumberForm::kKeepText,
       R"({" ":{},"a":[{"y":[null,"s\n"],"z":true},-0,1E+2],"b":1})"},
      {R"({"\u0062":1, "a":[{"z":true,"y":[null,"s\n"]},-0,1E+2], " ":{}})", NumberForm::kFloat64,
       R"({" ":{},"a":[{"y":[null,"s\n"],"z":true},-0,100],"b":1})"},
      {R"([{"a":1,"a":{"b":2,"c":0,"b":3}},{"a":[]},[[{}]]])", NumberForm::kKeepText,
       R"([{"a":{"b":3,"c":0}},{"a":[]},[[{}]]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reencode(c.input, c.numbers).value(), c.expected) << c.input;
  EXPECT_EQ(Reencode(R"({"a":1} x)", NumberForm::kFloat64).error().Text(),
            "invalid character 'x' after top-level value");
  EXPECT_EQ(Reencode("1e400", NumberForm::kFloat64).error().Text(),
            "json: cannot unmarshal number 1e400 into value of type float64");
  EXPECT_EQ(Reencode(R"({"a":[1,{"b":)", NumberForm::kKeepText).error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(Reencode(R"({"a":[1e400]})", NumberForm::kKeepText).value(), R"({"a":[1e400]})");
}

TEST(JsonDocumentTest, ToJsonKeepsDeclarationOrderAndFromJsonDecodes) {
  Sample s;
  s.f32 = 59.94f;
  s.name = "n";
  auto doc = ToJson(s);
  EXPECT_EQ(doc.begin().key(), "flag");
  EXPECT_EQ(doc["f32"].get<double>(), 59.94);

  auto plain = nlohmann::json::parse(R"({"NAME":"x","u16":7,"items":[{"id":3}]})");
  Sample back;
  ASSERT_FALSE(FromJson(plain, &back));
  EXPECT_EQ(back.name, "x");
  EXPECT_EQ(back.u16, 7);
  EXPECT_EQ(back.items, (std::vector<Item>{{3, ""}}));
  EXPECT_EQ(FromJson(nlohmann::json{{"u8", -1}}, &back).Text(),
            "json: cannot unmarshal number -1 into field u8 of type uint8");
}

TEST(JsonDocumentTest, ToJsonOfATextWithoutDocumentFormIsNullWithTheReason) {
  vyx::Error err = vyx::Error::New("not cleared");
  EXPECT_EQ(ToJson(Item{1, "a"}, &err), nlohmann::ordered_json::parse(R"({"id":1,"name":"a"})"));
  EXPECT_FALSE(err);

  RawHolder holder;
  holder.raw.text = R"({"data":[1,1e400]})";
  EXPECT_TRUE(ToJson(holder, &err).is_null());
  EXPECT_EQ(err.Text(), "json: cannot unmarshal number 1e400 into value of type float64");
  EXPECT_TRUE((ToJson<RawHolder, nlohmann::json>(holder, &err).is_null()));
  EXPECT_TRUE(err);
  EXPECT_TRUE(ToJson(holder).is_null());

  EXPECT_TRUE(ToJson(std::vector<double>{1, std::nan("")}, &err).is_null());
  EXPECT_EQ(err.Text(), "json: unsupported value: NaN");
  holder.raw.text = "{bad";
  EXPECT_TRUE(ToJson(holder, &err).is_null());
  EXPECT_EQ(err.Text().rfind("json: invalid raw JSON: ", 0), 0u) << err.Text();
}

}  // namespace
}  // namespace pylora::json
