#include "tandrel/common/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pylora::tandrel::report {
namespace {

using ::testing::ElementsAre;

TEST(ReportTableTest, EachReportTypeDecodesIntoItsRecord) {
  struct Case {
    std::string_view type;
    const char* data;
    size_t index;  // position of the record in ReportRecord
  };
  const Case cases[] = {
      {"canvasScaleChange", R"({"screenID":"s"})", 0},
      {"hierarchyChange", R"({"projectID":"p"})", 1},
      {"screenDeleteChange", R"({"screenIDList":["a"]})", 2},
      {"deviceLockChange", R"({"locked":1})", 3},
      {"deviceBackupChange", R"({"master":"m"})", 4},
      {"upgradeProcessChange", R"({"totalRate":5})", 5},
      {"mailMonitorInfoChange", R"({"ScreenID":"s"})", 6},
      {"diagnosticsInfoChange", R"({"screenId":"s"})", 7},
      {"diagnosisStateChange", R"({"state":true})", 8},
      {"diagnosisProgressChange", R"({"progress":0.5})", 9},
  };
  ASSERT_EQ(ReportTypes().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(ReportTypes()[i], c.type);
    EXPECT_TRUE(HasReportRecord(c.type)) << c.type;
    auto record = DecodeReportRecord(c.type, c.data);
    ASSERT_TRUE(record.ok()) << c.type << ": " << record.error().Text();
    EXPECT_EQ(record.value().index(), c.index) << c.type;
    EXPECT_EQ(ReportTypeOf(record.value()), c.type);
  }
}

TEST(ReportTableTest, OtherTypesHaveNoRecordAndBadDataFails) {
  for (std::string_view type : {"CanvasScaleChange", "cabinetsChange", "ScreensCabinetsCountChange", ""}) {
    EXPECT_FALSE(HasReportRecord(type)) << type;
  }
  auto unknown = DecodeReportRecord("cabinetsChange", "{}");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), R"(no record for report type "cabinetsChange")");

  auto bad = DecodeReportRecord("deviceLockChange", R"({"locked":256})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "json: cannot unmarshal number 256 into field locked of type uint8");
  EXPECT_FALSE(DecodeReportRecord("screenDeleteChange", "[1]").ok());
}

TEST(CanvasScaleMsgTest, IsAScreenObjectWithoutAWrappingKey) {
  const std::string text =
      R"({"screenID":"{s}","screenName":"Main","cryptoCabinetNum":0,"createTime":"t","workingMode":0,)"
      R"("lowLatency":true,"layoutMode":1,"screenIndex":2,"monitorSlotId":0,"position":{"x":10,"y":20},)"
      R"("screenGroupID":"","ordinal":0,"canvases":[{"canvasID":3,"backupType":0,"outputCardId":1,)"
      R"("outputCardModeId":0,"canvasSerialNum":0,"inputID":0,"size":{"width":640,"height":480},"isCustomSize":false,)"
      R"("ordinal":0,"position":{"x":0,"y":0},"rectSize":{"width":0,"height":0},"cabinets":null,"groups":null,)"
      R"("maxFrameRate":0,"layoutLines":null,"zorder":0,"frequencyPhaseStatus":0,"lastSize":{"width":0,"height":0},)"
      R"("sizeMode":0,"canvasInWorkingMode":null}],"layersInWorkingMode":null,)";
  CanvasScaleMsg msg;
  // The input port is left out of the report: it is written back with its zero values.
  ASSERT_FALSE(json::Decode(text + R"("masterFrameRate":0,"selectedPageID":0,"pageInfos":null,"outputMode":0})", &msg));
  EXPECT_EQ(msg.ScreenID, "{s}");
  std::string encoded = json::Encode(msg);
  EXPECT_EQ(encoded.substr(0, text.size()), text);
  EXPECT_EQ(encoded, json::Encode(static_cast<const screen::Screen&>(msg)));

  // The screen's operations answer for the report.
  EXPECT_EQ(msg.GetDelayMode(), screen::NoDelay);
  EXPECT_EQ(msg.GetOutputSize(3).value(), (Size{640, 480}));
  ::testing::internal::CaptureStdout();
  screen::Screen clone = msg.Clone();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(clone.ScreenID, "{s}");
}

TEST(MailMonitorInfoTest, ScreenIdInLowerCaseStillFillsTheFieldAndRowsAreKept) {
  MailMonitorInfo info;
  ASSERT_FALSE(json::Decode(
      R"({"screenID":"s1","screenname":"Main","DeviceModuleID":4097,)"
      R"("cabinetAlarmInfoList":[{"timestamp":"2024-03-05 14:07:09","alarmStatus":1,"outputCardId":2,)"
      R"("netPortIndex":-1,"cabinetIndex":3,"cabinetID":18446744073709551615,"rvCardID":7,"errorCode":600,)"
      R"("errorCodeExtend":"[]","value":1.5,"minNormalValue":0,"maxNormalValue":80.5}],)"
      R"("moduleAlarmInfoList":[{"value": 1.50, "index":2}],"deviceAlarmInfoList":[]})",
      &info));
  EXPECT_EQ(info.ScreenID, "s1");
  EXPECT_EQ(info.ScreenName, "Main");
  ASSERT_EQ(info.CabinetAlarmInfoList->size(), 1u);
  const auto& row = info.CabinetAlarmInfoList->at(0);
  EXPECT_EQ(row.NetPortIndex, -1);
  EXPECT_EQ(row.CabinetID, 18446744073709551615u);
  EXPECT_EQ(row.ErrorCode, 600);
  EXPECT_EQ(row.MaxNormalValue, 80.5f);

  std::string out = json::Encode(info);
  EXPECT_EQ(out.rfind(R"({"ScreenID":"s1","ScreenName":"Main","DeviceName":"","DeviceModuleID":4097,)", 0), 0u) << out;
  ASSERT_EQ(info.ModuleAlarmInfoList->size(), 1u);
  EXPECT_EQ(info.ModuleAlarmInfoList->at(0).Value, 1.5f);
  EXPECT_EQ(info.ModuleAlarmInfoList->at(0).Index, 2);
  EXPECT_NE(out.find(R"("index":2,"rvCardID":0,"errorCode":0,"value":1.5,"minNormalValue":0,"maxNormalValue":0}],)"
                     R"("deviceAlarmInfoList":[],)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("sourceAlarmInfoList":null)"), std::string::npos);

  for (const char* bad : {R"({"cabinetAlarmInfoList":[{"netPortIndex":128}]})",
                          R"({"cabinetAlarmInfoList":[{"alarmStatus":-1}]})",
                          R"({"cabinetAlarmInfoList":[{"errorCode":"600"}]})", R"({"DeviceModuleID":-1})",
                          R"({"moduleAlarmInfoList":{}})"}) {
    MailMonitorInfo m;
    EXPECT_TRUE(json::Decode(bad, &m)) << bad;
  }
}

TEST(DiagnosisReportsTest, StateProgressAndResultRecords) {
  DiagnosisStateChangeMsg state;
  ASSERT_FALSE(json::Decode(R"({"state": true, "type": 2})", &state));
  EXPECT_TRUE(state.IsRunning);
  EXPECT_EQ(state.DiagnosticsType, 2);

  DiagnosisProgressChangeMsg progress;
  ASSERT_FALSE(json::Decode(R"({"screenId":"s","progress":12.5,"status":1})", &progress));
  EXPECT_EQ(progress, (DiagnosisProgressChangeMsg{"s", 12.5, 1}));

  const std::string text =
      R"({"screenId":"s","type":[1,2],"time":1700000000,"isSendEmail":true,"diagnosticsType":1,"isRunning":false,)"
      R"("cids":[5,6],"baseInfo":{"screenName":"Main"},"ledDetect":[{"cabinetID":5}],"ledDetectCabinets":[5],)"
      R"("originCompare":null,"monitorInfo":{"a":1},"inspectInfo":null,"collectedInfo":null,"errorBitCabinets":[],)"
      R"("interruptCabinets":null,"diagnosticsResult":2,"alarmInfo":{"count":0}})";
  DiagnosticsInfoChangeMsg result;
  ASSERT_FALSE(json::Decode(text, &result));
  EXPECT_EQ(result.ScreenId, "s");
  EXPECT_THAT(*result.DiagnosisItem, ElementsAre(1, 2));
  EXPECT_THAT(*result.CabinetIDList, ElementsAre(5, 6));
  EXPECT_EQ(result.DiagnosticsResult, 2);
  EXPECT_EQ(json::Encode(result), text);
  EXPECT_TRUE(json::Decode(R"({"diagnosticsResult":256})", &result));
}

TEST(ReportRecordsTest, EmbeddedMembersSitAtTheTopLevel) {
  HierarchyChangeMsg h;
  ASSERT_FALSE(json::Decode(
      R"({"projectID":"p","name":"P","ordinal":1,"screenGroups":[{"screenGroupID":"g","name":"G","ordinal":0,)"
      R"("screens":[{"screenID":"s","name":"S","ordinal":2,"canvasID":[1,2]}]}],"screens":null})",
      &h));
  EXPECT_EQ(h.ProjectID, "p");
  EXPECT_THAT(*h.ScreenGroups->at(0).Screens->at(0).CanvasIDs, ElementsAre(1, 2));
  EXPECT_EQ(json::Encode(h),
            R"({"projectID":"p","name":"P","ordinal":1,"screenGroups":[{"screenGroupID":"g","name":"G","ordinal":0,)"
            R"("screens":[{"screenID":"s","name":"S","ordinal":2,"canvasID":[1,2]}]}],"screens":null})");

  UpgradeProcessChangeMsg u;
  ASSERT_FALSE(json::Decode(R"({"totalRate":40,"processrate":10,"status":1,"upgradeType":1})", &u));
  EXPECT_EQ(u.AllUpgradeProcess.ProcessRate, 10);
  EXPECT_EQ(u.UpgradeType, device::SubCard);
  EXPECT_EQ(json::Encode(u),
            R"({"totalRate":40,"totalStatus":0,"processrate":10,"status":1,"failedinfo":"","subCards":null,)"
            R"("upgradeType":1})");

  EXPECT_EQ(json::Encode(DeviceGroupInfoChangeMsg{"u", "g", true}),
            R"({"uuid":"u","groupName":"g","isAllowSingleDev":true})");
  CabinetsChangeMsg cabinets{std::vector<output::PortListInfo>{{0, 0, std::vector<uint16_t>{3, 1}}}};
  EXPECT_EQ(json::Encode(cabinets), R"({"changeCabinets":[{"outputCardID":0,"canvasID":0,"outputIDs":[3,1]}]})");
  OutputPortLinkChangeMsg link{std::vector<output::PortLinkState>{{0, 300, true, false, 1}}};
  EXPECT_EQ(json::Encode(link),
            R"({"portLinkState":[{"cardId":0,"port":300,"linkState":true,"backupState":false,"type":1}]})");
}

}  // namespace
}  // namespace pylora::tandrel::report
