// The pushes' records as the web clients read them: a handled run, the slim
// form of comparisons, and the envelope and failures of every push.
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "plugin/servicehandler/screen/diagnostics/push.h"

namespace pylora::diagtest {
namespace {

using diagnostics::DeviceResult;
using diagnostics::RunView;

class RecordingSocket final : public WebSocket {
 public:
  vyx::Error Broadcast(std::string_view data) override {
    if (fail) return vyx::Error::New("broadcast failed, err: closed");
    pushes.emplace_back(data);
    return {};
  }
  bool fail = false;
  std::vector<std::string> pushes;
};

// A device result carrying every member.
constexpr const char* kFullResult =
    R"({"screenId":"G","type":[3,1],"time":1700000000,"isSendEmail":true,"diagnosticsType":0,"isRunning":false,)"
    R"("cids":[11,12],"baseInfo":{"screenId":"G","screenName":"Lobby","deviceType":1},)"
    R"("ledDetect":[{"id":11,"moduleResult":[{"moduleID":"1/2","totalLightNum":1024,"point":null,)"
    R"("points":[{"x":1,"y":2}],"deadPointCount":{"r":1,"g":0,"b":0}}],"outputCardIndex":1,"outputIndex":2,)"
    R"("cabinetIndex":3}],"ledDetectCabinets":[11],)"
    R"("originCompare":{"screenId":"G","partners":[],"cids":[11],"sn":"SN1","screenName":"Lobby",)"
    R"("controllerName":"C1","deviceType":0,"controllerInfo":[{"id":1,"moduleId":"","name":"brightness",)"
    R"("item":101,"path":["a"],"current":50,"origin":60.5,"screenId":"G","cabinetID":0,"outputCardIndex":0,)"
    R"("outputIndex":0,"cabinetIndex":0}],"cabinetInfo":null,"rvCardInfo":[],)"
    R"("moduleInfo":[{"id":7,"moduleId":"1/2","name":"gamma","item":301}]},)"
    R"("monitorInfo":{"name":"C1","runtime":5,"fanInfos":[{"speed":900}]},)"
    R"("inspectInfo":{"result":2,"info":"fan stopped"},"collectedInfo":[{"cid":11,"data":"x"}],)"
    R"("errorBitCabinets":[12],"interruptCabinets":[11,12],"diagnosticsResult":2,"alarmInfo":{"count":1}})";

constexpr const char* kZeroMonitor =
    R"({"name":"","runtime":0,"totalRuntime":0,"mainBoardTemperature":0,"mainBoardVoltage":0,"backupStatus":0,)"
    R"("fanInfos":null,"voltageInfos":null,"temperatureInfos":null,"powerMonitorInfos":null,)"
    R"("controllerPortMonitorInfos":null,"imbLinkStatus":0,"transmitterStatus":0,"multifunctionCardStatus":0,)"
    R"("cardMonitorInfo":null,"screenSourceStatus":null,"inputFiberStatus":null,"outputStatus":null,)"
    R"("cabinets":null,"rvCardsRuntime":null,"accessoryMonitorInfo":null})";

RunView HandledRun(std::map<std::string, DeviceResult> results) {
  RunView run;
  run.Request.ScreenId = "G";
  run.Request.StartTime = 1700000000;
  run.Request.Type = std::vector<int64_t>{3, 1};
  run.Request.IsSendEmail = true;
  run.Request.Result = 2;
  run.PDFPath = "/data/pylora/Diagnostic/G/report.pdf";
  run.EndTime = std::chrono::system_clock::time_point(std::chrono::seconds(1700000200));
  run.InterruptMsg = std::move(results);
  return run;
}

TEST(DiagnosticInfoPushTest, ADeviceCarryingEveryMemberIsWrittenInTheWebClientsForm) {
  DeviceResult full;
  ASSERT_FALSE(json::Decode(kFullResult, &full));
  RecordingSocket socket;
  ASSERT_FALSE(diagnostics::reportMessage(&socket, diagnostics::kDiagnosticInfo,
                                          diagnostics::MakeDiagnosticInfo(HandledRun({{"127.0.0.5:8001", full}}))));
  ASSERT_EQ(socket.pushes.size(), 1u);
  EXPECT_EQ(socket.pushes[0],
            std::string(R"({"deviceKey":"","data":{"eventSender":"pylora","eventType":"diagnosticInfo","eventData":)")
            + R"({"screenId":"G","time":1700000000,"type":[3,1],"isSendEmail":true,"diagnosticsType":0,)"
              R"("isRunning":false,"result":2,"deviceList":[{"deviceKey":"127.0.0.5:8001","cids":[11,12],)"
              R"("ledDetectInfo":[{"id":11,"moduleResult":[{"moduleID":"1/2","totalLightNum":1024,"point":null,)"
              R"("points":[{"x":1,"y":2}],"deadPointCount":{"r":1,"g":0,"b":0}}],"outputCardIndex":1,)"
              R"("outputIndex":2,"cabinetIndex":3}],"ledDetectCabinets":[11],)"
              R"("originCompareInfo":{"deviceKey":"","cids":[11],"controllerInfo":[{"id":1,"moduleId":"","item":101}],)"
              R"("cabinetInfo":[],"rvCardInfo":[],"moduleInfo":[{"id":7,"moduleId":"1/2","item":301}]},)"
              R"("inspectInfo":{"result":2,"info":"fan stopped"},"monitorInfo":)" + kZeroMonitor +
              R"(,"collectedInfo":[{"cid":11,"data":"x"}],"errorBitCabinets":[12],"interruptCabinets":[11,12]}],)"
              R"("reportFile":"/data/pylora/Diagnostic/G/report.pdf","originPointPath":"","endTime":1700000200}}})");
}

TEST(DiagnosticInfoPushTest, ASparseResultKeepsNullListsAndLeavesOutCollectedInfo) {
  struct Case {
    std::string name;
    std::string result;
    std::string detail;
  };
  const std::string origin = R"("originCompareInfo":{"deviceKey":"","cids":null,"controllerInfo":[],)"
                             R"("cabinetInfo":[],"rvCardInfo":[],"moduleInfo":[]})";
  const std::string inspect = R"("inspectInfo":{"result":0,"info":""})";
  const std::string monitor = std::string(R"("monitorInfo":)") + kZeroMonitor;
  const Case cases[] = {
      {"nothing but the screen", R"({"screenId":"G"})",
       R"({"deviceKey":"k","cids":null,"ledDetectInfo":null,"ledDetectCabinets":null,)" + origin + "," + inspect +
           "," + monitor + R"(,"errorBitCabinets":null,"interruptCabinets":null})"},
      {"empty lists stay empty, an empty collection is left out",
       R"({"cids":[],"ledDetect":[],"collectedInfo":[],"errorBitCabinets":[],"originCompare":{"deviceKey":"d"}})",
       R"({"deviceKey":"k","cids":[],"ledDetectInfo":[],"ledDetectCabinets":null,)" + origin + "," + inspect + "," +
           monitor + R"(,"errorBitCabinets":[],"interruptCabinets":null})"},
      {"members that do not read as their records",
       R"({"originCompare":{"controllerInfo":"x"},"inspectInfo":[1]})",
       R"({"deviceKey":"k","cids":null,"ledDetectInfo":null,"ledDetectCabinets":null,)" + origin + "," + inspect +
           "," + monitor + R"(,"errorBitCabinets":null,"interruptCabinets":null})"},
  };
  for (const Case& c : cases) {
    DeviceResult r;
    ASSERT_FALSE(json::Decode(c.result, &r)) << c.name;
    EXPECT_EQ(diagnostics::MakeDiagnosticInfoDetail("k", r).text, c.detail) << c.name;
  }
}

TEST(DiagnosticInfoPushTest, ARunWithoutResultsHasAnEmptyDeviceList) {
  RunView run = HandledRun({});
  run.Request.Result = 0;
  run.Request.Type.reset();
  run.PDFPath.clear();
  EXPECT_EQ(json::Encode(diagnostics::MakeDiagnosticInfo(run)),
            R"({"screenId":"G","time":1700000000,"type":null,"isSendEmail":true,"diagnosticsType":0,)"
            R"("isRunning":false,"result":0,"deviceList":[],"reportFile":"","originPointPath":"",)"
            R"("endTime":1700000200})");
}

// A comparison result as the origin-point commands keep it.
struct Compared {
  std::string ScreenId;
  std::string DeviceKey;
  tandrel::List<uint64_t> Cids;
  tandrel::List<json::RawMessage> ControllerInfo;
  tandrel::List<json::RawMessage> CabinetInfo;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &Compared::ScreenId), json::Field("deviceKey", &Compared::DeviceKey),
                        json::Field("cids", &Compared::Cids), json::Field("controllerInfo", &Compared::ControllerInfo),
                        json::Field("cabinetInfo", &Compared::CabinetInfo));
  }
};

TEST(OriginPointResultPushTest, ResultsAreSlimmedInOrderAndNoneGiveNull) {
  std::vector<Compared> results(2);
  results[0].DeviceKey = "a:1";
  results[0].Cids = std::vector<uint64_t>{5};
  results[0].ControllerInfo = std::vector<json::RawMessage>{{R"({"id":3,"moduleId":"m","name":"n","item":9})"}};
  results[1].DeviceKey = "b:2";
  results[1].CabinetInfo.emplace();
  RecordingSocket socket;
  ASSERT_FALSE(diagnostics::reportMessage(&socket, diagnostics::kDiagnosticOriginPointResultInfo,
                                          diagnostics::MakeOriginPointResult("S", results)));
  ASSERT_FALSE(diagnostics::reportMessage(&socket, diagnostics::kDiagnosticOriginPointResultInfo,
                                          diagnostics::MakeOriginPointResult("S", std::vector<Compared>{})));
  ASSERT_EQ(socket.pushes.size(), 2u);
  EXPECT_EQ(socket.pushes[0],
            R"({"deviceKey":"","data":{"eventSender":"pylora","eventType":"diagnosticOriginPointResultInfo",)"
            R"("eventData":{"screenId":"S","deviceList":[{"deviceKey":"a:1","cids":[5],)"
            R"("controllerInfo":[{"id":3,"moduleId":"m","item":9}],"cabinetInfo":null,"rvCardInfo":null,)"
            R"("moduleInfo":null},{"deviceKey":"b:2","cids":null,"controllerInfo":null,"cabinetInfo":[],)"
            R"("rvCardInfo":null,"moduleInfo":null}]}}})");
  EXPECT_THAT(socket.pushes[1], ::testing::HasSubstr(R"("eventData":{"screenId":"S","deviceList":null})"));
}

TEST(ReportMessageTest, FailuresAreCodedErrorsOfTheirStep) {
  RecordingSocket socket;
  socket.fail = true;
  vyx::Error broadcast = diagnostics::reportMessage(&socket, diagnostics::kDiagnosticProgress,
                                                    diagnostics::DiagnosticsProgressPush{"", {"S", 22.5, 0}});
  EXPECT_EQ(broadcast.Text(), "reportMessage broadcast error :broadcast failed, err: closed");
  EXPECT_EQ(GetCode(broadcast), InternalErr);

  socket.fail = false;
  vyx::Error marshal = diagnostics::reportMessage(&socket, diagnostics::kDiagnosticInfo,
                                                  json::RawMessage{"{not json"});
  EXPECT_THAT(marshal.Text(), ::testing::StartsWith("reportMessage marshal error :"));
  EXPECT_EQ(GetCode(marshal), InternalErr);
  EXPECT_TRUE(socket.pushes.empty());

  ASSERT_FALSE(diagnostics::reportMessage(&socket, diagnostics::kDiagnosticProgress,
                                          diagnostics::DiagnosticsProgressPush{"", {"S", 36.5, 0}}));
  EXPECT_EQ(socket.pushes[0],
            R"({"deviceKey":"","data":{"eventSender":"pylora","eventType":"diagnosticProgress",)"
            R"("eventData":{"DeviceKey":"","Data":{"screenId":"S","progress":36.5,"status":0}}}})");
}

}  // namespace
}  // namespace pylora::diagtest
