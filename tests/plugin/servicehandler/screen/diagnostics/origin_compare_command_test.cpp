// Command 104 and the comparison after a restore, through the loaded
// component against simulated devices that answer the comparison request.
#include <cstdlib>
#include <filesystem>

#include "common/model/opdItem/opd_item.h"
#include "plugin/servicehandler/screen/diagnostics/origin_compare.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point_fixture.h"
#include "support/test_client.h"

namespace pylora::diagtest {

uint16_t ServerPort();

namespace {

using diagnostics::CompareOPDReply;
using diagnostics::OpdCompareResult;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string Golden(const std::string& name) {
  return testsupport::ReadText(std::filesystem::path(PYLORA_DIAG_GOLDEN_DIR) / name);
}

// Everything after the first line.
std::string AfterFirstLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

// "OriginDataComparison_<screen>_YYYYMMDDhhmmss.csv" -> "YYYY-MM-DD hh:mm:ss".
std::string StampTime(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  std::string s = name.substr(name.size() - 18, 14);
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(8, 2) + ":" + s.substr(10, 2) +
         ":" + s.substr(12, 2);
}

std::string OPDFolder() { return std::string(std::getenv("PYLORA_DATA_DIR")) + "/pylora/OPD"; }

// The partner list every device of an AddOpdScreen screen of `count` keeps.
std::string Partners(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fmt::format(R"({}{{"deviceName":"ctrl-{}","sn":"SN-{}"}})", i ? "," : "", i, i);
  return "[" + out + "]";
}

class OriginCompareCommandTest : public OriginPointTest {
 protected:
  void SetUp() override { opditem::SetLanguage(opditem::English); }

  Reply Compare(const std::string& screen, const std::string& path = "") {
    return Command(model::CmdCodeCompareOriginPointData,
                   Bytes(json::Encode(std::map<std::string, std::string>{{"screenId", screen}, {"filePath", path}})));
  }
  static CompareOPDReply ReplyData(const Reply& r) {
    CompareOPDReply out;
    const auto* raw = r.DataAs<json::RawMessage>();
    EXPECT_NE(raw, nullptr);
    if (raw != nullptr) {
      EXPECT_FALSE(json::Decode(raw->text, &out)) << raw->text;
    }
    return out;
  }
  std::vector<std::string> ResultPushes(const std::string& screen) {
    std::vector<std::string> out;
    std::string mark =
        fmt::format(R"("eventType":"diagnosticOriginPointResultInfo","eventData":{{"screenId":"{}")", screen);
    for (const std::string& p : pushes_->Pushes())
      if (p.find(mark) != std::string::npos) out.push_back(p);
    return out;
  }
  bool BarClosedWith(const std::string& screen, int status) {
    return WaitFor([&] {
      for (const std::string& p : ProgressPushes(screen))
        if (p.find(fmt::format(R"("progress":100,"status":{})", status)) != std::string::npos) return true;
      return false;
    });
  }
};

TEST_F(OriginCompareCommandTest, ASilentPartnerIsAddedAsAnOfflineControllerToReplyPushAndCsv) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("C1", 4);
  const std::string partners = Partners(4);
  devices[0]->api.SetCompareData(
      R"({"screenId":"C1","partners":)" + partners +
      R"(,"cids":[11],"sn":"SN-0","screenName":"Hall","controllerName":"ctrl-0","deviceType":1,)"
      R"("controllerInfo":[{"id":1,"name":"ctrl-0","item":102,"path":["screen","size"],"current":"1920x1080",)"
      R"("origin":"3840x2160"}],"cabinetInfo":[{"id":11,"item":9998,"path":["cabinet","gain"],"current":1,"origin":2,)"
      R"("cabinetID":11,"outputCardIndex":255,"outputIndex":0,"cabinetIndex":1}]})");
  devices[1]->api.SetCompareData(R"({"screenId":"C1","partners":)" + partners +
                                 R"(,"sn":"SN-1","screenName":"Hall","controllerName":"ctrl-1","deviceType":0})");
  devices[2]->api.SetCompareData(
      R"({"screenId":"C1","partners":)" + partners +
      R"(,"sn":"SN-2","screenName":"Hall","controllerName":"ctrl-2","deviceType":0,)"
      R"("moduleInfo":[{"id":5,"moduleId":"1/2/3","item":9995,"path":["module","a,b"],"current":"x","origin":"y",)"
      R"("outputIndex":3,"cabinetIndex":0}]})");
  devices[3]->sim.Stop();

  ::testing::internal::CaptureStdout();
  Reply r = Compare("C1");
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  EXPECT_FALSE(r.error);
  EXPECT_THAT(printed, HasSubstr("Error sending request: ")) << "the silent device is only printed";

  CompareOPDReply reply = ReplyData(r);
  ASSERT_TRUE(reply.CompareResult.has_value());
  ASSERT_EQ(reply.CompareResult->size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reply.CompareResult->at(i).DeviceKey, devices[i]->Key());
    EXPECT_EQ(reply.CompareResult->at(i).SN, fmt::format("SN-{}", i));
  }
  const OpdCompareResult& added = reply.CompareResult->at(3);
  EXPECT_EQ(added.SN, "SN-3");
  EXPECT_EQ(added.DeviceKey, "");
  ASSERT_EQ(added.ControllerInfo->size(), 1u);
  EXPECT_EQ(added.ControllerInfo->at(0).Name, "ctrl-3");
  EXPECT_EQ(added.ControllerInfo->at(0).Current.text, "2");

  // The CSV file in the data folder's OPD folder.
  EXPECT_EQ(std::filesystem::path(reply.CsvPath).parent_path(), std::filesystem::path(OPDFolder()));
  EXPECT_THAT(std::filesystem::path(reply.CsvPath).filename().string(),
              MatchesRegex("OriginDataComparison_Hall_[0-9]{14}\\.csv"));
  std::string csv = testsupport::ReadText(reply.CsvPath);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "Comparison Time," + StampTime(reply.CsvPath));
  EXPECT_EQ(AfterFirstLine(csv), AfterFirstLine(Golden("compare_command.csv")));

  // Each device compared with the origin point it holds.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(devices[i]->api.Compares().size(), 1u);
    EXPECT_EQ(devices[i]->api.Compares()[0].fields, (std::map<std::string, std::string>{{"screenId", "C1"}}));
    EXPECT_FALSE(devices[i]->api.Compares()[0].file.has_value());
  }
  // One push of the slim results, and the bar closed as done.
  ASSERT_TRUE(pushes_->WaitContaining("diagnosticOriginPointResultInfo", 5s));
  std::vector<std::string> pushed = ResultPushes("C1");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_THAT(pushed[0], HasSubstr(fmt::format(
                             R"({{"deviceKey":"{}","cids":[11],"controllerInfo":[{{"id":1,"moduleId":"","item":102}}],)"
                             R"("cabinetInfo":[{{"id":11,"moduleId":"","item":9998}}],"rvCardInfo":null,"moduleInfo":null}})",
                             devices[0]->Key())));
  EXPECT_THAT(pushed[0], HasSubstr(R"({"deviceKey":"","cids":null,"controllerInfo":[{"id":0,"moduleId":"","item":309}],)"
                                   R"("cabinetInfo":null,"rvCardInfo":null,"moduleInfo":null}]})"));
  EXPECT_TRUE(BarClosedWith("C1", 1));
}

TEST_F(OriginCompareCommandTest, NoChangeAnywhereWritesOnlyTheTwoHeaderLines) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("C2", 2);
  for (int i = 0; i < 2; ++i) {
    devices[i]->api.SetCompareData(fmt::format(R"({{"screenId":"C2","partners":{},"sn":"SN-{}","screenName":"Calm"}})",
                                               Partners(2), i));
  }
  Reply r = Compare("C2");
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  CompareOPDReply reply = ReplyData(r);
  ASSERT_EQ(reply.CompareResult->size(), 2u);
  std::string csv = testsupport::ReadText(reply.CsvPath);
  EXPECT_EQ(csv, "Comparison Time," + StampTime(reply.CsvPath) + "\nItem,ZQK Option,Current Value,Origin Value,Note\n");

  // A device answering with an error code and null data counts as an
  // empty result that only carries its key; its serial is then missing.
  devices[1]->api.SetCompareData("null", 7);
  Reply odd = Compare("C2");
  ASSERT_EQ(odd.code, 0u) << ErrorText(odd);
  CompareOPDReply oddReply = ReplyData(odd);
  ASSERT_EQ(oddReply.CompareResult->size(), 3u);
  OpdCompareResult onlyKey;
  onlyKey.DeviceKey = devices[1]->Key();
  EXPECT_EQ(oddReply.CompareResult->at(1), onlyKey);
  EXPECT_EQ(oddReply.CompareResult->at(2).SN, "SN-1");
  EXPECT_EQ(ResultPushes("C2").size(), 2u);
}

TEST_F(OriginCompareCommandTest, ChineseTextsAndScreenNameLeaveOnlyTheStampInTheFileName) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("C3", 1);
  devices[0]->api.SetCompareData(R"({"sn":"SN-0","screenName":"大厅屏幕"})");
  opditem::SetLanguage(opditem::Chinese);
  Reply r = Compare("C3");
  opditem::SetLanguage(opditem::English);
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  std::string path = ReplyData(r).CsvPath;
  EXPECT_THAT(std::filesystem::path(path).filename().string(), MatchesRegex("__[0-9]{14}\\.csv"));
  EXPECT_EQ(testsupport::ReadText(path), "对比时间," + StampTime(path) + "\n比对对象,原点数据项,当前数据值,原点数据值,备注\n");
}

TEST_F(OriginCompareCommandTest, FailuresAnswerTheirCodesWithoutAResultPush) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("C4", 2);

  // A device whose answer is no envelope failed: code 1.
  devices[0]->api.SetCompareAnswer("<html>busy</html>");
  Reply failed = Compare("C4");
  EXPECT_EQ(failed.code, 1u);
  EXPECT_EQ(ErrorText(failed), "screen CompareOriginPointData fail, screenID:C4");
  ASSERT_NE(failed.DataAs<std::string>(), nullptr);
  EXPECT_EQ(*failed.DataAs<std::string>(), "C4");
  EXPECT_TRUE(LogShows("CompareOriginPointData failed:screen CompareOriginPointData fail, screenID:C4 :map[" +
                       devices[0]->Key() + ":"));
  EXPECT_TRUE(BarClosedWith("C4", 2));

  // Data that is no comparison result: code 4.
  struct Case {
    std::string answer;
    std::string text;
  };
  const Case cases[] = {
      {R"({"code":0,"message":"ok","data":{"sn":5}})", "screen CompareOriginPointData Unmarshal fail:"},
      {R"({"code":0,"message":"ok","data":[1]})", "screen CompareOriginPointData Unmarshal fail:"},
      {R"({"code":0,"message":"ok"})", "screen CompareOriginPointData Unmarshal fail:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    devices[0]->api.SetCompareAnswer(c.answer);
    Reply r = Compare("C4");
    EXPECT_EQ(r.code, uint32_t{AnalysisFailed});
    EXPECT_THAT(ErrorText(r), HasSubstr(c.text));
  }
  EXPECT_TRUE(LogShows("screen CompareOriginPointData Unmarshal fail:"));

  // An OPD folder path taken by a plain file: code 17.
  devices[0]->api.SetCompareData("{}");
  std::filesystem::remove_all(OPDFolder());
  testsupport::WriteText(OPDFolder(), "in the way");
  Reply unwritten = Compare("C4");
  std::filesystem::remove(OPDFolder());
  EXPECT_EQ(unwritten.code, uint32_t{WriteFileFailed});
  EXPECT_THAT(ErrorText(unwritten), HasSubstr("compareOriginPointData fail:"));
  EXPECT_TRUE(LogShows("compareOriginPointData fail:"));

  EXPECT_TRUE(ResultPushes("C4").empty());
  EXPECT_EQ(ProgressPushes("C4").back().find(R"("status":1)"), std::string::npos);
}

TEST_F(OriginCompareCommandTest, EachDeviceComparesWithItsEntryOfAGivenArchive) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("C5", 2);
  const std::string archive = (dir_.Path() / "c5.zip").string();
  Reply exported = Export("C5", archive);
  ASSERT_EQ(exported.code, 0u) << ErrorText(exported);
  Reply r = Compare("C5", archive);
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(devices[i]->api.Compares().size(), 1u);
    EXPECT_EQ(devices[i]->api.Compares()[0].file, Snapshot(i));
    EXPECT_EQ(devices[i]->api.Compares()[0].fileName, "opd");
  }
  // An archive of another screen ends the command before any device is asked.
  AddOpdScreen("C6", 1);
  EXPECT_EQ(Compare("C6", archive).code, uint32_t{FileMismatch});
}

TEST_F(OriginCompareCommandTest, RestoreThenComparesAndPushes) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("R9", 2);
  devices[0]->api.SetCompareData(
      R"({"sn":"SN-0","screenName":"Back","controllerName":"ctrl-0","partners":)" + Partners(2) +
      R"(,"controllerInfo":[{"id":1,"name":"ctrl-0","item":102,"current":"a","origin":"b"}]})");
  Reply r = Restore("R9", "");
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  EXPECT_FALSE(r.data.has_value());
  for (OpdDevice* d : devices) {
    EXPECT_EQ(d->api.Restores().size(), 1u);
    EXPECT_EQ(d->api.Compares().size(), 1u);
  }
  ASSERT_TRUE(pushes_->WaitContaining("diagnosticOriginPointResultInfo", 5s));
  std::vector<std::string> pushed = ResultPushes("R9");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_THAT(pushed[0], HasSubstr(R"("controllerInfo":[{"id":1,"moduleId":"","item":102}])"));
  bool written = false;
  for (const auto& entry : std::filesystem::directory_iterator(OPDFolder())) {
    if (entry.path().filename().string().rfind("OriginDataComparison_Back_", 0) == 0) written = true;
  }
  EXPECT_TRUE(written);

  // A comparison that fails after the restore is the restore's answer.
  devices[1]->api.SetCompareData("[]");
  Reply undecodable = Restore("R9", "");
  EXPECT_EQ(undecodable.code, uint32_t{AnalysisFailed});
  EXPECT_THAT(ErrorText(undecodable), HasSubstr("screen CompareOriginPointData Unmarshal fail:"));
  devices[1]->api.SetCompareAnswer("not json");
  Reply failed = Restore("R9", "");
  EXPECT_EQ(failed.code, 1u);
  EXPECT_EQ(ErrorText(failed), "screen CompareOriginPointData fail, screenID:R9");
  EXPECT_EQ(ResultPushes("R9").size(), 1u);
}

// A diagnosis run of the origin-data type through the component and the
// report's templates (fake converter): the report shows the rows and the
// run's push names the comparison's CSV file.
TEST_F(OriginCompareCommandTest, ADiagnosisReportShowsTheOriginRowsAndTheRunNamesItsCsv) {
  namespace fs = std::filesystem;
  fs::create_directories("config/common");
  fs::copy(PYLORA_SOURCE_DIR "/config/common/diagnostics", "config/common/diagnostics", fs::copy_options::recursive);
  struct Remove {
    ~Remove() { fs::remove_all("config/common/diagnostics"); }
  } remove;
  Start();
  std::vector<Device*> devices = AddScreen("D7", 2);
  Reply started = Start98(R"({"screenId":"D7","type":[2],"time":1700000000,"isSendEmail":false})");
  ASSERT_EQ(started.code, 0u) << ErrorText(started);
  for (Device* d : devices) ASSERT_TRUE(d->api.WaitStarts(1, 5s));
  const std::string partners =
      R"([{"deviceName":"ctrl-A","sn":"SN-A"},{"deviceName":"ctrl-B","sn":"SN-B"},{"deviceName":"ctrl-C","sn":"SN-C"}])";
  ASSERT_FALSE(devices[0]->api.ReportResult(SimDiagnosticsApi::Result(
      "D7", 1, false,
      R"("baseInfo":{"screenId":"D7","screenName":"Stage","deviceName":"ctrl-A"},"originCompare":{"partners":)" +
          partners +
          R"(,"sn":"SN-A","screenName":"Stage","controllerName":"ctrl-A","deviceType":1,"cabinetInfo":[)"
          R"({"id":4,"item":211,"path":["cabinet","blackout"],"current":true,"origin":false,"outputIndex":0,)"
          R"("cabinetIndex":1}]})")));
  ASSERT_FALSE(devices[1]->api.ReportResult(SimDiagnosticsApi::Result(
      "D7", 0, false,
      R"("originCompare":{"partners":)" + partners + R"(,"sn":"SN-B","screenName":"Stage","controllerName":"ctrl-B"})")));
  ASSERT_TRUE(handled_.Wait(1, 30s)) << Log();

  const RunView run = handled_.All().at(0);
  EXPECT_EQ(fs::path(run.OriginPointPath).parent_path(), fs::path(OPDFolder()));
  EXPECT_THAT(fs::path(run.OriginPointPath).filename().string(), MatchesRegex("OriginDataComparison_Stage_[0-9]{14}\\.csv"));
  const std::string csv = testsupport::ReadText(run.OriginPointPath);
  EXPECT_THAT(csv, HasSubstr("\nctrl-C,Controller connection,Offline,Online,\n"));
  EXPECT_THAT(csv, HasSubstr("\nctrl-A_OUT1_P1_2,Cabinet blackout,"));
  EXPECT_THAT(InfoPushes("D7").at(0), HasSubstr(R"("originPointPath":")" + run.OriginPointPath + R"(")"));

  // The report's content page.
  const std::string page =
      testsupport::ReadText(std::string(std::getenv("PYLORA_DATA_DIR")) + "/pylora/Diagnostic/D7/2-content.html");
  EXPECT_FALSE(run.PDFPath.empty());
  for (const char* shown : {"Compare Origin Data</h2>",
                            R"(<td class="count" rowspan="1">1</td><td></td><td><div>Controller connection</div></td>)",
                            "<td>ctrl-A_OUT1_P1_2</td><td><div>Cabinet blackout</div></td>"}) {
    EXPECT_THAT(page, HasSubstr(shown));
  }
}

class OriginCompareServerTest : public OriginCompareCommandTest {
 protected:
  void SetUp() override {
    OriginCompareCommandTest::SetUp();
    realServer_ = true;
  }
};

TEST_F(OriginCompareServerTest, AWebClientGetsTheResultsOnTheRouteAndThePushEndpoint) {
  Start();
  std::unique_ptr<webtest::WsClient> client = webtest::WsClient::Connect(ServerPort(), kPushRoute);
  ASSERT_TRUE(client);
  std::vector<OpdDevice*> devices = AddOpdScreen("W4", 1);
  devices[0]->api.SetCompareData(R"({"sn":"SN-0","screenName":"Web","controllerName":"ctrl-0","deviceType":1,)"
                                 R"("cabinetInfo":[{"id":3,"item":9998,"current":1,"origin":2,"cabinetIndex":2}]})");
  webtest::Response r = webtest::Fetch(ServerPort(), "POST", "/api/v1/screen/diagnostics/originPoint/compare",
                                       {{"Content-Type", "application/json"}}, R"({"screenId":"W4","filePath":""})");
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_THAT(r.body, MatchesRegex(fmt::format(
                          R"(\{{"code":0,"data":\{{"csvPath":"{}/OriginDataComparison_Web_[0-9]{{14}}\.csv",)"
                          R"("compareResult":\[\{{"screenId":"","partners":null,"cids":null,"sn":"SN-0",.*"deviceKey":"{}",.*)"
                          R"("cabinetInfo":\[\{{"id":3,.*"current":1,"origin":2,.*"cabinetIndex":2\}}\],.*\}}\]\}},"message":"Success"\}})",
                          OPDFolder(), devices[0]->Key())));
  bool pushed = false;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pushed && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> m = client->Read(1s);
    if (m && m->find("diagnosticOriginPointResultInfo") != std::string::npos) {
      EXPECT_EQ(*m, fmt::format(R"({{"deviceKey":"","data":{{"eventSender":"pylora",)"
                                R"("eventType":"diagnosticOriginPointResultInfo","eventData":{{"screenId":"W4",)"
                                R"("deviceList":[{{"deviceKey":"{}","cids":null,"controllerInfo":null,)"
                                R"("cabinetInfo":[{{"id":3,"moduleId":"","item":9998}}],"rvCardInfo":null,)"
                                R"("moduleInfo":null}}]}}}}}})",
                                devices[0]->Key()));
      pushed = true;
    }
  }
  EXPECT_TRUE(pushed);

  // A reply that is no comparison: the route answers a failed command with
  // code 3 and the command's text.
  devices[0]->api.SetCompareData("[]");
  webtest::Response bad = webtest::Fetch(ServerPort(), "POST", "/api/v1/screen/diagnostics/originPoint/compare",
                                         {{"Content-Type", "application/json"}}, R"({"screenId":"W4"})");
  EXPECT_THAT(bad.body, HasSubstr(R"("code":3,"data":null,"message":"screen CompareOriginPointData Unmarshal fail:)"));
}

}  // namespace
}  // namespace pylora::diagtest
