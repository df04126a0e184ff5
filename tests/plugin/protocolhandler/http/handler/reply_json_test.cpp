// Reply data as the envelope carries it.
#include "plugin/protocolhandler/http/handler/reply_json.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pylora::httphandler {
namespace {

struct Registered {
  std::string a;
  int b = 0;
  static constexpr auto JsonFields() { return json::Fields(json::Field("a", &Registered::a), json::Field("b", &Registered::b)); }
};
struct Unregistered {};

TEST(ReplyJsonTest, PlainValuesHaveTheirJsonForm) {
  struct Case {
    std::any data;
    const char* json;
  } cases[] = {
      {std::any(), "null"},
      {std::any(nullptr), "null"},
      {std::string("a<b"), R"("a\u003cb")"},
      {true, "true"},
      {int64_t{-5}, "-5"},
      {uint32_t{7}, "7"},
      {2.5, "2.5"},
      {std::vector<uint8_t>{'h', 'i'}, R"("aGk=")"},
      {std::vector<std::string>{"x", "y"}, R"(["x","y"])"},
      {std::map<std::string, std::string>{{"k2", "Failed"}, {"k1", "Success"}}, R"({"k1":"Success","k2":"Failed"})"},
      {nlohmann::json::object(), "{}"},
      {json::RawMessage{R"({"z":1})"}, R"({"z":1})"},
  };
  for (const auto& c : cases) {
    auto text = EncodeReplyData(c.data);
    ASSERT_TRUE(text.ok()) << c.json;
    EXPECT_EQ(text.value(), c.json);
  }
}

TEST(ReplyJsonTest, RecordsNeedTheirTypeRegistered) {
  EXPECT_FALSE(EncodeReplyData(Registered{"x", 1}).ok());
  RegisterReplyJson<Registered>();
  auto text = EncodeReplyData(Registered{"x", 1});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), R"({"a":"x","b":1})");

  auto unknown = EncodeReplyData(Unregistered{});
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().Text().starts_with("json: unsupported type: ")) << unknown.error().Text();
}

TEST(ReplyJsonTest, ValuesWithoutAJsonFormAreErrors) {
  EXPECT_FALSE(EncodeReplyData(std::numeric_limits<double>::quiet_NaN()).ok());
}

}  // namespace
}  // namespace pylora::httphandler
