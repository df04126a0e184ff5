// The road of a device report after its channel, started by the loader:
// dispatcher, router, transparent forwarder, the "V1.0" handlers and the
// "V1.1" monitor handler, with a recording push endpoint and recorders that
// subscribe to the events the handlers raise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "common/model/diagnostics_event.h"
#include "common/model/email_alarm_event.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/websocket/client.h"
#include "plugin/servicehandler/websocket/handlers.h"
#include "support/devicesim/sim_device.h"
#include "support/push_recorder.h"
#include "support/recorder.h"
#include "support/capture_writer.h"
#include "support/datacenter_files.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kV10 = "127.0.9.10:8001";  // a protocol "V1.0" device
constexpr const char* kV11 = "127.0.9.11:8001";  // a protocol "V1.1" device

class ReportRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    RegisterTransportPlugin();
    testsupport::RegisterRecorder();
    testsupport::RegisterPushRecorder();
  }

  void SetUp() override {
    testsupport::UseDataCenterFolder(dir_);
    const std::string config = testsupport::FrameworkObjects("", {.exceptionManager = false}) +
                               testsupport::ObjectTable("go.test.pushrecorder", kPushEndpointObject) +
                               testsupport::ObjectTable("go.test.recorder", "servicehandler.monitor.emailAlarm") +
                               testsupport::ObjectTable("go.test.recorder", "servicehandler.diagnostics") +
                               testsupport::ReportRoadObject("websocket") + testsupport::ReportRoadObjects() +
                               testsupport::ReportRoadObject("v0_0.cabinet") +
                               testsupport::ReportRoadObject("v0_0.output") +
                               testsupport::ReportRoadObject("v1_0.monitor");
    vyx::testing::ResetObjects();
    loader_ = testsupport::NewLoader();
    ASSERT_TRUE(loader_);
    ASSERT_FALSE(loader_->Start(config));
    // Every log line, kept in memory for the assertions.
    log_ = std::make_shared<testsupport::CaptureWriter>();
    ASSERT_FALSE(vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, log_, vyx::NewLogFormat("%L %M")));
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    events_ = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    pushes_ = std::dynamic_pointer_cast<testsupport::PushRecorder>(vyx::FindObject(kPushEndpointObject));
    alarms_ = std::dynamic_pointer_cast<testsupport::Recorder>(vyx::FindObject("servicehandler.monitor.emailAlarm"));
    diagnostics_ = std::dynamic_pointer_cast<testsupport::Recorder>(vyx::FindObject("servicehandler.diagnostics"));
    ASSERT_TRUE(dc_ && events_ && pushes_ && alarms_ && diagnostics_);
    // The receivers of the monitor handler's events, as their services subscribe.
    ASSERT_FALSE(events_->RegisterHandler(model::EventEmailAlarm, "servicehandler.monitor.emailAlarm"));
    for (uint32_t code : {model::EventDiagnosticsInfoChange, model::EventDiagnosisStateChange,
                          model::EventDiagnosisProgressChange}) {
      ASSERT_FALSE(events_->RegisterHandler(code, "servicehandler.diagnostics"));
    }
    AddDevice(kV10, "V1.0");
    AddDevice(kV11, "V1.1");
    (void)dc_->DeleteData(DataCenterMemDataOutputIDList, {kV10});
  }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
  }

  void AddDevice(const std::string& key, const std::string& protocol) {
    model::Device d;
    d.IP = key.substr(0, key.find(':'));
    d.APIPort = key.substr(key.find(':') + 1);
    d.DeviceKey = key;
    d.ProtocolVersion = protocol;
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }

  // A frame as the device's channel raises it; the whole road runs before
  // this returns.
  void Frame(const std::string& key, const std::string& frame) {
    std::string ip = key.substr(0, key.find(':')), port = key.substr(key.find(':') + 1);
    (void)events_->SendEvent(events_->AllocEvent(EventDeviceWebSocketMessage, WebSocketDispatcherMsg{ip, port, frame}, ""));
  }

  vyx::HandleResult Deliver(const std::string& object, uint32_t code, std::any data) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(vyx::EventMessage);
    m->SetCode(code);
    m->SetData(std::move(data));
    m->SetTargets({object});
    return vyx::SendMessage(m);
  }

  std::vector<std::string> TakePushes() {
    std::vector<std::string> all = pushes_->Pushes();
    std::vector<std::string> out(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

  std::string Log() {
    vyx::SyncLogs();
    return log_->All();
  }

  testsupport::TempDir dir_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<vyx::EventDispatcher> events_;
  std::shared_ptr<testsupport::PushRecorder> pushes_;
  std::shared_ptr<testsupport::Recorder> alarms_, diagnostics_;
  size_t seen_ = 0;
};

TEST_F(ReportRoadTest, ReportsWithoutAHandlerReachWebClientsUnchanged) {
  struct Case {
    const char* key;
    std::string frame;
    std::string push;
  };
  const Case cases[] = {
      {kV11, R"({"eventSender":"dev","eventType":"x","eventData":{"b":1.50,"a":[1,2]},"more":1})",
       R"({"deviceKey":"127.0.9.11:8001","data":{"eventSender":"dev","eventType":"x","eventData":{"a":[1,2],"b":1.50}}})"},
      {kV11, R"({"eventType":"x"})",
       R"({"deviceKey":"127.0.9.11:8001","data":{"eventSender":"","eventType":"x","eventData":null}})"},
      // The two tables share no type, and types match exactly.
      {kV10, R"({"eventSender":"screen","eventType":"hierarchyChange","eventData":{}})",
       R"({"deviceKey":"127.0.9.10:8001","data":{"eventSender":"screen","eventType":"hierarchyChange","eventData":{}}})"},
      {kV11, R"({"eventSender":"s","eventType":"screensCabinetsCountChange","eventData":[3]})",
       R"({"deviceKey":"127.0.9.11:8001","data":{"eventSender":"s","eventType":"screensCabinetsCountChange","eventData":[3]}})"},
      {kV11, R"({"eventSender":"s","eventType":"","eventData":{"z":1,"y":{"b":true,"a":false}}})",
       R"({"deviceKey":"127.0.9.11:8001","data":{"eventSender":"s","eventType":"","eventData":{"y":{"a":false,"b":true},"z":1}}})"},
  };
  for (const Case& c : cases) {
    Frame(c.key, c.frame);
    EXPECT_EQ(TakePushes(), std::vector<std::string>{c.push}) << c.frame;
  }
}

TEST_F(ReportRoadTest, ReportsOfUnknownDevicesProtocolsOrShapesAreDropped) {
  AddDevice("127.0.9.12:8001", "v1.1");
  AddDevice("127.0.9.13:8001", "");
  const std::pair<std::string, std::string> dropped[] = {
      {"127.0.9.99:8001", R"({"eventType":"x"})"},  // not in the device table
      {"127.0.9.12:8001", R"({"eventType":"x"})"},  // protocol differs in case
      {"127.0.9.13:8001", R"({"eventType":"x"})"},  // no protocol
      {kV11, R"([{"eventType":"x"}])"},
      {kV11, "not json"},
      {kV11, R"({"eventType":1})"},
  };
  for (const auto& [key, frame] : dropped) Frame(key, frame);
  EXPECT_TRUE(TakePushes().empty());

  // The texts of the failures, as the dispatcher and the router answer them.
  EXPECT_EQ(Deliver("servicehandler.websocket.dispatcher", EventDeviceWebSocketMessage, {}).error().Text(),
            "WebsocketChange data is nil");
  EXPECT_EQ(Deliver("servicehandler.websocket.dispatcher", EventDeviceWebSocketMessage, 5).error().Text(),
            "WebsocketChange data type error");
  EXPECT_EQ(Deliver("servicehandler.websocket.dispatcher", EventDeviceWebSocketMessage,
                    WebSocketDispatcherMsg{"127.0.9.99", "8001", "{}"})
                .error()
                .Text(),
            "invalid websocketMsg ip :127.0.9.99 , port :8001");
  EXPECT_EQ(Deliver("servicehandler.websocket.dispatcher", EventDeviceWebSocketMessage,
                    WebSocketDispatcherMsg{"127.0.9.12", "8001", "{}"})
                .error()
                .Text(),
            "invalid protocolVersion :v1.1");
  EXPECT_EQ(Deliver("servicehandler.websocket.register", EventWebsocketProtocolVersionV1_0, std::string("x"))
                .error()
                .Text(),
            "message data type invalid");
  EXPECT_EQ(Deliver("servicehandler.websocket.register", EventWebsocketProtocolVersionV1_0,
                    model::DataChange{kV11, json::RawMessage{"[1]"}})
                .error()
                .Text(),
            "message reportMsg type invalid");
  vyx::HandleResult ok = Deliver("servicehandler.websocket.register", EventWebsocketProtocolVersionV1_0,
                                 model::DataChange{kV11, json::RawMessage{R"({"eventType":"y"})"}});
  ASSERT_FALSE(ok.error()) << ok.error().Text();
  ASSERT_TRUE(ok.value());
  EXPECT_EQ(*ok.value()->DataAs<model::DataChange>(), (model::DataChange{kV11, json::RawMessage{R"({"eventType":"y"})"}}));
  EXPECT_EQ(TakePushes().size(), 1u);
  EXPECT_THAT(Log(), HasSubstr("WebsocketChange data type error"));
}

TEST_F(ReportRoadTest, CabinetChangesPushTheStoredOutputList) {
  Frame(kV10, R"({"eventSender":"d","eventType":"cabinetsChange","eventData":{"changeCabinets":[{"canvasID":9}]}})");
  EXPECT_TRUE(TakePushes().empty());  // no stored output list: nothing to push
  EXPECT_THAT(Log(), HasSubstr("HandleCabinetChange"));

  ASSERT_TRUE(dc_->SetData(DataCenterMemDataOutputIDList, std::vector<uint16_t>{3, 1, 2}, {kV10}).ok());
  Frame(kV10, R"({"eventSender":"d","eventType":"cabinetsChange","eventData":{"changeCabinets":[{"canvasID":9}]}})");
  EXPECT_EQ(TakePushes(),
            std::vector<std::string>{R"({"deviceKey":"127.0.9.10:8001","data":{"eventSender":"cabinet","eventType":)"
                                     R"("cabinetsChange","eventData":{"changeCabinets":[{"outputCardID":0,"canvasID":0,)"
                                     R"("outputIDs":[3,1,2]}]}}})"});
}

TEST_F(ReportRoadTest, OutputLinkChangesPushOnePortEntry) {
  Frame(kV10, R"({"eventSender":"d","eventType":"outputPortLinkChange","eventData":{"port":3,"linkState":true}})");
  EXPECT_EQ(TakePushes(),
            std::vector<std::string>{R"({"deviceKey":"127.0.9.10:8001","data":{"eventSender":"output","eventType":)"
                                     R"("outputPortLinkChange","eventData":{"portLinkState":[{"cardId":0,"port":3,)"
                                     R"("linkState":true,"backupState":false,"type":0}]}}})"});
  Frame(kV10, R"({"eventSender":"d","eventType":"outputPortLinkChange","eventData":{"port":300}})");
  EXPECT_TRUE(TakePushes().empty());
  EXPECT_THAT(Log(), HasSubstr("HandleOutputStatusChange json.Unmarshal err: "));
}

TEST_F(ReportRoadTest, MonitorReportsBecomeEventsForTheirServicesAndNoPush) {
  Frame(kV11, R"({"eventSender":"m","eventType":"mailMonitorInfoChange","eventData":{"screenId":"S1","DeviceModuleID":7,)"
              R"("cabinetAlarmInfoList":[{"cabinetID":12,"errorCode":3}]}})");
  Frame(kV11, R"({"eventSender":"m","eventType":"diagnosisStateChange"})");
  Frame(kV11, R"({"eventSender":"m","eventType":"diagnosisProgressChange","eventData":{"screenId":"S1","progress":"50"}})");
  Frame(kV11, R"({"eventSender":"m","eventType":"diagnosisProgressChange","eventData":{"screenId":"S1","progress":0.5,"status":2}})");
  Frame(kV11, R"({"eventSender":"m","eventType":"diagnosticsInfoChange","eventData":{"screenId":"S2","isRunning":true,"cids":[5]}})");
  EXPECT_TRUE(TakePushes().empty());

  std::vector<testsupport::RecordedEvent> alarms = alarms_->Events(model::EventEmailAlarm);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].source, "servicehandler.monitor.emailAlarm");
  const auto* alarm = alarms[0].DataAs<model::HandleEmailAlarm>();
  ASSERT_NE(alarm, nullptr);
  EXPECT_EQ(alarm->DeviceKey, kV11);
  EXPECT_EQ(alarm->MonitorEmailAlarmInfo.ScreenID, "S1");
  EXPECT_EQ(alarm->MonitorEmailAlarmInfo.DeviceModuleID, 7u);
  ASSERT_TRUE(alarm->MonitorEmailAlarmInfo.CabinetAlarmInfoList);
  EXPECT_EQ(alarm->MonitorEmailAlarmInfo.CabinetAlarmInfoList->size(), 1u);

  std::vector<testsupport::RecordedEvent> states = diagnostics_->Events(model::EventDiagnosisStateChange);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].source, "servicehandler.diagnostics");
  EXPECT_EQ(*states[0].DataAs<model::HandleDiagnosticsState>(), (model::HandleDiagnosticsState{kV11, {false, 0}}));

  std::vector<testsupport::RecordedEvent> progress = diagnostics_->Events(model::EventDiagnosisProgressChange);
  ASSERT_EQ(progress.size(), 1u);  // the one whose progress is a text did not decode
  EXPECT_EQ(*progress[0].DataAs<model::HandleDiagnosticsProgressInfo>(),
            (model::HandleDiagnosticsProgressInfo{kV11, {"S1", 0.5, 2}}));
  EXPECT_THAT(Log(), HasSubstr("DiagnosisProgressChangeMsg json.Unmarshal err: "));

  std::vector<testsupport::RecordedEvent> results = diagnostics_->Events(model::EventDiagnosticsInfoChange);
  ASSERT_EQ(results.size(), 1u);
  const auto* result = results[0].DataAs<model::HandleDiagnosticsInfo>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->DeviceKey, kV11);
  EXPECT_EQ(result->Data.ScreenId, "S2");
  EXPECT_TRUE(result->Data.IsRunning);
}

TEST_F(ReportRoadTest, AFrameOnADeviceChannelReachesTheWebClients) {
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_x")).ok());
  devicesim::SimDevice device({.ip = "127.0.9.20"});
  ASSERT_FALSE(device.Start());
  AddDevice(device.Key(), "V1.1");
  auto transport = std::dynamic_pointer_cast<Transporter>(vyx::FindObject(kTransporterObject));
  ASSERT_FALSE(transport->Connect(device.Key()));
  ASSERT_TRUE(device.WaitChannels(1, 5s));
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(device.SendFrame(fmt::format(R"({{"eventType":"n","eventData":{}}})", i)));
  ASSERT_TRUE(pushes_->WaitContaining(R"("eventData":19)", 10s));
  std::vector<std::string> pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(pushes[i], fmt::format(R"({{"deviceKey":"{}","data":{{"eventSender":"","eventType":"n","eventData":{}}}}})",
                                     device.Key(), i));
  }
  (void)transport->Disconnect(device.Key());
}

}  // namespace
}  // namespace pylora
