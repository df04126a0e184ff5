// The alarm-code catalogue as a table: which codes it holds, how entries share
// their causes and suggestions, and what GetDescribe gives in each language.
#include "plugin/servicehandler/monitor/alarm_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace pylora::monitor {
namespace {

using ::testing::ElementsAre;
using model::Multilingual;

const std::set<ErrorCode> kRecovery{106,  107,  109,  210,  211,  212,  213,  214,   217,   220,   223,   226,   229,
                                    232,  235,  301,  302,  403,  404,  405,  407,   408,   409,   410,   411,   611,
                                    612,  613,  616,  617,  621,  623,  626,  629,   632,   701,   703,   905,   1001,
                                    1004, 1300, 1302, 1306, 1501, 1502, 10270, 10701, 10703, 11001, 11004};

std::set<ErrorCode> ExpectedCodes() {
  std::set<ErrorCode> codes{102, 103, 104, 105, 106, 107, 109, 110, 111, 113, 114, 300, 301, 302, 600, 601, 602,
                            603, 604, 607, 608, 609, 610, 611, 612, 613, 616, 617, 620, 621, 622, 623, 624, 625,
                            626, 627, 628, 629, 630, 631, 632, 700, 701, 702, 703, 904, 905, 1000, 1001, 1002, 1003,
                            1004, 1005, 1300, 1301, 1302, 1303, 1306, 1307, 1500, 1501, 1502, 10269, 10270, 10271,
                            10700, 10701, 10702, 10703, 11000, 11001, 11002, 11003, 11004, 11005};
  for (ErrorCode c = 200; c <= 235; ++c) codes.insert(c);
  for (ErrorCode c = 400; c <= 411; ++c) codes.insert(c);
  return codes;
}

TEST(AlarmCatalogueTest, HoldsExactlyTheListedCodes) {
  std::set<ErrorCode> codes;
  for (const auto& [code, entry] : ErrCode()) codes.insert(code);
  EXPECT_EQ(ErrCode().size(), 123u);
  EXPECT_EQ(codes, ExpectedCodes());
  for (ErrorCode missing : {0, 101, 108, 112, 236, 250, 268, 269, 270, 271, 500, 506, 605, 606, 614, 615, 618, 619,
                            800, 803, 900, 903, 1204, 1304, 1305}) {
    EXPECT_FALSE(ErrCode().contains(missing)) << missing;
  }
}

TEST(AlarmCatalogueTest, EveryEntryIsBilingualAndRecoveryEntriesAdviseNothing) {
  const Multilingual none{"None.", "无"};
  size_t recovery = 0;
  for (const auto& [code, e] : ErrCode()) {
    EXPECT_FALSE(e.Describe.En.empty()) << code;
    EXPECT_FALSE(e.Describe.Cn.empty()) << code;
    EXPECT_FALSE(e.PossibleCauses.empty()) << code;
    EXPECT_FALSE(e.Suggestion.empty()) << code;
    for (const auto& list : {e.PossibleCauses, e.Suggestion}) {
      for (const Multilingual& m : list) {
        EXPECT_FALSE(m.Cn.empty()) << code;
        if (code != FpgaFanSpeedHigh) {
          EXPECT_FALSE(m.En.empty()) << code;
        }
      }
    }
    if (kRecovery.contains(code)) {
      ++recovery;
      EXPECT_THAT(e.PossibleCauses, ElementsAre(none)) << code;
      EXPECT_THAT(e.Suggestion, ElementsAre(none)) << code;
    } else {
      EXPECT_NE(e.PossibleCauses.front(), none) << code;
    }
  }
  EXPECT_EQ(recovery, 50u);
}

TEST(AlarmCatalogueTest, EntriesShareTheirListsAsGrouped) {
  struct Group {
    const char* what;
    std::vector<ErrorCode> codes;
    bool causes = true;
  } groups[] = {
      {"fans too high", {200, 202, 204, 218, 221, 224, 227, 230, 233}},
      {"fans too slow", {201, 203, 205, 207, 209, 216, 219, 222, 225, 228, 231, 234}},
      {"temperatures too high", {104, 1002, 11002, 10269}},
      {"temperatures too low", {105, 1000, 11000}},
      {"mainboard voltage", {102, 103}},
      {"input card voltage", {1003, 1005}},
      {"output card voltage", {11003, 11005}},
      {"cabinet voltage", {601, 602}},
      {"module voltage", {607, 608}},
      {"ethernet ports", {400, 406}},
      {"humidity", {630, 631}},
      {"FPGA fans suggestions", {200, 206}, false},
  };
  for (const Group& g : groups) {
    const ErrCodeDescribe& first = ErrCode().at(g.codes.front());
    for (ErrorCode c : g.codes) {
      if (g.causes) {
        EXPECT_EQ(ErrCode().at(c).PossibleCauses, first.PossibleCauses) << g.what << " " << c;
      }
      EXPECT_EQ(ErrCode().at(c).Suggestion, first.Suggestion) << g.what << " " << c;
    }
  }
  // 206 differs from 200 in its first cause only.
  const auto& c200 = ErrCode().at(200).PossibleCauses;
  const auto& c206 = ErrCode().at(206).PossibleCauses;
  ASSERT_EQ(c206.size(), 3u);
  EXPECT_EQ(c206[0], (Multilingual{"FPGA temperature too high, causing the fan to operate at full speed.",
                                   "FPGA温度过高，风扇满载运行"}));
  EXPECT_EQ(std::vector(c206.begin() + 1, c206.end()), std::vector(c200.begin() + 1, c200.end()));
  // 702 and 10702 have the same shape, each with its own card word.
  EXPECT_EQ(ErrCode().at(702).PossibleCauses.size(), ErrCode().at(10702).PossibleCauses.size());
  EXPECT_NE(ErrCode().at(702).PossibleCauses, ErrCode().at(10702).PossibleCauses);
  EXPECT_EQ(ErrCode().at(200).PossibleCauses.size(), 3u);
  EXPECT_EQ(ErrCode().at(200).Suggestion.size(), 4u);
  EXPECT_EQ(ErrCode().at(201).PossibleCauses.size(), 2u);
  EXPECT_EQ(ErrCode().at(104).PossibleCauses.size(), 3u);
  EXPECT_EQ(ErrCode().at(105).Suggestion.size(), 1u);
}

TEST(AlarmCatalogueTest, DescriptionsReadExactlyAsListed) {
  struct Case {
    ErrorCode code;
    const char* en;
  } cases[] = {
      {202, "Fan (Chassis) 1 speed too high."},  {218, "Fan (Chassis) 1  speed too high."},
      {208, "FPGA_B fan speed height."},         {106, "Mainboard voltage normal"},
      {408, "Ethernet output port connected."},  {410, "Ethernet port of OPT output port connected."},
      {411, "OPT output port connected."},       {700, "Input card disconnected"},
      {11002, "Output card temperature too high."}, {1500, "ST 2110 OPT port disconnected."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrCode().at(c.code).Describe.En, c.en) << c.code;
  EXPECT_EQ(ErrCode().at(10703).Describe, (Multilingual{"Output card match.", "输出"}));
  EXPECT_EQ(ErrCode().at(110).PossibleCauses[2].En, "mulfunctioning  receiving card.");
}

TEST(AlarmCatalogueTest, GetDescribePicksTheLanguage) {
  struct Case {
    ErrorCode code;
    model::LanguageType lang;
    std::string desc;
    std::vector<std::string> causes;
    std::vector<std::string> suggestions;
  } cases[] = {
      {215, 0, "FPGA fan speed height.",
       {"Signal issue with the fan cables.", "", "Excessive dust on the fan."},
       {"Check if the fan is rotating properly.", "Replace the fan and check if the rotation speed is normal.",
        "Check if the fan cables are functioning properly.", "Check if there is excessive dust on the fan."}},
      {215, 1, "FPGA风扇转速偏高",
       {"风扇速度采集的线缆信号异常", "风扇老化，引发控制异常", "风扇灰尘较多"},
       {"检测风扇旋转是否正常", "更换风扇，检测转速是否正常", "检测风扇线缆是否正常", "检测风扇上的灰尘是否过多"}},
      {215, 2, "FPGA fan speed height.",
       {"Signal issue with the fan cables.", "", "Excessive dust on the fan."},
       {"Check if the fan is rotating properly.", "Replace the fan and check if the rotation speed is normal.",
        "Check if the fan cables are functioning properly.", "Check if there is excessive dust on the fan."}},
      {210, 0, "Fan (Chassis) speed normal.", {"None."}, {"None."}},
      {210, 1, "机箱风扇转速正常", {"无"}, {"无"}},
      {210, 2, "Fan (Chassis) speed normal.", {"None."}, {"None."}},
      {101, 0, "", {}, {}},
      {101, 1, "", {}, {}},
      {904, 1, "箱体电源故障", {"箱体电源连接断开", "箱体电源有损坏"}, {"请检查电源接口连接状态", "请更换电源"}},
  };
  for (const Case& c : cases) {
    screen::MonitorInfoTableItemProblemType p = GetDescribe(c.code, c.lang, ErrCode());
    EXPECT_EQ(p.Desc, c.desc) << c.code << "/" << c.lang;
    EXPECT_EQ(p.PossibleCauses, c.causes) << c.code << "/" << c.lang;
    EXPECT_EQ(p.Suggestion, c.suggestions) << c.code << "/" << c.lang;
    EXPECT_TRUE(p.DetailNote.empty());
  }
}

TEST(AlarmCatalogueTest, ChineseFallsBackToEnglishWhenItHasNoText) {
  ErrCodeTable table{{1, ErrCodeDescribe{{"Only English.", ""}, {{"cause", ""}}, {{"", "建议"}}}}};
  screen::MonitorInfoTableItemProblemType p = GetDescribe(1, model::Chinese, table);
  EXPECT_EQ(p.Desc, "Only English.");
  EXPECT_THAT(p.PossibleCauses, ElementsAre("cause"));
  EXPECT_THAT(p.Suggestion, ElementsAre("建议"));
  EXPECT_THAT(GetDescribe(1, model::English, table).Suggestion, ElementsAre(""));
}

}  // namespace
}  // namespace pylora::monitor
