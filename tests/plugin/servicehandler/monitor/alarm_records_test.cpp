// The alarm records of a device report read under the device protocol's keys,
// and the extension lists that records carry as JSON text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "plugin/servicehandler/monitor/alarm_text.h"
#include "tandrel/common/report.h"

namespace pylora::monitor {
namespace {

namespace report = tandrel::report;

TEST(AlarmRecordsTest, DeviceProtocolKeysAreReadExactly) {
  report::MailMonitorInfo info;
  ASSERT_FALSE(json::Decode(
      R"({"ScreenID":"s","DeviceModuleID":5377,)"
      R"("netPortAlarmInfoList":[{"OutputCardID":9,"canVasID":2,"netPortIndex":-3,"outputPortType":5,"errorCode":406}],)"
      R"("transmitterAlarmInfoList":[{"3DTransmitterId":77,"outputCardId":1,"netPortId":300,"index":4,"errorCode":1307}],)"
      R"("inputFiberAlarmInfoList":[{"fiberPortType":2,"fiberPortID":7,"logicID":3,"sourceName":"F1","inputCardID":1}],)"
      R"("subCardAlarmInfoList":[{"cardID":9,"cardType":1,"errorCode":270,"errorCodeExtend":"[{\"index\":40}]"}],)"
      R"("peripheralAlarmInfoList":[{"mfCardId":4294967553,"index":2,"type":1,"errorCode":1303}],)"
      R"("moduleAlarmInfoList":[{"moduleIndex":"2-1","index":1,"value":4.5}],)"
      R"("deviceAlarmInfoList":[{"errorCode":200,"value":3000,"minNormalValue":500,"maxNormalValue":2500}],)"
      R"("mfCardAlarmInfoList":[{"mfCardId":5,"netPortId":1,"errorCode":1301}],)"
      R"("sourceAlarmInfoList":[{"inputCardID":0,"portID":65535,"sourceName":"HDMI1","errorCode":300}]})",
      &info));
  const auto& port = info.NetPortAlarmInfoList->at(0);
  EXPECT_EQ(port.OutputCardID, 9);
  EXPECT_EQ(port.NetPortIndex, -3);
  EXPECT_EQ(port.OutputPortType, 5);
  EXPECT_EQ(info.TransmitterAlarmInfoList->at(0).TransmitterId, 77u);
  EXPECT_EQ(info.TransmitterAlarmInfoList->at(0).NetPortId, 300);
  const auto& fiber = info.InputFiberAlarmInfoList->at(0);
  EXPECT_EQ(fiber.FiberType, 2);
  EXPECT_EQ(constructInputFiberName(fiber, model::English), "F1(Primary)") << "only 1 is the backup fibre";
  EXPECT_EQ(info.SubCardAlarmInfoList->at(0).ErrorCodeExtend, R"([{"index":40}])");
  EXPECT_EQ(info.PeripheralAlarmInfoList->at(0).MfCardId, 4294967553u);
  EXPECT_EQ(info.ModuleAlarmInfoList->at(0).ModuleIndex, "2-1");
  EXPECT_EQ(info.DeviceAlarmInfoList->at(0).MaxNormalValue, 2500.0f);
  EXPECT_EQ(info.SourceAlarmInfoList->at(0).PortID, 65535);

  std::string out = json::Encode(info);
  for (const char* key : {R"("OutputCardID":9)", R"("3DTransmitterId":77)", R"("fiberPortType":2)"}) {
    EXPECT_NE(out.find(key), std::string::npos) << key << " in " << out;
  }
  for (const char* bad : {R"({"netPortAlarmInfoList":[{"netPortIndex":200}]})",
                          R"({"transmitterAlarmInfoList":[{"3DTransmitterId":-1}]})",
                          R"({"subCardAlarmInfoList":[{"cardType":256}]})"}) {
    report::MailMonitorInfo m;
    EXPECT_TRUE(json::Decode(bad, &m)) << bad;
  }
}

TEST(AlarmRecordsTest, DiagnosisAlarmResultKeepsItsOwnKeysAndCarriesErrorBitsAsTheyCame) {
  report::AlarmInfoResult info;
  ASSERT_FALSE(json::Decode(
      R"({"count":3,"cardAlarmInfos":[{"cardID":9,"cardType":1,"errorCode":270}],)"
      R"("3DTransmitterAlarmInfos":[{"3DTransmitterId":7,"index":1}],)"
      R"("errorBitsAlarmInfos":[{"anything":[1,2]}],"inputFiberAlarmInfos":[{"sourceName":"F1"}],)"
      R"("cabinetAlarmInfos":[{"cabinetIndex":2,"errorCode":601}],"deviceAlarmInfos":[]})",
      &info));
  EXPECT_EQ(info.Count, 3);
  EXPECT_EQ(info.CardAlarmInfos->at(0).ErrorCode, 270);
  EXPECT_EQ(info.TransmitterAlarmInfos->at(0).TransmitterId, 7u);
  EXPECT_EQ(info.InputFiberAlarmInfos->at(0).SourceName, "F1");
  EXPECT_EQ(info.CabinetAlarmInfos->at(0).CabinetIndex, 2);
  EXPECT_TRUE(info.DeviceAlarmInfos && info.DeviceAlarmInfos->empty());
  EXPECT_FALSE(info.ModuleAlarmInfos);
  std::string encoded = json::Encode(info);
  EXPECT_THAT(encoded, ::testing::HasSubstr(R"("errorBitsAlarmInfos":[{"anything":[1,2]}])"));
  EXPECT_THAT(encoded, ::testing::StartsWith(R"({"count":3,"deviceAlarmInfos":[],"cabinetAlarmInfos":[)"));
}

TEST(AlarmRecordsTest, ExtensionTextsThatAreNoListGiveNoEntries) {
  using E = report::ErrorCodeExtendInfo;
  struct Case {
    const char* text;
    std::vector<E> entries;
  } cases[] = {
      {"", {}},
      {"[]", {}},
      {"null", {}},
      {R"({"index":1})", {}},
      {R"([{"index":1,)", {}},
      {"[{\"index\":1,\"status\":2,\"value\":45.5,\"errorCode\":904}]", {E{1, 2, 45.5f, 904}}},
      // A member of the wrong kind stays zero; the rest of the entry is read.
      {R"([{"index":"one","status":2},{"INDEX":3,"value":1e60},7])", {E{0, 2, 0, 0}, E{3, 0, 0, 0}, E{}}},
      {R"([{"status":300,"value":-1.25}])", {E{0, 0, -1.25f, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeErrorCodeExtend(c.text), c.entries) << c.text;
}

}  // namespace
}  // namespace pylora::monitor
