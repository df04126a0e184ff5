#include "cabinetpacket/api/model/nerror/nerror.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/json/json.h"

namespace pylora::cabinetpacket::nerror {
namespace {

struct ErrorCase {
  const char* name;
  Error err;
  ErrCodeType code;
  std::string description;
  std::string text;  // Error(), Message() and String()
};

TEST(CabinetPacketErrorTest, ReadingsFollowTheCodeAndTheDescription) {
  const ErrorCase cases[] = {
      {"no parts", OrvikErr(InternalErr), InternalErr, "", "InternalErr"},
      {"text then integer", OrvikErr(InvalidParam, "not find record with id:", 7), InvalidParam,
       "not find record with id:7", "not find record with id:7"},
      {"two integers", OrvikErr(SendFailed, 2, 3), SendFailed, "2 3", "2 3"},
      {"integer, text, integer", OrvikErr(ReadError, 1, "x", 2), ReadError, "1x2", "1x2"},
      {"error part", OrvikErr(AnalysisFailed, "unzip:", OrvikErr(InternalErr, "inner")), AnalysisFailed, "unzip:inner",
       "unzip:inner"},
      {"integer then error", OrvikErr(AnalysisFailed, 5, OrvikErr(InternalErr)), AnalysisFailed, "5 InternalErr",
       "5 InternalErr"},
      {"format without argument", OrvikErrf(InvalidParam, "SerializeBinBinary input size is empty"), InvalidParam,
       "SerializeBinBinary input size is empty", "SerializeBinBinary input size is empty"},
      {"format without argument keeps its verbs", OrvikErrf(InvalidParam, "100%v %d"), InvalidParam, "100%v %d",
       "100%v %d"},
      {"format with arguments", OrvikErrf(DBOperErr, "id %d of %s: %v", 12, "t_rcfgx", OrvikErr(ReadError)), DBOperErr,
       "id 12 of t_rcfgx: ReadError", "id 12 of t_rcfgx: ReadError"},
      {"format with a missing argument", OrvikErrf(DBOperErr, "%v and %s", 1), DBOperErr, "1 and %!s(MISSING)",
       "1 and %!s(MISSING)"},
      {"last code of the table", OrvikErr(NonStandardFileName), NonStandardFileName, "", "NonStandardFileName"},
      {"a code among the parts prints by its name", OrvikErr(InternalErr, "x", MemoryNotEnough), InternalErr,
       "xMemoryNotEnough", "xMemoryNotEnough"},
      {"a code as a format argument", OrvikErrf(InternalErr, "code %v", CfgFileMisMatch), InternalErr,
       "code CfgFileMisMatch", "code CfgFileMisMatch"},
      {"own codes 21 to 23", OrvikErr(MemoryNotEnough, "memory not enough"), MemoryNotEnough, "memory not enough",
       "memory not enough"},
      {"code past the table", OrvikErr(static_cast<ErrCodeType>(25)), static_cast<ErrCodeType>(25), "",
       "ErrCodeType(25)"},
      {"largest code", OrvikErr(static_cast<ErrCodeType>(std::numeric_limits<uint32_t>::max())),
       static_cast<ErrCodeType>(std::numeric_limits<uint32_t>::max()), "", "ErrCodeType(4294967295)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.err);
    EXPECT_EQ(c.err.GetCode(), c.code);
    EXPECT_EQ(c.err.Description(), c.description);
    EXPECT_EQ(c.err.Text(), c.text);
    EXPECT_EQ(c.err.Message(), c.text);
    EXPECT_EQ(c.err.String(), c.text);
  }
}

TEST(CabinetPacketErrorTest, CodesReadByTheirNames) {
  EXPECT_EQ(CodeString(Success), "Success");
  EXPECT_EQ(CodeString(DBOperErr), "DBOperErr");
  EXPECT_EQ(CodeString(MemoryNotEnough), "MemoryNotEnough");
  EXPECT_EQ(CodeString(CfgFileNotExist), "CfgFileNotExist");
  EXPECT_EQ(CodeString(CfgFileMisMatch), "CfgFileMisMatch");
  EXPECT_EQ(fmt::format("{}", NonStandardFileName), "NonStandardFileName");
}

TEST(CabinetPacketErrorTest, JsonFormCarriesCodeAndDescription) {
  EXPECT_EQ(json::Encode(OrvikErr(MemoryNotEnough, "memory not enough").Record()),
            R"({"code":21,"message":"memory not enough"})");
  // The message is the description, empty when none was given.
  EXPECT_EQ(json::Encode(OrvikErr(InternalErr).Record()), R"({"code":3,"message":""})");
}

TEST(CabinetPacketErrorTest, ValuesAreSharedAndSuccessIsNoValue) {
  Error a = OrvikErr(ReadError, "x");
  Error b = a;
  EXPECT_TRUE(a.SameAs(b));
  vyx::Error generic = a;  // travels as a plain error and comes back with its code
  EXPECT_EQ(Error(generic).GetCode(), ReadError);
  Error none;
  EXPECT_FALSE(none);
  // Code 0 is still an error value.
  EXPECT_TRUE(OrvikErr(Success));
}

}  // namespace
}  // namespace pylora::cabinetpacket::nerror
