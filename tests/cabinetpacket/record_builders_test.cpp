// The builders of receiving-card parameter records: each builder's records
// (address, data, wait, poll) read back from its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/record_codings.h"

namespace pylora::cabinetpacket {
namespace {

std::string Hex(std::string_view bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

uint32_t ReadLE(std::string_view b, size_t offset, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[offset + i])) << (8 * i);
  return v;
}

// One record as read back.
struct Rec {
  uint32_t addr = 0;
  std::string data;  // hex
  uint16_t wait = 0;
  uint16_t poll = 0;
  bool operator==(const Rec&) const = default;
};

void PrintTo(const Rec& r, std::ostream* os) {
  *os << std::hex << "{0x" << r.addr << " [" << r.data << "] " << std::dec << r.wait << "/" << r.poll << "}";
}

// Splits bytes into records, checking what every record must hold: card
// type 1, polling wait 0, total length = data length + 32, zero padding.
std::vector<Rec> Records(std::string_view bytes) {
  std::vector<Rec> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    EXPECT_GE(bytes.size() - pos, 32u) << "cut header";
    if (bytes.size() - pos < 32) break;
    std::string_view h = bytes.substr(pos, 32);
    const uint32_t total = ReadLE(h, 0, 4);
    const uint32_t dataLen = ReadLE(h, 10, 4);
    EXPECT_EQ(total, dataLen + 32);
    EXPECT_EQ(ReadLE(h, 4, 2), 1u) << "card type";
    EXPECT_EQ(ReadLE(h, 18, 2), 0u) << "polling wait";
    EXPECT_EQ(h.substr(20), std::string(12, '\0'));
    EXPECT_LE(dataLen, bytes.size() - pos - 32) << "cut data";
    if (dataLen > bytes.size() - pos - 32) break;
    out.push_back(Rec{ReadLE(h, 6, 4), Hex(bytes.substr(pos + 32, dataLen)), static_cast<uint16_t>(ReadLE(h, 14, 2)),
                      static_cast<uint16_t>(ReadLE(h, 16, 2))});
    pos += 32 + dataLen;
  }
  return out;
}

std::vector<uint32_t> Addrs(const std::vector<Rec>& records) {
  std::vector<uint32_t> out;
  for (const Rec& r : records) out.push_back(r.addr);
  return out;
}

std::string Zeros(size_t n) { return Hex(std::string(n, '\0')); }

ModuleBaseInfo Module(std::string width, std::string height, uint16_t x, uint16_t y, uint8_t busIndex = 0) {
  ModuleBaseInfo m;
  m.ModuleSize = Size{std::move(width), std::move(height)};
  m.ChipNum = 6;
  m.RgbCode = "012";
  m.PointTableData = "1-0";
  m.Bus.BusIndex = busIndex;
  m.Bus.FlashNum = 2;
  m.Bus.CascadeIndex = 3;
  m.Bus.Coordinate = Coordinate{x, y};
  return m;
}

CabinetStructureInfo Structure(std::string width, std::string height, std::vector<ModuleBaseInfo> modules) {
  CabinetStructureInfo s;
  s.CabinetBaseInfo.CabinetSize = Size{std::move(width), std::move(height)};
  s.CabinetBaseInfo.ModuleRowsNum = 4;
  s.CabinetBaseInfo.ModuleColsNum = 8;
  s.ModuleBaseInfo = std::move(modules);
  return s;
}

ThresholdInfo Threshold(uint8_t r, uint8_t g, uint8_t b) {
  ThresholdInfo t;
  t.ThresholdInterVal.ThresholdInterValGrayR = r;
  t.ThresholdInterVal.ThresholdInterValGrayG = g;
  t.ThresholdInterVal.ThresholdInterValGrayB = b;
  return t;
}

class RecordBuildersTest : public ::testing::Test {
 protected:
  void SetUp() override { V().SetLogger(log_); }
  VYXManager& V() { return ctx_.Vyx(); }

  CabinetContext ctx_;
  std::shared_ptr<testing::CaptureLogger> log_ = std::make_shared<testing::CaptureLogger>();
};

TEST_F(RecordBuildersTest, SingleRecordBuildersWriteTheirCodedValue) {
  struct Case {
    const char* name;
    nerror::Result<Bytes> result;
    Rec want;
  };
  const Case cases[] = {
      {"valid tag", V().GenerateVyxValidTagBin(), {0x06000200, "5A", 50, 0}},
      {"correction all off", V().GenerateBaseCorrectionInfoBin(false, false, false, false, false), {0x02000051, "08", 50, 0}},
      {"correction brightness", V().GenerateBaseCorrectionInfoBin(false, false, false, true, false), {0x02000051, "0B", 50, 0}},
      {"correction chroma", V().GenerateBaseCorrectionInfoBin(true, false, false, false, false), {0x02000051, "09", 50, 0}},
      {"correction edge", V().GenerateBaseCorrectionInfoBin(false, false, false, false, true), {0x02000051, "00", 50, 0}},
      {"correction multilayer", V().GenerateBaseCorrectionInfoBin(false, true, false, false, false), {0x02000051, "18", 50, 0}},
      {"correction dynamic", V().GenerateBaseCorrectionInfoBin(false, false, true, false, false), {0x02000051, "48", 50, 0}},
      {"correction all on", V().GenerateBaseCorrectionInfoBin(true, true, true, true, true), {0x02000051, "53", 50, 0}},
      {"abnormal image 1 2", V().GenerateAbnormalImageBin(1, 2), {0x02000053, "F9", 0, 50}},
      {"abnormal image 0 3", V().GenerateAbnormalImageBin(0, 3), {0x02000053, "F0", 0, 50}},
      {"abnormal image 2 1", V().GenerateAbnormalImageBin(2, 1), {0x02000053, "F6", 0, 50}},
      {"optimization 0", V().GenerateOptimizationLevelBin(0), {0x0200007A, "00", 50, 0}},
      {"optimization 1", V().GenerateOptimizationLevelBin(1), {0x0200007A, "05", 50, 0}},
      {"optimization 2", V().GenerateOptimizationLevelBin(2), {0x0200007A, "15", 50, 0}},
      {"optimization 3", V().GenerateOptimizationLevelBin(3), {0x0200007A, "25", 50, 0}},
      {"optimization 7", V().GenerateOptimizationLevelBin(7), {0x0200007A, "05", 50, 0}},
      {"brightness decay on", V().GenerateBrightnessDecayEnableBin(true), {0x02000079, "05", 50, 0}},
      {"brightness decay off", V().GenerateBrightnessDecayEnableBin(false), {0x02000079, "00", 50, 0}},
      {"indicator on", V().GenerateIndicatorEnableBin(true), {0x02000099, "FF", 50, 0}},
      {"indicator off", V().GenerateIndicatorEnableBin(false), {0x02000099, "00", 50, 0}},
      {"threshold switch on", V().GenerateThresholdSwitchInfoBin(true), {0x020004F4, "05", 0, 50}},
      {"interval 1 2 3", V().GenerateThresholdInterValBin(Threshold(1, 2, 3)), {0x020004FE, "41 0C", 0, 0}},
      {"interval 31 31 31", V().GenerateThresholdInterValBin(Threshold(31, 31, 31)), {0x020004FE, "FF 7F", 0, 0}},
      {"interval 32 counts 0", V().GenerateThresholdInterValBin(Threshold(32, 1, 32)), {0x020004FE, "20 00", 0, 0}},
      {"low threshold low bits", V().GenerateLowThresholdDataBin(0x12345, 0x0200009D), {0x0200009D, "45 23", 0, 0}},
      {"coefficient 0.5", V().GenerateCoefficientDataBin(0.5, 0x020000A5), {0x020000A5, "00 04", 0, 0}},
      {"coefficient 1.0", V().GenerateCoefficientDataBin(1.0, 0x020000A5), {0x020000A5, "FF 07", 0, 0}},
      {"coefficient 1.5", V().GenerateCoefficientDataBin(1.5, 0x020000A5), {0x020000A5, "FF 0B", 0, 0}},
      {"coefficient -0.5", V().GenerateCoefficientDataBin(-0.5, 0x020000A7), {0x020000A7, "00 FC", 0, 0}},
      {"coefficient 1e10", V().GenerateCoefficientDataBin(1e10, 0x020000A9), {0x020000A9, "00 1C", 0, 0}},
      {"coefficient NaN", V().GenerateCoefficientDataBin(std::nan(""), 0x020000A9), {0x020000A9, "00 00", 0, 0}},
      {"size 300", V().GenerateWidthOrHeightBin("300", 0x03002019), {0x03002019, "2C 01", 50, 0}},
      {"size not a number", V().GenerateWidthOrHeightBin("abc", 0x03002019), {0x03002019, "00 00", 50, 0}},
      {"size -1", V().GenerateWidthOrHeightBin("-1", 0x03002019), {0x03002019, "FF FF", 50, 0}},
      {"cabinet width", V().GenerateCabinetWidthBin("1024"), {0x02000017, "00 04", 50, 0}},
      {"cabinet height low bits", V().GenerateCabinetHeightBin("70000"), {0x02000019, "70 11", 50, 0}},
      {"rgb 012", V().GenerateRgbCodeInfoBin("012"), {0x0200005C, "E4", 50, 0}},
      {"rgb 0-1-2", V().GenerateRgbCodeInfoBin("0-1-2"), {0x0200005C, "E4", 50, 0}},
      {"rgb 2-1-0", V().GenerateRgbCodeInfoBin("2-1-0"), {0x0200005C, "C6", 50, 0}},
      {"rgb 1-0-2", V().GenerateRgbCodeInfoBin("1-0-2"), {0x0200005C, "E1", 50, 0}},
      {"rgb empty", V().GenerateRgbCodeInfoBin(""), {0x0200005C, "03", 50, 0}},
      {"rgb 0", V().GenerateRgbCodeInfoBin("0"), {0x0200005C, "0C", 50, 0}},
      {"point table", V().GeneratePonitTableInfoBin("1-0-255-x-007"), {0x03000000, "01 00 01 00 01", 50, 0}},
      {"point table empty", V().GeneratePonitTableInfoBin(""), {0x03000000, "00", 50, 0}},
      {"height ratio", V().GenerateModuleColsWithinRvcardCapacityBin(Structure("1000", "256", {Module("3", "16", 0, 0)})),
       {0x03002002, "10", 50, 0}},
      {"width ratio truncated", V().GenerateModuleRowsWithinRvcardCapacityBin(Structure("1000", "256", {Module("3", "16", 0, 0)})),
       {0x03002003, "4D", 50, 0}},
      {"ratio low 8 bits", V().GenerateModuleRowsWithinRvcardCapacityBin(Structure("4096", "0", {Module("8", "0", 0, 0)})),
       {0x03002003, "00", 50, 0}},
      {"ratio that overflows", V().GenerateModuleColsWithinRvcardCapacityBin(
                                   Structure("", "-9223372036854775808", {Module("1", "-1", 0, 0)})),
       {0x03002002, "00", 50, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.result.error()) << c.result.error().Text();
    EXPECT_EQ(Records(c.result.value()), std::vector<Rec>{c.want});
  }
}

TEST_F(RecordBuildersTest, BuildersThatCannotFormTheirValueLeaveTheRecordOut) {
  struct Case {
    const char* name;
    nerror::Result<Bytes> result;
    nerror::ErrCodeType code;  // Success: no error
    const char* desc;
  };
  const Case cases[] = {
      {"width abc", V().GenerateCabinetWidthBin("abc"), nerror::Success, ""},
      {"height abc", V().GenerateCabinetHeightBin("abc"), nerror::AnalysisFailed,
       "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"rgb four codes", V().GenerateRgbCodeInfoBin("0-1-2-0"), nerror::AnalysisFailed, ""},
      {"rgb x", V().GenerateRgbCodeInfoBin("x"), nerror::AnalysisFailed, ""},
      {"rgb 3", V().GenerateRgbCodeInfoBin("3"), nerror::AnalysisFailed, ""},
      {"module height 0", V().GenerateModuleColsWithinRvcardCapacityBin(Structure("8", "256", {Module("8", "0", 0, 0)})),
       nerror::Success, ""},
      {"module height abc", V().GenerateModuleColsWithinRvcardCapacityBin(Structure("8", "256", {Module("8", "abc", 0, 0)})),
       nerror::Success, ""},
      {"module width 0", V().GenerateModuleRowsWithinRvcardCapacityBin(Structure("8", "256", {Module("0", "8", 0, 0)})),
       nerror::Success, ""},
      {"height ratio without modules", V().GenerateModuleColsWithinRvcardCapacityBin(Structure("8", "8", {})),
       nerror::LengthError, ""},
      {"width ratio without modules", V().GenerateModuleRowsWithinRvcardCapacityBin(Structure("8", "8", {})),
       nerror::LengthError, ""},
      {"structure without modules", V().GenerateCabinetStructureInfoBin(Structure("8", "8", {})), nerror::LengthError,
       ""},
      {"flash info without modules", V().GenerateModuleFlashInfoBin(Structure("8", "8", {})), nerror::LengthError, ""},
      {"low gray off", V().GenerateLowGrayCorrectionInfoBin(false), nerror::Success, ""},
      {"topology without modules", V().GenerateModuleFlashTopoInfoBin({}), nerror::Success, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.value(), "");
    if (c.code == nerror::Success) {
      EXPECT_FALSE(c.result.error());
    } else {
      ASSERT_TRUE(c.result.error());
      EXPECT_EQ(c.result.error().GetCode(), c.code);
      EXPECT_EQ(c.result.error().Description(), c.desc);
    }
  }
  EXPECT_TRUE(log_->Has("ERROR data is empty"));
}

TEST_F(RecordBuildersTest, LaterCorrectionEntryOfATypeOverridesAnEarlierOne) {
  auto r = V().GenerateCorrectionInfoBin({{BrightnessSwitch, true}, {9, true}, {BrightnessSwitch, false}});
  EXPECT_EQ(Records(r.value()), (std::vector<Rec>{{0x02000051, "08", 50, 0}}));

  r = V().GenerateCorrectionInfoBin({{LowGraySwitch, true}, {ChromaSwitch, true}, {EdgecorrectionSwitch, true}});
  EXPECT_EQ(Records(r.value()),
            (std::vector<Rec>{{0x02000051, "01", 50, 0}, {0x0200049E, "05", 0, 0}, {0x010000C7, "05", 0, 0}}));
}

TEST_F(RecordBuildersTest, NameFieldsHoldTheLowByteOfEachCharacterAtItsOffset) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"ascii", "AB", "41 42 " + Zeros(30)},
      {"two-byte character", "\xC3\xA9", "E9 00 " + Zeros(30)},
      {"three-byte character", "a\xE2\x82\xAC" "b", "61 AC 00 00 62 " + Zeros(27)},
      {"invalid byte", "\xFF" "A", "FD 41 " + Zeros(30)},
      {"cut sequence", "A\xC3", "41 FD " + Zeros(30)},
      {"surrogate read byte by byte", "\xED\xA0\x80", "FD FD FD " + Zeros(29)},
      {"overlong form", "\xC0\xAF", "FD FD " + Zeros(30)},
      {"four-byte character", "\xF0\x9F\x99\x82", "42 00 00 00 " + Zeros(28)},
      {"40 bytes cut at 32", std::string(40, 'x'), Hex(std::string(32, 'x'))},
      {"character across the end", std::string(31, 'x') + "\xC3\xA9", Hex(std::string(31, 'x')) + " E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseInfo info;
    info.Name = c.text;
    info.Manufacture = "Maker";
    auto r = V().GenerateCabinetBaseInfoBin(info);
    ASSERT_FALSE(r.error());
    EXPECT_EQ(Records(r.value()), (std::vector<Rec>{{0x060002C0, c.want, 50, 0},
                                                    {0x060002A0, "4D 61 6B 65 72 " + Zeros(27), 50, 0}}));
  }
}

TEST_F(RecordBuildersTest, GammaTablesAreWrittenThreeTimesShiftedBy8) {
  const std::string data = "00 01 00 00 00 02 00 00";
  auto r8 = V().GenerateGammaBin({1, 2}, 8);
  EXPECT_EQ(Records(r8.value()), (std::vector<Rec>{{0x33000000, data, 50, 0},
                                                   {0x33000400, data, 50, 0},
                                                   {0x33000800, data, 50, 0}}));
  auto r10 = V().GenerateGammaBin({1, 2}, 10);
  EXPECT_EQ(Records(r10.value()), (std::vector<Rec>{{0x33100000, data, 50, 0},
                                                    {0x33101000, data, 50, 0},
                                                    {0x33102000, data, 50, 0}}));
  // The shift keeps the low 32 bits; an empty table gives records without data.
  EXPECT_EQ(Records(V().GenerateGammaBin({0xFF000001}, 12).value())[0].data, "00 01 00 00");
  EXPECT_EQ(Records(V().GenerateGammaBin({}, 8).value()).size(), 3u);
  EXPECT_EQ(V().GenerateGammaBin({}, 8).value().size(), 96u);
}

TEST_F(RecordBuildersTest, DefaultValuesHoldGrayScaleBitWidthAndTheAntiGammaTable) {
  auto r = V().GenerateDefaultValueBin();
  ASSERT_FALSE(r.error());
  ASSERT_EQ(r.value().size(), 1634u);
  EXPECT_EQ(ReadLE(r.value(), 0, 4), 33u);
  EXPECT_EQ(ReadLE(r.value(), 33, 4), 33u);
  EXPECT_EQ(ReadLE(r.value(), 66, 4), 1568u);
  std::vector<Rec> recs = Records(r.value());
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0], (Rec{0x02000025, "10", 50, 0}));
  EXPECT_EQ(recs[1], (Rec{0x020004C2, "0A", 50, 0}));
  EXPECT_EQ(recs[2].addr, 0x44000000u);
  EXPECT_EQ(recs[2].wait, 50);
  const std::string table = r.value().substr(66 + 32);
  ASSERT_EQ(table.size(), 1536u);
  EXPECT_EQ(Hex(table.substr(0, 9)), "03 05 06 07 07 08 09 09 0A");
  EXPECT_EQ(Hex(table.substr(511, 1)), "3C");  // 60
  EXPECT_EQ(Hex(table.substr(512, 10)), "3C 00 52 00 63 00 71 00 7D 00");  // 60 82 99 113 125
  EXPECT_EQ(Hex(table.substr(1532, 4)), "FE 03 FF 03");  // 1022 1023
}

TEST(AntiGammaTableTest, ConstantMatchesItsFormula) {
  const auto& table = AntiGammaTable();
  auto round = [](double x) { return static_cast<int>(std::floor(x + 0.5)); };
  const std::vector<int> lower = {0, 29, 264, 334, 349};
  for (int k = 0; k < 512; ++k) {
    const double x = 1023.0 * std::pow((k + 1) / 262144.0, 1 / 2.2);
    int want = round(x);
    if (std::find(lower.begin(), lower.end(), k) != lower.end()) --want;
    EXPECT_EQ(table[k], want) << "k=" << k;
    const int high = table[512 + 2 * k] | (table[512 + 2 * k + 1] << 8);
    EXPECT_EQ(high, round(1023.0 * std::pow((k + 1) / 512.0, 1 / 2.2))) << "k=" << k;
  }
}

TEST_F(RecordBuildersTest, FlashTopologyWritesNineRecordsPerModuleInCoordinateOrder) {
  const std::vector<ModuleBaseInfo> modules = {Module("32", "16", 10, 0, 1), Module("32", "16", 0, 5, 2),
                                               Module("32", "16", 0, 1, 3)};
  auto r = V().GenerateModuleFlashTopoInfoBin(modules);
  ASSERT_FALSE(r.error());
  const std::vector<Rec> recs = Records(r.value());
  ASSERT_EQ(recs.size(), 27u);
  struct Entry {
    uint32_t base;
    const char* busIndex;
    const char* x;
    const char* y;
  };
  const Entry entries[] = {{0x03002010, "03", "00 00", "01 00"},
                           {0x03002020, "02", "00 00", "05 00"},
                           {0x03002030, "01", "0A 00", "00 00"}};
  for (size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const uint32_t b = entries[p].base;
    const std::vector<Rec> want = {{b, "05", 50, 0},
                                   {b + 2, entries[p].busIndex, 0, 0},
                                   {b + 3, "02", 0, 0},
                                   {b + 4, "03", 0, 0},
                                   {b + 5, entries[p].x, 0, 0},
                                   {b + 7, entries[p].y, 0, 0},
                                   {b + 9, "20 00", 50, 0},
                                   {b + 11, "10 00", 50, 0},
                                   {b + 13, "06", 0, 0}};
    EXPECT_EQ(std::vector<Rec>(recs.begin() + 9 * p, recs.begin() + 9 * (p + 1)), want);
  }
}

TEST_F(RecordBuildersTest, FunctionSettingsComposeTheirPartsInOrder) {
  CabinetFuncCfgInfo cfg;
  cfg.CorrectionSwitchInfo = {{BrightnessSwitch, true}};
  cfg.FunctionSwitchInfo.ImageTypeWhenNoLink = PreviousFrame;
  cfg.FunctionSwitchInfo.ImageTypeWhenNoVideo = PrestoreImage;
  cfg.FunctionSwitchInfo.OptimizationLevel = MiddleLevel;
  cfg.FunctionSwitchInfo.IndicatorLightState = true;
  cfg.ThresholdInfo = Threshold(1, 2, 3);
  cfg.ThresholdInfo.ThresholdSwitchState = true;
  cfg.ThresholdInfo.LowThreshold.ThresholdGamma = {0x10, 0x20, 0x10030};
  cfg.ThresholdInfo.ThresholdCoefficient = {0.5, 1.0, 1.5};
  auto r = V().GenerateCabinetFuncCfgBin(cfg);
  ASSERT_FALSE(r.error());
  EXPECT_EQ(Records(r.value()), (std::vector<Rec>{{0x02000051, "0B", 50, 0},
                                                  {0x02000053, "F9", 0, 50},
                                                  {0x0200007A, "15", 50, 0},
                                                  {0x02000079, "00", 50, 0},
                                                  {0x02000099, "FF", 50, 0},
                                                  {0x020004F4, "05", 0, 50},
                                                  {0x0200009D, "10 00", 0, 0},
                                                  {0x0200009F, "20 00", 0, 0},
                                                  {0x020000A1, "30 00", 0, 0},
                                                  {0x020004FE, "41 0C", 0, 0},
                                                  {0x020000A5, "00 04", 0, 0},
                                                  {0x020000A7, "FF 07", 0, 0},
                                                  {0x020000A9, "FF 0B", 0, 0}}));
}

TEST_F(RecordBuildersTest, CabinetStructureLeavesOutWhatCannotBeFormedAndKeepsTheRest) {
  // The first module as given, not in topology order, stands for all.
  CabinetStructureInfo s = Structure("abc", "abc", {Module("64", "32", 9, 0), Module("16", "8", 0, 0)});
  s.ModuleBaseInfo[0].RgbCode = "x";
  auto r = V().GenerateCabinetStructureInfoBin(s);
  ASSERT_FALSE(r.error()) << r.error().Text();
  const std::vector<Rec> recs = Records(r.value());
  ASSERT_GE(recs.size(), 7u);
  EXPECT_EQ(std::vector<Rec>(recs.begin(), recs.begin() + 7),
            (std::vector<Rec>{{0x0200000A, "40", 50, 0},
                              {0x0200000B, "20", 50, 0},
                              {0x02000010, "06", 50, 0},
                              {0x02000016, "04", 0, 0},
                              {0x02000015, "08", 0, 0},
                              {0x03000000, "01 00", 50, 0},
                              {0x03002000, "02 05", 50, 0}}));
  // Cabinet sizes that are not numbers give ratios of 0; the topology follows.
  const std::vector<uint32_t> rest = Addrs(std::vector<Rec>(recs.begin() + 7, recs.end()));
  ASSERT_EQ(rest.size(), 2u + 18u);
  EXPECT_EQ(rest[0], 0x03002002u);
  EXPECT_EQ(rest[1], 0x03002003u);
  EXPECT_EQ(rest[2], 0x03002010u);
  EXPECT_EQ(recs[9 + 6].data, "10 00");  // first topology entry: the module at (0, 0)
  EXPECT_TRUE(log_->Mentions("cabinet height"));
}

TEST_F(RecordBuildersTest, CabinetStructureWritesEveryRecordOfAWellFormedCabinet) {
  auto r = V().GenerateCabinetStructureInfoBin(Structure("128", "64", {Module("64", "32", 0, 0)}));
  ASSERT_FALSE(r.error());
  EXPECT_EQ(Addrs(Records(r.value())),
            (std::vector<uint32_t>{0x0200000A, 0x0200000B, 0x02000010, 0x02000016, 0x02000015, 0x02000017, 0x02000019,
                                   0x0200005C, 0x03000000, 0x03002000, 0x03002002, 0x03002003, 0x03002010, 0x03002012,
                                   0x03002013, 0x03002014, 0x03002015, 0x03002017, 0x03002019, 0x0300201B,
                                   0x0300201D}));
}

}  // namespace
}  // namespace pylora::cabinetpacket
