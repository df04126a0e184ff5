// The device and screen report handlers of protocol "V1.1" devices on the
// report road, started by the loader behind the real HTTP server and push
// endpoint: a web client on the push WebSocket reads what they push, a
// recorder standing in for the project index receives their events, and
// simulated devices answer as cabinet-count partners.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "common/model/backup_info.h"
#include "common/model/device_record.h"
#include "common/model/own_address.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/devicesim/sim_device.h"
#include "support/program_folder.h"
#include "support/recorder.h"
#include "support/server_config.h"
#include "support/server_plugins.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"
#include "support/wait.h"
#include "support/web_clients.h"

namespace pylora::model {
inline void PrintTo(const BackupInfo& b, std::ostream* os) { *os << b.String(); }
}  // namespace pylora::model

namespace pylora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kOwnAddress = "127.0.5.1";  // this host's address in these tests

using testsupport::WaitFor;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

class V1ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RegisterPushServerPlugins();
    static const bool once = (RegisterTransportPlugin(), testsupport::RegisterRecorder(), true);
    (void)once;
    vyx::testing::ResetObjects();
    model::SetOwnAddressProvider([] { return std::string(kOwnAddress); });
    const std::string config = testsupport::FrameworkObjects(dumps_.Path().string()) +
                               testsupport::PushServerObjects() + testsupport::ReportRoadObjects() +
                               testsupport::ReportRoadObject("v1_0.device") +
                               testsupport::ReportRoadObject("v1_0.screen", R"({"peerTimeoutMs":300})") +
                               testsupport::ObjectTable("go.test.recorder", kProjectObject);
    loader_ = testsupport::NewLoader();
    ASSERT_TRUE(loader_);
    ASSERT_FALSE(loader_->Start(config));
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    events_ = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    project_ = std::dynamic_pointer_cast<testsupport::Recorder>(vyx::FindObject(kProjectObject));
    ASSERT_TRUE(dc_ && events_ && project_);
    // The project index's subscriptions.
    for (uint32_t code : {EventImportProjectDoc, EventBackupDocChange, EventHierarchyChange, EventScreenDeleteChange}) {
      ASSERT_FALSE(events_->RegisterHandler(code, kProjectObject));
    }
    // Requests to partners carry the application id.
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_test")).ok());
    std::vector<std::unique_ptr<webtest::WsClient>> clients;
    ASSERT_TRUE(testsupport::ConnectWebClients(gFolder->httpPort, 1, clients));
    client_ = std::move(clients[0]);
    AddDevice(kDevice, "02:00:00:00:00:0a");
  }

  void TearDown() override {
    client_.reset();
    // The data center is one per process: the next test starts from empty tables.
    for (DataTag tag : {DataCenterMemDataDeviceInfo, DataCenterMemDataDeviceBackupInfo}) {
      vyx::Result<Value> all = dc_ ? dc_->GetData(tag) : vyx::Result<Value>(vyx::Error::New("none"));
      if (!all.ok() || all->As<KeyMap>() == nullptr) continue;
      for (const auto& [key, value] : all->As<KeyMap>()->entries) (void)dc_->DeleteData(tag, {key});
    }
    if (loader_) (void)loader_->Stop();
    model::SetOwnAddressProvider({});
  }

  void AddDevice(const std::string& key, const std::string& mac,
                 tandrel::device::EDeviceWorkMode mode = tandrel::device::EDeviceWorkModeOnline) {
    model::Device d;
    d.IP = std::string(model::KeyAddress(key));
    d.APIPort = std::string(model::KeyPort(key));
    d.DeviceKey = key;
    d.Mac = mac;
    d.WorkMode = mode;
    d.ProtocolVersion = "V1.1";
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }

  // A report as the device's channel raises it; the whole road runs before this returns.
  void Report(const std::string& key, const std::string& type, const std::string& eventData) {
    const std::string frame = fmt::format(R"({{"eventSender":"dev","eventType":"{}","eventData":{}}})", type, eventData);
    (void)events_->SendEvent(events_->AllocEvent(
        EventDeviceWebSocketMessage,
        WebSocketDispatcherMsg{std::string(model::KeyAddress(key)), std::string(model::KeyPort(key)), frame}, ""));
  }

  // The next push the web client reads.
  std::string NextPush() {
    std::optional<std::string> m = client_->Read(5s);
    return m ? *m : std::string("<none>");
  }
  // What the handlers pushed for `key`, sender and type as the web client reads it.
  static std::string Push(const std::string& key, const char* sender, const char* type, const std::string& data) {
    return fmt::format(R"({{"deviceKey":"{}","data":{{"eventSender":"{}","eventType":"{}","eventData":{}}}}})", key,
                       sender, type, data);
  }
  // Sends a report that has no handler and reads it back: nothing was pushed in between.
  void ExpectNothingPushed() {
    Report(kDevice, "sentinel", "1");
    EXPECT_EQ(NextPush(), Push(kDevice, "dev", "sentinel", "1"));
  }

  std::optional<model::BackupInfo> Pairing(const std::string& key) {
    vyx::Result<Value> v = dc_->GetData(DataCenterMemDataDeviceBackupInfo, {key});
    if (!v.ok() || v->As<model::BackupInfo>() == nullptr) return std::nullopt;
    return *v->As<model::BackupInfo>();
  }
  void SetPairing(const std::string& key, model::BackupInfo info) {
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceBackupInfo, info, {key}).ok());
  }

  static constexpr const char* kDevice = "127.0.6.10:8001";
  testsupport::TempDir dumps_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<vyx::EventDispatcher> events_;
  std::shared_ptr<testsupport::Recorder> project_;
  std::unique_ptr<webtest::WsClient> client_;
};

TEST_F(V1ReportsTest, DeviceReportsReachWebClientsAndTheProjectIndex) {
  Report(kDevice, "upgradeProcessChange",
         R"({"totalRate":50,"processrate":20,"status":1,"subCards":[{"slotid":2,"version":"1.2"}],"extra":true})");
  EXPECT_EQ(NextPush(), Push(kDevice, "device", "upgradeProcessChange",
                             R"({"totalRate":50,"totalStatus":0,"processrate":20,"status":1,"failedinfo":"",)"
                             R"("subCards":[{"processrate":0,"status":0,"failedinfo":"","slotid":2,"modelid":0,)"
                             R"("version":"1.2"}],"upgradeType":0})"));
  Report(kDevice, "projectDocChange", R"({"any":"thing"})");
  EXPECT_EQ(NextPush(), Push(kDevice, "device", "projectDocChange", "null"));
  Report(kDevice, "backupDocChange", "[1]");
  EXPECT_EQ(NextPush(), Push(kDevice, "device", "backupDocChange", "null"));
  Report(kDevice, "deviceLockChange", R"({"locked":1,"ip":"10.1.1.9","who":"x"})");
  EXPECT_EQ(NextPush(), Push(kDevice, "device", "deviceLockChange", R"({"locked":1,"ip":"10.1.1.9"})"));
  Report(kDevice, "deviceBackupChange", R"({"master":"a","backup":"b","deviceKey":"k","x":1})");
  EXPECT_EQ(NextPush(), Push(kDevice, "device", "deviceBackupChange",
                             R"({"master":"a","backup":"b","masterName":"","backupName":"","deviceKey":"k"})"));

  // The two document events carry the device key, as the project index reads them.
  std::vector<testsupport::RecordedEvent> imports = project_->Events(EventImportProjectDoc);
  std::vector<testsupport::RecordedEvent> backups = project_->Events(EventBackupDocChange);
  ASSERT_EQ(imports.size(), 1u);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(*imports[0].DataAs<std::string>(), kDevice);
  EXPECT_EQ(*backups[0].DataAs<std::string>(), kDevice);
  EXPECT_EQ(imports[0].source, kProjectObject);

  // Reports that do not decode are dropped: nothing pushed, no record.
  Report(kDevice, "upgradeProcessChange", R"({"totalRate":"half"})");
  Report(kDevice, "deviceLockChange", R"({"locked":300})");
  Report(kDevice, "deviceBackupChange", R"({"master":7})");
  Report("127.0.6.99:8001", "deviceBackupChange", R"({"master":"a"})");  // not in the device table
  ExpectNothingPushed();
}

TEST_F(V1ReportsTest, ScreenReportsReachWebClientsAndTheProjectIndex) {
  Report(kDevice, "hierarchyChange",
         R"({"projectID":"P","name":"n","ordinal":2,"screens":[{"screenID":"S1","canvasID":[1,2]}],"more":0})");
  EXPECT_EQ(NextPush(), Push(kDevice, "screen", "hierarchyChange",
                             R"({"projectID":"P","name":"n","ordinal":2,"screenGroups":null,)"
                             R"("screens":[{"screenID":"S1","name":"","ordinal":0,"canvasID":[1,2]}]})"));
  Report(kDevice, "screenDeleteChange", R"({"screenIDList":[]})");
  EXPECT_EQ(NextPush(), Push(kDevice, "screen", "screenDeleteChange", R"({"screenIDList":[]})"));
  Report(kDevice, "canvasScaleChange",
         R"({"screenID":"S1","canvases":[{"canvasID":1,"size":{"width":64,"height":32},"maxFrameRate":60},)"
         R"({"canvasID":2,"canvasInWorkingMode":[{"workingMode":1}]}]})");
  const std::string scaled = NextPush();
  EXPECT_THAT(scaled, ::testing::StartsWith(R"({"deviceKey":"127.0.6.10:8001","data":{"eventSender":"screen",)"
                                            R"("eventType":"canvasScaleChange","eventData":{"screenID":"S1",)"));
  EXPECT_THAT(scaled, ::testing::HasSubstr(
                          R"("canvasInWorkingMode":[{"workingMode":0,"size":{"width":64,"height":32},"isCustomSize":false,)"
                          R"("maxFrameRate":60},{"workingMode":1,"size":{"width":64,"height":32},"isCustomSize":false,)"
                          R"("maxFrameRate":60}])"));
  EXPECT_THAT(scaled, ::testing::HasSubstr(
                          R"("canvasInWorkingMode":[{"workingMode":1,"size":{"width":0,"height":0},"isCustomSize":false,)"
                          R"("maxFrameRate":0}])"));
  Report(kDevice, "ScreensCabinetsCountChange", R"({"list":[{"ScreenID":"S1","CabinetCount":0}]})");
  EXPECT_EQ(NextPush(), Push(kDevice, "screen", "ScreensCabinetsCountChange",
                             R"({"list":[{"ScreenID":"S1","CabinetCount":0,"CabinetCountInBlackList":0}]})"));

  std::vector<testsupport::RecordedEvent> hierarchy = project_->Events(EventHierarchyChange);
  ASSERT_EQ(hierarchy.size(), 1u);
  const auto* change = hierarchy[0].DataAs<model::HierarchyChange>();
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->DeviceKey, kDevice);
  EXPECT_EQ(change->HierarchyChangeMsg.ProjectID, "P");
  ASSERT_EQ(tandrel::Items(change->HierarchyChangeMsg.Screens).size(), 1u);
  std::vector<testsupport::RecordedEvent> deleted = project_->Events(EventScreenDeleteChange);
  ASSERT_EQ(deleted.size(), 1u);
  const auto* deletion = deleted[0].DataAs<model::ScreenDeleteChange>();
  ASSERT_NE(deletion, nullptr);
  EXPECT_EQ(deletion->DeviceKey, kDevice);
  EXPECT_EQ(deletion->ScreenDeleteChangeMsg.ScreenIDs, std::vector<std::string>{});
  EXPECT_EQ(hierarchy[0].source, kProjectObject);

  // A canvas layout raises nothing; reports that do not decode push nothing.
  Report(kDevice, "hierarchyChange", R"({"ordinal":"first"})");
  Report(kDevice, "screenDeleteChange", R"({"screenIDList":"S1"})");
  Report(kDevice, "canvasScaleChange", R"({"canvases":[{"canvasID":-1}]})");
  Report(kDevice, "ScreensCabinetsCountChange", R"({"list":[{"CabinetCount":"many"}]})");
  ExpectNothingPushed();
  EXPECT_EQ(project_->Events(EventHierarchyChange).size(), 1u);
  EXPECT_EQ(project_->Events(EventScreenDeleteChange).size(), 1u);
}

TEST_F(V1ReportsTest, PairingReportsRecordEachDevicesRoleUnderItsNetworkKey) {
  const std::string marker(model::kNoMacPlaceholder);
  const std::string remote = "127.0.6.20:8001", local = "127.0.0.1:8002", offline = "127.0.0.1:8003";
  AddDevice(remote, "02:00:00:00:00:20");
  AddDevice(local, "02:00:00:00:00:21");
  AddDevice(offline, "02:00:00:00:00:22", tandrel::device::EDeviceWorkModeOffline);
  auto report = [&](const std::string& key, const std::string& master, const std::string& backup) {
    Report(key, "deviceBackupChange", fmt::format(R"({{"master":"{}","backup":"{}"}})", master, backup));
    EXPECT_EQ(NextPush(), Push(key, "device", "deviceBackupChange",
                               fmt::format(R"({{"master":"{}","backup":"{}","masterName":"","backupName":"",)"
                                           R"("deviceKey":""}})",
                                           master, backup)));
  };

  // The remote backup of a master on this host names this host with its own port.
  report(remote, marker, "02:00:00:00:00:20");
  EXPECT_EQ(Pairing(remote), (model::BackupInfo{model::Backup, "127.0.5.1:8001", marker}));
  // The local master is kept under this host's address, naming the remote device.
  report(local, marker, "02:00:00:00:00:20");
  EXPECT_EQ(Pairing("127.0.5.1:8002"), (model::BackupInfo{model::Master, remote, "02:00:00:00:00:20"}));
  EXPECT_FALSE(Pairing(local));
  // The roles the other way round.
  report(local, "02:00:00:00:00:20", marker);
  EXPECT_EQ(Pairing("127.0.5.1:8002"), (model::BackupInfo{model::Backup, remote, "02:00:00:00:00:20"}));
  report(remote, "02:00:00:00:00:20", marker);
  EXPECT_EQ(Pairing(remote), (model::BackupInfo{model::Master, "127.0.5.1:8001", marker}));
  // An offline local device keeps its own key; a partner nobody has gives an empty peer key.
  report(offline, marker, "02:00:00:00:00:99");
  EXPECT_EQ(Pairing(offline), (model::BackupInfo{model::Backup, "127.0.5.1:8003", marker}));
  report(local, marker, "02:00:00:00:00:99");
  EXPECT_EQ(Pairing("127.0.5.1:8002"), (model::BackupInfo{model::Master, "", "02:00:00:00:00:99"}));
  // Pairs without this host, and dissolved ones, are independent.
  report(remote, "02:00:00:00:00:20", "02:00:00:00:00:21");
  EXPECT_EQ(Pairing(remote), model::BackupInfo{});
  report(local, "", marker);
  EXPECT_EQ(Pairing("127.0.5.1:8002"), model::BackupInfo{});
}

TEST_F(V1ReportsTest, CabinetCountsOfPairedDevicesAreCompletedByThePartner) {
  devicesim::SimDevice partner({.ip = "127.0.6.30"});
  ASSERT_FALSE(partner.Start());
  const std::string reported = R"({"list":[{"ScreenID":"X","CabinetCount":0},{"ScreenID":"Y","CabinetCount":5}]})";
  const std::string asReported =
      R"({"list":[{"ScreenID":"X","CabinetCount":0,"CabinetCountInBlackList":0},)"
      R"({"ScreenID":"Y","CabinetCount":5,"CabinetCountInBlackList":0}]})";

  // No pairing record, then an independent one: the list as reported, the partner not asked.
  Report(kDevice, "ScreensCabinetsCountChange", reported);
  EXPECT_EQ(NextPush(), Push(kDevice, "screen", "ScreensCabinetsCountChange", asReported));
  SetPairing(kDevice, {model::Independent, partner.Key(), ""});
  Report(kDevice, "ScreensCabinetsCountChange", reported);
  EXPECT_EQ(NextPush(), Push(kDevice, "screen", "ScreensCabinetsCountChange", asReported));
  EXPECT_TRUE(partner.Requests().empty());

  // Master or backup alike: the partner's entry replaces an empty one whole.
  partner.On("GET", "/api/v1/screen/cabinet/count",
             devicesim::Answer::Envelope(0, "ok",
                                         R"({"list":[{"screenid":"X","cabinetCount":7,"CabinetCountInBlackList":1},)"
                                         R"({"ScreenID":"Y","CabinetCount":9},{"ScreenID":"Z","CabinetCount":3}]})"));
  for (model::BackupMode mode : {model::Master, model::Backup}) {
    SetPairing(kDevice, {mode, partner.Key(), "m"});
    Report(kDevice, "ScreensCabinetsCountChange", reported);
    EXPECT_EQ(NextPush(), Push(kDevice, "screen", "ScreensCabinetsCountChange",
                               R"({"list":[{"ScreenID":"X","CabinetCount":7,"CabinetCountInBlackList":1},)"
                               R"({"ScreenID":"Y","CabinetCount":5,"CabinetCountInBlackList":0}]})"));
  }
  auto asked = partner.WaitForRequest("GET", "/api/v1/screen/cabinet/count", 1s);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Header("Content-Type"), "application/json");

  // A partner that fails, answers nonsense or is too slow leaves the list as reported.
  const devicesim::Answer failures[] = {devicesim::Answer::Envelope(5, "busy"),
                                        devicesim::Answer::Envelope(0, "ok", R"({"list":"none"})"),
                                        devicesim::Answer::Held()};
  for (const devicesim::Answer& answer : failures) {
    partner.On("GET", "/api/v1/screen/cabinet/count", answer);
    Report(kDevice, "ScreensCabinetsCountChange", reported);
    EXPECT_EQ(NextPush(), Push(kDevice, "screen", "ScreensCabinetsCountChange", asReported));
  }
  EXPECT_EQ(partner.Held(), 1);  // the slow partner was given up on, not waited for
  partner.ReleaseHeld();
}

}  // namespace
}  // namespace pylora
