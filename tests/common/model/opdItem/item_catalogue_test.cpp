#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/model/opdItem/item_codes.h"
#include "common/model/opdItem/opd_item.h"
#include "common/model/opdItem/value_transfer.h"
#include "tandrel/common/opd_item_code.h"

namespace pylora::opditem {
namespace {

class ItemCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLanguage(English); }
  void TearDown() override { SetLanguage(English); }
};

TEST_F(ItemCatalogueTest, TableHoldsEveryRowOnceSortedByCode) {
  ASSERT_EQ(itemMap.size(), 505u);
  size_t withFormatter = 0;
  std::set<ValueTransfer> formatters;
  for (size_t i = 0; i < itemMap.size(); ++i) {
    const ItemRow& row = itemMap[i];
    if (i > 0) {
      EXPECT_LT(itemMap[i - 1].code, row.code) << "codes ascend and occur once";
    }
    EXPECT_FALSE(row.item.en.empty()) << row.code;
    EXPECT_EQ(row.item.cn.empty(), row.code == 1080 || row.code == 1082) << row.code;
    if (row.item.valueTransfer != nullptr) {
      ++withFormatter;
      formatters.insert(row.item.valueTransfer);
      EXPECT_TRUE(row.code >= 101 && row.code <= 639) << "only items carry formatters: " << row.code;
    } else {
      bool expected = row.code <= 16 || row.code >= 1000 || row.code == 102 || row.code == 116 || row.code == 117;
      EXPECT_TRUE(expected) << "item without formatter: " << row.code;
    }
  }
  EXPECT_EQ(withFormatter, 214u);
  EXPECT_EQ(formatters.size(), 131u);
  size_t boolRows = 0;
  for (const ItemRow& row : itemMap) boolRows += row.item.valueTransfer == &boolTransfer;
  EXPECT_EQ(boolRows, 37u);
}

TEST_F(ItemCatalogueTest, CodesInsideTheRangesWithoutRowAreAbsent) {
  std::vector<std::pair<int64_t, int64_t>> gaps = {
      {5, 9},       {105, 105},   {127, 127},   {129, 130},   {133, 135},   {283, 283},   {313, 320},
      {325, 330},   {425, 431},   {437, 439},   {447, 449},   {456, 460},   {466, 469},   {604, 610},
      {616, 616},   {620, 620},   {624, 626},   {630, 630},   {635, 636},   {1110, 1110}, {1118, 1119},
      {1151, 1151}, {1158, 1158}, {1162, 1162}, {1177, 1199}, {1229, 1229}, {1277, 1277}, {1291, 1299}};
  size_t absent = 0;
  for (auto [first, last] : gaps) {
    for (int64_t code = first; code <= last; ++code) {
      EXPECT_EQ(Find(code), nullptr) << code;
      ++absent;
    }
  }
  EXPECT_EQ(absent, 104u);
  for (int64_t code : {-1L, 17L, 100L, 640L, 999L, 1316L}) EXPECT_EQ(Find(code), nullptr) << code;
}

TEST_F(ItemCatalogueTest, CodeWithoutRowGivesUnknownItemAndBothRawValues) {
  ItemTexts t = Get(105, R"({"a": 1})", " 7 ");
  EXPECT_EQ(t.label, "Unknown Item");
  EXPECT_EQ(t.current, R"({"a": 1})");
  EXPECT_EQ(t.origin, " 7 ");
  SetLanguage(Chinese);
  t = Get(105, "", "x");
  EXPECT_EQ(t.label, "未知项");
  EXPECT_EQ(t.current, "");
  EXPECT_EQ(t.origin, "x");
}

TEST_F(ItemCatalogueTest, CodeZeroHasItsOwnRowWithTheUnknownItemText) {
  ASSERT_NE(Find(OPDItemNull), nullptr);
  EXPECT_EQ(Find(OPDItemNull)->valueTransfer, nullptr);
  EXPECT_EQ(GetItemName(0), "Unknown Item");
  EXPECT_EQ(GetItemName(0), GetItemName(105));
  EXPECT_EQ(GetItemName(-7), "Unknown Item");
  EXPECT_EQ(Get(0, "1", "2").label, "Unknown Item");
}

TEST_F(ItemCatalogueTest, RowWithoutFormatterShowsTheRawJsonText) {
  const std::string object = R"({ "width" : 1920,"height":1080 , "name":"A\u00e9"})";
  ItemTexts t = Get(102, object, object);
  EXPECT_EQ(t.label, "Screen resolution");
  EXPECT_EQ(t.current, object);
  EXPECT_EQ(t.origin, object);
  t = Get(102, "", "");
  EXPECT_EQ(t.current, "");
  EXPECT_EQ(t.origin, "");
}

std::vector<std::string> calls;
std::string Recording(std::string_view raw) {
  calls.emplace_back(raw);
  return "<" + std::string(raw) + ">";
}

TEST_F(ItemCatalogueTest, FormatterSeesTheCurrentValueBeforeTheOriginValue) {
  const opdItem row{"Label", "标签", &Recording};
  struct Case {
    const char* current;
    const char* origin;
  } cases[] = {{"1", "2"}, {"", "2"}, {"1", ""}, {"", ""}};
  for (const Case& c : cases) {
    calls.clear();
    ItemTexts t = Get(row, c.current, c.origin);
    EXPECT_EQ(calls, (std::vector<std::string>{c.current, c.origin}));
    EXPECT_EQ(t.label, "Label");
    EXPECT_EQ(t.current, "<" + std::string(c.current) + ">");
    EXPECT_EQ(t.origin, "<" + std::string(c.origin) + ">");
  }
  calls.clear();
}

TEST_F(ItemCatalogueTest, TextsInBothLanguages) {
  struct Case {
    int64_t code;
    const char* en;
    const char* cn;
  } cases[] = {
      {1080, "Enable", "Enable"},
      {1082, "Value", "Value"},
      {215, "Gamma", "Gamma"},
      {1009, "Off", "关闭"},
      {1002, "Off", "关"},
      {114, "Phase Offset Coefficient", "相位偏移角度"},
      {115, "Phase Offset Coefficient", "相位偏移分数"},
      {116, "Phase Offset Coefficient", "相位偏移行数"},
      {117, "Phase Offset Coefficient", "相位偏移像素"},
      {507, "Domain", "域设置"},
      {508, "Domain", "同步消息间隔"},
      {123, "Right eye offset (side-by-side)", "右眼起始位置（左右）"},
      {203, "Cabinet resolution width", "箱体分辨率 宽度"},
      {413, "Yello HSB", "黄HSB"},
      {424, "Black RGBB", "黑RGB"},
      {434, "3D LUT strength", "3D LUT 强度"},
      {504, "Registration IP", "注册 IP"},
      {512, "Video stream destination IP (primary OPT)", "视频流目的 IP（主光口）"},
      {1000, "null", "无"},
      {1123, "presetSequenceNumberTransfer", "预设编号"},
      {1127, "StartTime", "日期"},
      {1204, "ST2084(PQ)", "ST2084（PQ）"},
      {1285, "ST 2110 SFP1", "ST 2110 SFP1"},
      {1315, "Anchor point", "锚点"},
      {16, "Note", "备注"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetItemName(c.code), c.en) << c.code;
  SetLanguage(Chinese);
  for (const Case& c : cases) EXPECT_EQ(GetItemName(c.code), c.cn) << c.code;
}

TEST_F(ItemCatalogueTest, DistinctCodesWithIdenticalTextsAndFormatters) {
  for (auto [a, b] : {std::pair{440, 623}, {472, 527}, {473, 528}, {474, 529}, {601, 617}}) {
    const opdItem* x = Find(a);
    const opdItem* y = Find(b);
    ASSERT_TRUE(x && y) << a << " " << b;
    EXPECT_EQ(x->en, y->en) << a;
    EXPECT_EQ(x->cn, y->cn) << a;
    EXPECT_EQ(x->valueTransfer, y->valueTransfer) << a;
  }
  EXPECT_EQ(Find(440)->valueTransfer, &sequenceNumberTransfer);
  EXPECT_EQ(Find(601)->valueTransfer, &boolTransfer);
}

TEST_F(ItemCatalogueTest, LanguageOtherThanChineseGivesEnglish) {
  for (LanguageType lang : {MaxLanguageType, LanguageType{-1}, LanguageType{3}, English}) {
    SetLanguage(Chinese);
    EXPECT_EQ(GetItemName(214), "亮度");
    SetLanguage(lang);
    EXPECT_EQ(currentLanguage.load(), English) << lang;
    EXPECT_EQ(GetItemName(214), "Brightness") << lang;
    EXPECT_EQ(Get(105, "", "").label, "Unknown Item") << lang;
  }
}

TEST_F(ItemCatalogueTest, ItemCodesAndCatalogueCodesAreSeparateEnumerations) {
  EXPECT_EQ(tandrel::screen::OPDItemLayoutCode, 106);
  EXPECT_EQ(OPDItemLayoutCode, 1300);
  EXPECT_EQ(tandrel::screen::OPDItemBrightnessCode, 214);
  EXPECT_EQ(OPDItemBrightnessCode, 1073);
  EXPECT_EQ(tandrel::screen::OPDItemScreenNameCode, 101);
  EXPECT_EQ(OPDItemScreenNameCode, 1044);
  EXPECT_EQ(OPDItemMsCode, 1025);
  EXPECT_EQ(GetItemName(tandrel::screen::OPDItemScreenNameCode), "Screen name");
  EXPECT_EQ(GetItemName(OPDItemScreenNameCode), "ScreenName");
}

}  // namespace
}  // namespace pylora::opditem
