// The plain helpers of the configuration queries: number readers, the
// frame-rate choice and the bus order of modules.
#include "cabinetpacket/internal/common/cfg_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/mode_data.h"

namespace pylora::cabinetpacket {
namespace {

TEST(CfgHelpersTest, Int64ReadsDecimalTextWithAnOptionalSign) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
    const char* reason;
  };
  const Case cases[] = {
      {"20240102030405", true, 20240102030405, ""},
      {"+7", true, 7, ""},
      {"-7", true, -7, ""},
      {"007", true, 7, ""},
      {"9223372036854775807", true, INT64_MAX, ""},
      {"-9223372036854775808", true, INT64_MIN, ""},
      {"9223372036854775808", false, 0, "value out of range"},
      {"-9223372036854775809", false, 0, "value out of range"},
      {"99999999999999999999999", false, 0, "value out of range"},
      {"", false, 0, "invalid syntax"},
      {"+", false, 0, "invalid syntax"},
      {"1_000", false, 0, "invalid syntax"},
      {" 1", false, 0, "invalid syntax"},
      {"1.0", false, 0, "invalid syntax"},
      {"0x10", false, 0, "invalid syntax"},
      {"--1", false, 0, "invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t value = 0;
    std::string error;
    EXPECT_EQ(ParseInt64(c.text, &value, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(error, std::string("strconv.ParseInt: parsing \"") + c.text + "\": " + c.reason);
    }
  }
}

TEST(CfgHelpersTest, Float64ReadsDecimalTextCorrectlyRounded) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"60", true, 60},         {"59.94", true, 59.94},   {"+120", true, 120},   {"-5.5", true, -5.5},
      {".5", true, 0.5},        {"5.", true, 5},          {"1e2", true, 100},    {"1E+2", true, 100},
      {"2.5e-1", true, 0.25},   {"1e-400", true, 0},      {"0e999", true, 0},    {"", false, 0},
      {".", false, 0},          {"e5", false, 0},         {"1e", false, 0},      {"1e+", false, 0},
      {"60Hz", false, 0},       {" 60", false, 0},        {"inf", false, 0},     {"NaN", false, 0},
      {"0x1p4", false, 0},      {"1.2.3", false, 0},      {"1_0", false, 0},     {"++1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -1;
    std::string error;
    EXPECT_EQ(ParseFloat64(c.text, &value, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(error, std::string("strconv.ParseFloat: parsing \"") + c.text + "\": invalid syntax");
    }
  }
  double value = 0;
  std::string error;
  for (const char* big : {"1e400", "-1e309", "123456789e301", "0.00001e400"}) {
    SCOPED_TRACE(big);
    EXPECT_FALSE(ParseFloat64(big, &value, &error));
    EXPECT_EQ(error, std::string("strconv.ParseFloat: parsing \"") + big + "\": value out of range");
  }
  EXPECT_TRUE(ParseFloat64("0.1", &value, &error));
  EXPECT_EQ(value, 0.1);  // rounded as the compiler rounds the literal
}

std::vector<FrameRate> Rates(const std::vector<std::string>& names) {
  std::vector<FrameRate> out;
  for (const std::string& n : names) out.push_back(FrameRate{n, false});
  return out;
}

TEST(CfgHelpersTest, FrameRateNearestWinsTiesGoLowerAndSixtyStarts) {
  struct Case {
    std::vector<std::string> rates;
    float currentFrame;
    std::string chosen;
  };
  const Case cases[] = {
      {{"50", "60", "120"}, 100, "120"},
      {{"50", "60", "120"}, 55, "50"},
      {{"50", "60", "120"}, 60, "60"},
      {{"120", "60", "50"}, 55, "50"},
      {{"75"}, 60, "60"},
      {{"75"}, 67.5f, "60"},  // a tie with the starting 60 keeps the lower
      {{"75"}, 68, "75"},
      {{"45"}, 52.5f, "45"},  // a tie with a higher target goes to the listed lower rate
      {{"60.0"}, 60, "60"},
      {{"59.94", "60"}, 59.94f, "59.94"},
      {{}, 144, "60"},
      {{"50", "50.0"}, 30, "50"},
      // The target is held as a 32-bit float: 100.000001 becomes 100, to
      // which 99.9999995 is not nearer than the current frame itself.
      {{"100.000001", "99.9999995"}, 100, "100.000001"},
      {{"+90", "-90"}, -100, "-90"},
  };
  testing::CaptureLogger log;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rates) + " at " + std::to_string(c.currentFrame));
    auto chosen = SelectFrameName(log, Rates(c.rates), c.currentFrame);
    ASSERT_TRUE(chosen.ok()) << chosen.error().Text();
    EXPECT_EQ(chosen.value(), c.chosen);
  }
  auto nan = SelectFrameName(log, Rates({"50", "120"}), std::nanf(""));
  EXPECT_EQ(nan.value(), "60");
  auto bad = SelectFrameName(log, Rates({"50", "", "120"}), 100);
  EXPECT_EQ(bad.error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(bad.error().Text(), R"(strconv.ParseFloat: parsing "": invalid syntax)");
}

ModuleBaseInfo Module(uint16_t x, uint16_t y) {
  ModuleBaseInfo m;
  m.Bus.Coordinate = Coordinate{x, y};
  return m;
}

TEST(CfgHelpersTest, ModulesSortByXThenY) {
  struct Case {
    const char* name;
    std::vector<ModuleBaseInfo> modules;
    std::vector<ModuleBaseInfo> sorted;
  };
  const Case cases[] = {
      {"same x by y", {Module(3, 9), Module(3, 1), Module(3, 5)}, {Module(3, 1), Module(3, 5), Module(3, 9)}},
      {"smaller x first whatever y",
       {Module(2, 0), Module(1, 65535), Module(0, 7)},
       {Module(0, 7), Module(1, 65535), Module(2, 0)}},
      {"unsigned", {Module(65535, 0), Module(32768, 0), Module(1, 0)}, {Module(1, 0), Module(32768, 0), Module(65535, 0)}},
      {"grid",
       {Module(1, 1), Module(0, 1), Module(1, 0), Module(0, 0)},
       {Module(0, 0), Module(0, 1), Module(1, 0), Module(1, 1)}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ModuleBaseInfo> modules = c.modules;
    ModelBaseInfoList(modules).Sort();
    EXPECT_EQ(modules, c.sorted);
  }

  std::vector<ModuleBaseInfo> two{Module(5, 2), Module(5, 1)};
  ModelBaseInfoList list(two);
  EXPECT_EQ(list.Len(), 2u);
  EXPECT_FALSE(list.Less(0, 1));
  EXPECT_TRUE(list.Less(1, 0));
  list.Swap(0, 1);
  EXPECT_EQ(two[0], Module(5, 1));
  EXPECT_FALSE(list.Less(0, 0));
}

}  // namespace
}  // namespace pylora::cabinetpacket
