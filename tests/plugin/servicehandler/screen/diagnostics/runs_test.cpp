// Diagnosis runs through the loaded component: command 98 starts the
// simulated devices of a screen, their results come back on their channels
// as event 20013, and each run ends in one result handling.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "common/json/json.h"
#include "common/model/diagnostics_event.h"
#include "common/model/diagnostics_records.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics_fixture.h"
#include "vyxcbb/vyxapi/errors.h"

namespace pylora::diagtest {
namespace {

using ::testing::HasSubstr;
using diagnostics::StateFail;
using diagnostics::StateInProcess;
using diagnostics::StateSuccess;

std::string Request(const std::string& screen, int64_t time = 1700000000) {
  return fmt::format(R"({{"screenId":"{}","type":[1,2],"time":{},"isSendEmail":false,"diagnosticsType":1}})", screen,
                     time);
}

using RunsTest = DiagnosticsFixture;

TEST_F(RunsTest, EveryDeviceReportingEndsTheRunOnceWithStateSuccess) {
  Start();
  std::vector<Device*> devices = AddScreen("S1", 3);
  Reply reply = Start98(Request("S1"));
  EXPECT_EQ(reply.code, 0u);
  EXPECT_FALSE(reply.error) << reply.error.Text();
  ASSERT_NE(reply.DataAs<json::RawMessage>(), nullptr);
  EXPECT_EQ(reply.DataAs<json::RawMessage>()->text, "{}");
  for (Device* d : devices) ASSERT_TRUE(d->api.WaitStarts(1, 5s)) << d->Key();
  // Whatever the body says, the devices are asked for a manual run.
  EXPECT_EQ(devices[0]->api.StartBodies()[0],
            R"({"screenId":"S1","type":[1,2],"time":1700000000,"isSendEmail":false,"diagnosticsType":0,)"
            R"("isRunning":false,"result":0})");
  ASSERT_TRUE(WaitFor([&] { return service_->RegisteredRun("S1") != nullptr; }));

  const uint8_t levels[] = {0, 2, 1};
  for (size_t i = 0; i < devices.size(); ++i) {
    ASSERT_FALSE(devices[i]->api.ReportResult(SimDiagnosticsApi::Result("S1", levels[i])));
  }
  ASSERT_TRUE(handled_.Wait(1));
  RunView run = handled_.All()[0];
  EXPECT_EQ(run.TaskState, StateSuccess);
  EXPECT_EQ(run.Request.DiagnosticsType, 0);
  EXPECT_EQ(run.Request.Result, 2);
  EXPECT_EQ(run.InterruptMsg.size(), 3u);
  for (Device* d : devices) EXPECT_EQ(run.States.at(d->Key()), StateSuccess);
  EXPECT_EQ(service_->RegisteredRun("S1"), nullptr);
  ASSERT_TRUE(WaitPushContaining(R"("Data":{"screenId":"S1","progress":100,"status":1})"));
  EXPECT_EQ(ProgressPushes("S1").size(), 1u);
  EXPECT_EQ(handled_.Count(), 1u);
  ASSERT_TRUE(LogShows("Diagnostics waitCollected screen:S1"));
  EXPECT_EQ(LogCount("Diagnostics waitCollected screen:S1"), 1u);
}

TEST_F(RunsTest, ARefusedStartEndsTheProgressAtOnceAndTheRunFailsAfterTheOthers) {
  Start();
  std::vector<Device*> devices = AddScreen("S2", 3);
  devices[1]->api.SetStartCode(5);
  ASSERT_EQ(Start98(Request("S2")).code, 0u);
  ASSERT_TRUE(WaitPushContaining(R"("Data":{"screenId":"S2","progress":100,"status":2})"));
  EXPECT_TRUE(LogShows(fmt::format("Diagnostics CreateMonitorDiagnostics doRequest devicekey: {} fail\xEF\xBC\x9A",
                                   devices[1]->Key())));
  EXPECT_TRUE(LogShows("doRequest request /api/v1/screen/diagnostics failed: "));
  EXPECT_EQ(handled_.Count(), 0u) << "the others are still awaited";

  ASSERT_FALSE(devices[0]->api.ReportResult(SimDiagnosticsApi::Result("S2", 0)));
  ASSERT_FALSE(devices[2]->api.ReportResult(SimDiagnosticsApi::Result("S2", 1)));
  ASSERT_TRUE(handled_.Wait(1));
  RunView run = handled_.All()[0];
  EXPECT_EQ(run.TaskState, StateFail);
  EXPECT_EQ(run.States.at(devices[1]->Key()), StateFail);
  EXPECT_EQ(run.States.at(devices[0]->Key()), StateSuccess);
  EXPECT_EQ(run.Request.Result, 1);
  // The tracker was gone when the run ended: one final push only.
  EXPECT_EQ(ProgressPushes("S2").size(), 1u);
}

TEST_F(RunsTest, ASilentDeviceIsLoggedOverTimeAndTheRunFails) {
  Start(Timings(400ms));
  std::vector<Device*> devices = AddScreen("S3", 2);
  ASSERT_EQ(Start98(Request("S3")).code, 0u);
  ASSERT_TRUE(devices[0]->api.WaitStarts(1, 5s));
  ASSERT_FALSE(devices[0]->api.ReportResult(SimDiagnosticsApi::Result("S3", 0, /*running=*/true)));
  ASSERT_TRUE(handled_.Wait(1));
  RunView run = handled_.All()[0];
  EXPECT_EQ(run.TaskState, StateFail);
  EXPECT_FALSE(run.Request.IsRunning);
  EXPECT_EQ(run.States.at(devices[0]->Key()), StateSuccess);
  EXPECT_EQ(run.States.at(devices[1]->Key()), StateFail);
  EXPECT_TRUE(LogShows("ERROR Diagnostics waitDiagnosticsResult overTime:" + devices[1]->Key()));
  EXPECT_THAT(Log(), ::testing::Not(HasSubstr("overTime:" + devices[0]->Key())));
}

TEST_F(RunsTest, ALateResultOpensADeviceInitiatedRun) {
  Start();
  std::vector<Device*> devices = AddScreen("S4", 2);
  ASSERT_EQ(Start98(Request("S4")).code, 0u);
  for (Device* d : devices) ASSERT_TRUE(d->api.WaitStarts(1, 5s));
  for (Device* d : devices) ASSERT_FALSE(d->api.ReportResult(SimDiagnosticsApi::Result("S4", 0)));
  ASSERT_TRUE(handled_.Wait(1));

  // The devices run again on their own.
  std::string automatic = R"({"screenId":"S4","type":[4],"time":1700000100,"isSendEmail":true,"diagnosticsType":1,)"
                          R"("isRunning":false,"diagnosticsResult":2})";
  ASSERT_FALSE(devices[1]->api.ReportResult(automatic));
  ASSERT_TRUE(WaitFor([&] { return service_->RegisteredRun("S4") != nullptr; }));
  EXPECT_EQ(handled_.Count(), 1u) << "waits for the other device";
  ASSERT_FALSE(devices[0]->api.ReportResult(automatic));
  ASSERT_TRUE(handled_.Wait(2));
  RunView run = handled_.All()[1];
  EXPECT_EQ(run.Request.DiagnosticsType, model::DiagnosticsTypeAuto);
  EXPECT_EQ(run.Request.StartTime, 1700000100);
  EXPECT_TRUE(run.Request.IsSendEmail);
  EXPECT_EQ(run.Request.Type, (std::vector<int64_t>{4}));
  EXPECT_EQ(run.TaskState, StateSuccess);
  EXPECT_EQ(run.Request.Result, 2);
  for (Device* d : devices) EXPECT_EQ(d->api.Starts(), 1u) << "a device-initiated run sends no start";
  EXPECT_TRUE(ProgressPushes("S4").size() == 1u) << "nor opens a progress bar";
}

TEST_F(RunsTest, ResultsArrivingTogetherOnAnIdleScreenMakeOneRun) {
  Start();
  std::vector<Device*> devices = AddScreen("S5", 3);
  for (Device* d : devices) ASSERT_FALSE(d->api.ReportResult(SimDiagnosticsApi::Result("S5", 1)));
  ASSERT_TRUE(handled_.Wait(1));
  RunView run = handled_.All()[0];
  EXPECT_EQ(run.InterruptMsg.size(), 3u);
  EXPECT_EQ(run.TaskState, StateSuccess);
  ASSERT_TRUE(LogShows("Diagnostics waitCollected screen:S5"));
  EXPECT_EQ(LogCount("Diagnostics waitCollected screen:S5"), 1u);
  EXPECT_EQ(InfoPushes("S5").size(), 1u);
}

TEST_F(RunsTest, ARunWithoutResultsPushesAnEmptyDeviceListAfterTheBarsEnd) {
  Start(Timings(300ms));
  std::vector<Device*> devices = AddScreen("S10", 1);
  ASSERT_EQ(Start98(R"({"screenId":"S10","type":[2],"time":1700000000,"isSendEmail":false})").code, 0u);
  ASSERT_TRUE(handled_.Wait(1));
  RunView run = handled_.All()[0];
  std::vector<std::string> info = InfoPushes("S10");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0], fmt::format(R"({{"deviceKey":"","data":{{"eventSender":"pylora","eventType":"diagnosticInfo",)"
                                 R"("eventData":{{"screenId":"S10","time":1700000000,"type":[2],"isSendEmail":false,)"
                                 R"("diagnosticsType":0,"isRunning":false,"result":0,"deviceList":[],"reportFile":"",)"
                                 R"("originPointPath":"","endTime":{}}}}}}})",
                                 std::chrono::duration_cast<std::chrono::seconds>(run.EndTime.time_since_epoch()).count()));
  // The bar ends before the run is pushed.
  std::vector<std::string> all = pushes_->Pushes();
  auto final = std::find_if(all.begin(), all.end(), [](const std::string& p) {
    return p.find(R"("Data":{"screenId":"S10","progress":100,"status":1})") != std::string::npos;
  });
  auto pushed = std::find(all.begin(), all.end(), info[0]);
  EXPECT_LT(final, pushed);
  EXPECT_TRUE(LogShows("Diagnostics reportDiagnosticInfo reportMessage success,data:{\"screenId\":\"S10\""));
}

TEST_F(RunsTest, DevicesProgressReportsFeedTheirScreensBarOnly) {
  diagnostics::DiagnosticsTimings timings = Timings();
  timings.progressTick = 10ms;
  Start(timings);
  std::vector<Device*> devices = AddScreen("P", 2);
  ASSERT_EQ(Start98(Request("P")).code, 0u);
  for (Device* d : devices) ASSERT_TRUE(d->api.WaitStarts(1, 5s));
  ASSERT_FALSE(devices[0]->api.ReportProgress("P", 50, 7));
  ASSERT_FALSE(devices[1]->api.ReportProgress("elsewhere", 100, 0));
  ASSERT_TRUE(WaitPushContaining(R"("eventData":{"DeviceKey":"","Data":{"screenId":"P","progress":22.5,"status":0}})"));
  for (Device* d : devices) ASSERT_FALSE(d->api.ReportResult(SimDiagnosticsApi::Result("P", 0)));
  ASSERT_TRUE(WaitPushContaining(R"("Data":{"screenId":"P","progress":100,"status":1})"));
  ASSERT_TRUE(handled_.Wait(1));
  EXPECT_FALSE(service_->Progress().IsOpen("elsewhere")) << "a report opens no bar";
  EXPECT_TRUE(ProgressPushes("elsewhere").empty());

  // The handler's own answer: dropped without a reply or an error.
  vyx::FastMessagePtr m = vyx::AllocMessage();
  m->SetType(vyx::EventMessage);
  m->SetCode(20015);
  m->SetTargets({"servicehandler.diagnostics"});
  model::HandleDiagnosticsProgressInfo report;
  report.DeviceKey = devices[0]->Key();
  report.Data.ScreenId = "P";
  report.Data.Progress = 40;
  m->SetData(report);
  vyx::HandleResult r = vyx::SendMessage(m);
  EXPECT_EQ(r.value(), nullptr);
  EXPECT_FALSE(r.error());
  EXPECT_FALSE(service_->Progress().IsOpen("P"));
}

TEST_F(RunsTest, ANewRequestWhileWaitingEndsTheOldRunAtOnceAndKeepsTheNew) {
  Start();
  std::vector<Device*> devices = AddScreen("S6", 2);
  ASSERT_EQ(Start98(Request("S6", 1)).code, 0u);
  for (Device* d : devices) ASSERT_TRUE(d->api.WaitStarts(1, 5s));
  ASSERT_TRUE(WaitFor([&] { return service_->RegisteredRun("S6") != nullptr; }));
  ASSERT_FALSE(devices[0]->api.ReportResult(SimDiagnosticsApi::Result("S6", 0)));
  ASSERT_TRUE(WaitFor([&] { return service_->RegisteredRun("S6")->View().InterruptMsg.size() == 1; }));

  ASSERT_EQ(Start98(Request("S6", 2)).code, 0u);
  ASSERT_TRUE(handled_.Wait(1));
  RunView old = handled_.All()[0];
  EXPECT_EQ(old.Request.StartTime, 1);
  EXPECT_EQ(old.InterruptMsg.size(), 1u);
  EXPECT_EQ(old.States.at(devices[1]->Key()), StateInProcess) << "handled with what it had";
  EXPECT_TRUE(LogShows("Diagnostics is diagnosing, info: "));

  ASSERT_TRUE(WaitFor([&] {
    auto run = service_->RegisteredRun("S6");
    return run && run->Request().StartTime == 2;
  }));
  for (Device* d : devices) ASSERT_TRUE(d->api.WaitStarts(2, 5s));
  for (Device* d : devices) ASSERT_FALSE(d->api.ReportResult(SimDiagnosticsApi::Result("S6", 0)));
  ASSERT_TRUE(handled_.Wait(2));
  RunView fresh = handled_.All()[1];
  EXPECT_EQ(fresh.Request.StartTime, 2);
  EXPECT_EQ(fresh.TaskState, StateSuccess);
}

TEST_F(RunsTest, BadRequestsAreAnsweredWithoutARun) {
  Start();
  AddScreen("S7", 1);
  struct Case {
    std::string name;
    std::any data;
    uint32_t code;
    std::string error;  // a part of the error's text
  };
  const Case cases[] = {
      {"empty body", Bytes(""), 1, "unexpected end of JSON input"},
      {"null body", Bytes("null"), 1, "at least one device is online below the screen, screenID:"},
      {"unknown screen", Bytes(R"({"screenId":"nope"})"), 1,
       "at least one device is online below the screen, screenID:nope"},
      {"no bytes", std::string(R"({"screenId":"S7"})"), 3, "InvalidParam :"},
  };
  for (const Case& c : cases) {
    Reply r = Command(98, c.data);
    EXPECT_TRUE(r.hasReply) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_THAT(r.error.Text(), HasSubstr(c.error)) << c.name;
    const auto* bytes = r.DataAs<std::vector<uint8_t>>();
    ASSERT_NE(bytes, nullptr) << c.name;
    if (c.code == 1) {
      EXPECT_EQ(*bytes, *std::any_cast<std::vector<uint8_t>>(&c.data)) << c.name;
    } else {
      EXPECT_TRUE(bytes->empty()) << c.name;
    }
  }
  EXPECT_EQ(LogCount("Diagnostics waitCollected"), 0u);
}

TEST_F(RunsTest, StateQueryMergesTheDevicesReplies) {
  Start();
  std::vector<Device*> devices = AddScreen("S 8&", 2);
  struct Case {
    std::string name;
    std::pair<int64_t, std::string> first, second;
    uint32_t code;
    std::string merged;  // JSON of the reply data, or the error text
  };
  const Case cases[] = {
      {"running wins, manual wins",
       {0, R"({"screenId":"x","type":[1],"time":5,"isRunning":true,"diagnosticsType":1,"timeRemaining":7})"},
       {0, R"({"screenId":"y","type":[2],"time":6,"isRunning":false,"diagnosticsType":0,"timeRemaining":8})"},
       0,
       R"({"screenId":"S 8\u0026","type":[1],"time":6,"isSendEmail":false,"timeSpan":0,"isCustomize":false,)"
       R"("isRunning":true,"diagnosticsType":0,"timeRemaining":8})"},
      {"idle and automatic",
       {0, R"({"type":[],"isRunning":false,"diagnosticsType":1})"},
       {0, R"({"type":[3],"isRunning":false,"diagnosticsType":1,"isCustomize":true})"},
       0,
       R"({"screenId":"S 8\u0026","type":[3],"time":0,"isSendEmail":false,"timeSpan":0,"isCustomize":true,)"
       R"("isRunning":false,"diagnosticsType":1,"timeRemaining":0})"},
      {"one fails, one undecodable",
       {7, "null"},
       {0, R"({"isRunning":"yes"})"},
       0,
       R"({"screenId":"S 8\u0026","type":null,"time":0,"isSendEmail":false,"timeSpan":0,"isCustomize":false,)"
       R"("isRunning":false,"diagnosticsType":0,"timeRemaining":0})"},
      {"all fail", {7, "null"}, {3, "null"}, 1, "screen GetMonitorDiagnosticsState fail, screenID:S 8&"},
  };
  for (const Case& c : cases) {
    devices[0]->api.SetState(c.first.first, c.first.second);
    devices[1]->api.SetState(c.second.first, c.second.second);
    Reply r = Command(99, std::string("S 8&"));
    EXPECT_EQ(r.code, c.code) << c.name;
    if (c.code == 0) {
      EXPECT_FALSE(r.error) << c.name << ": " << r.error.Text();
      const auto* merged = r.DataAs<model::GetDiagnosticsStateReplyInfo>();
      ASSERT_NE(merged, nullptr) << c.name;
      EXPECT_EQ(json::Encode(*merged), c.merged) << c.name;
    } else {
      EXPECT_EQ(r.error.Text(), c.merged) << c.name;
      ASSERT_NE(r.DataAs<std::string>(), nullptr);
      EXPECT_EQ(*r.DataAs<std::string>(), "S 8&");
    }
  }
  EXPECT_EQ(devices[0]->api.StateTargets()[0], "/api/v1/screen/diagnostics/state?screenId=S+8%26");
  EXPECT_TRUE(LogShows("screen GetMonitorDiagnosticsState Unmarshal GetDiagnosticsStateReply fail:"));

  Reply unknown = Command(99, std::string("nope"));
  EXPECT_EQ(unknown.code, 1u);
  EXPECT_EQ(unknown.error.Text(), "at least one device is online below the screen, screenID:nope");
  ASSERT_NE(unknown.DataAs<std::string>(), nullptr);
  EXPECT_EQ(*unknown.DataAs<std::string>(), "nope");
  Reply notText = Command(99, 42);
  EXPECT_EQ(notText.code, 3u);
  EXPECT_FALSE(notText.error);
}

TEST_F(RunsTest, OnlyItsOwnCodesAreAnswered) {
  Start();
  auto deliver = [](uint32_t type, uint32_t code) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(type);
    m->SetCode(code);
    m->SetTargets({"servicehandler.diagnostics"});
    return vyx::SendMessage(m);
  };
  for (uint32_t code : {97u, 105u}) {
    vyx::HandleResult r = deliver(vyx::CommandMessage, code);
    EXPECT_EQ(r.value(), nullptr) << code;
    EXPECT_TRUE(r.error().Is(vyx::ErrCommandCodeNotDefined)) << code;
  }
  vyx::HandleResult event = deliver(vyx::EventMessage, 20016);
  EXPECT_EQ(event.value(), nullptr);
  EXPECT_TRUE(event.error().Is(vyx::ErrMessageTypeNotDefined));
  // Data of another kind on the events it handles.
  for (uint32_t code : {20013u, 20014u, 20015u}) {
    vyx::HandleResult r = deliver(vyx::EventMessage, code);
    ASSERT_NE(r.value(), nullptr) << code;
    EXPECT_EQ(r.value()->GetCode(), 3u) << code;
    EXPECT_THAT(r.error().Text(), HasSubstr("assert message to HandleDiagnostics")) << code;
  }
}

TEST_F(RunsTest, ReadyCopiesTheReportsStaticFiles) {
  testsupport::WriteText("config/common/diagnostics/static/fonts/face.ttf", "glyphs");
  Start();
  std::filesystem::remove_all("config/common/diagnostics");
  EXPECT_THAT(stdout_, HasSubstr("Diagnostics get  SystemObjectInit\n"));
  EXPECT_EQ(testsupport::ReadText(std::filesystem::path(std::getenv("PYLORA_DATA_DIR")) /
                                  "pylora/Diagnostic/static/fonts/face.ttf"),
            "glyphs");
  EXPECT_THAT(Log(), ::testing::Not(HasSubstr("copy static file error:")));
}

TEST_F(RunsTest, ReadyLogsAMissingStaticFolderAndStillServes) {
  Start();
  EXPECT_TRUE(LogShows("ERROR copy static file error:"));
  Reply r = Command(99, std::string("none"));
  EXPECT_EQ(r.code, 1u);
}

TEST_F(RunsTest, AStateReportIsOnlyLogged) {
  Start();
  std::vector<Device*> devices = AddScreen("S9", 1);
  ASSERT_FALSE(devices[0]->api.ReportState(true, 1));
  EXPECT_TRUE(LogShows(fmt::format(
      "Diagnostics HandleDiagnosticsStateChangeMsg info:{{DeviceKey:{} Data:{{IsRunning:true DiagnosticsType:1}}}}",
      devices[0]->Key())));
  EXPECT_EQ(service_->RegisteredRun("S9"), nullptr);
}

}  // namespace
}  // namespace pylora::diagtest
