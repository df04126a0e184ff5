#include "common/model/orvik_error.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace pylora {
namespace {

TEST(OrvikErrTest, TextIsDescriptionOrCodeName) {
  struct Case {
    const char* name;
    vyx::Error err;
    const char* description;
    const char* text;
  };
  const Case cases[] = {
      {"no parts", OrvikErr(InternalErr), "", "InternalErr"},
      {"one empty text", OrvikErr(InternalErr, ""), "", "InternalErr"},
      {"named code beyond the table", OrvikErr(DeviceNoAction), "", "ErrCodeType(42)"},
      {"largest code", OrvikErr(static_cast<ErrCodeType>(std::numeric_limits<uint32_t>::max())), "", "ErrCodeType(4294967295)"},
      {"two texts run together", OrvikErr(AnalysisFailed, "json Unmarshal", "EOF"), "json UnmarshalEOF",
       "json UnmarshalEOF"},
      {"two integers", OrvikErr(InvalidParam, 1, 2), "1 2", "1 2"},
      {"texts and integers", OrvikErr(InvalidParam, "a", 1, 2, "b"), "a1 2b", "a1 2b"},
      {"text then error", OrvikErr(InternalErr, "Error sending request:", vyx::Error::New("reset")),
       "Error sending request:reset", "Error sending request:reset"},
      {"two errors", OrvikErr(InternalErr, vyx::Error::New("x"), vyx::Error::New("y")), "x y", "x y"},
      {"null values", OrvikErr(InternalErr, vyx::Error(), nullptr, std::optional<int>()), "<nil> <nil> <nil>",
       "<nil> <nil> <nil>"},
      {"lists and maps", OrvikErr(InternalErr, "ids:", std::vector<int>{1, 2}, std::map<std::string, bool>{{"a", true}}),
       "ids:[1 2] map[a:true]", "ids:[1 2] map[a:true]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Description(), c.description) << c.name;
    EXPECT_EQ(c.err.Text(), c.text) << c.name;
  }
}

TEST(OrvikErrTest, CodeZeroIsStillAnError) {
  vyx::Error err = OrvikErr(Success);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Text(), "Success");
  EXPECT_EQ(GetCode(err), 0u);
  EXPECT_EQ(GetCode(vyx::Error()), std::nullopt);
  EXPECT_EQ(GetCode(vyx::Error::New("plain")), std::nullopt);
}

TEST(OrvikErrTest, CodeStringNamesTableAndNumbersTheRest) {
  EXPECT_EQ(CodeString(Success), "Success");
  EXPECT_EQ(CodeString(CreateDirFailed), "CreateDirFailed");
  EXPECT_EQ(CodeString(NotImplement), "NotImplement");
  EXPECT_EQ(CodeString(static_cast<ErrCodeType>(37)), "ErrCodeType(37)");
  EXPECT_EQ(CodeString(FileMismatch), "ErrCodeType(48)");
}

TEST(OrvikErrTest, ACodeAsAValuePrintsByItsName) {
  EXPECT_EQ(fmt::format("code {}", InternalErr), "code InternalErr");
  EXPECT_EQ(fmt::format("{}", DeviceNoAction), "ErrCodeType(42)");
  EXPECT_EQ(OrvikErr(InvalidParam, "failed with ", Busying, 7).Description(), "failed with Busying 7");
  EXPECT_EQ(ToText(std::vector<ErrCodeType>{Success, NotSupport}), "[Success NotSupport]");
}

TEST(OrvikErrTest, JsonFormCarriesCodeAndDescription) {
  EXPECT_EQ(json::Encode(ToRecord(OrvikErr(Busying, "busy <now>"))), R"({"code":5,"message":"busy \u003cnow\u003e"})");
  EXPECT_EQ(json::Encode(ToRecord(OrvikErr(InternalErr))), R"({"code":3,"message":""})");
}

}  // namespace
}  // namespace pylora
