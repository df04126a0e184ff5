// The device handler of older-protocol devices: device information in the
// current form, output card, versions, log export, backup forwards, the
// firmware upgrade with its progress pushes, and the records it keeps.
#include <future>

#include "common/json/json.h"
#include "common/model/device_hw.h"
#include "plugin/protocolhandler/http/proxy/v0_0/older_fixture.h"

namespace pylora::proxy::oldertest {
namespace {

std::string Base64(const std::string& bytes) {
  return json::detail::Base64Encode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

class OlderDeviceTest : public OlderProxyTest {
 protected:
  void SetUp() override {
    OlderProxyTest::SetUp();
    ASSERT_TRUE(sim_.Start().IsNil());
  }

  void Online(bool withUpdateCheck = false) {
    devicesim::ServeOlderDevice(sim_, script_);
    Start(withUpdateCheck);
    AddDevice(sim_);
  }

  nlohmann::json GetJson(std::string_view target) {
    webtest::Response r = Get(target, sim_.Key());
    EXPECT_EQ(r.status, 200) << target;
    return Body(r);
  }

  devicesim::OlderDeviceScript script_;
  devicesim::SimDevice sim_{{.ip = "127.0.0.41"}};
};

TEST_F(OlderDeviceTest, HardwareAnswerCarriesGroupOlderValuesAndUpdateState) {
  Online(true);
  nlohmann::json body = GetJson("/api/v1/device/hw");
  ASSERT_EQ(body["code"], 0) << body.dump();
  const nlohmann::json& data = body["data"];
  EXPECT_EQ(data["sn"], "SN-OLD-1");
  EXPECT_EQ(data["modelID"], 5141);
  EXPECT_EQ(data["deviceUUID"], "{10000000-0000-4000-8000-000000000001}");
  EXPECT_EQ(data["groupName"], "Older-1");
  EXPECT_EQ(data["isAllowSingleDev"], true);
  EXPECT_EQ(data["configVersion"], "V1.0");
  EXPECT_EQ(data["capability"]["controllerMaintenance"], true);
  EXPECT_EQ(data["updateState"], 1);
  auto check = std::dynamic_pointer_cast<FakeUpdateCheck>(vyx::FindObject("servicehandler.updatecheck"));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->asked, "5141 2.0");
}

TEST_F(OlderDeviceTest, WithoutUpdateCheckDevicesAreNewestAndOneWarningSaysSo) {
  Online();
  // No group yet for this device: the fields stay empty, with a warning.
  ASSERT_FALSE(dataCenter_->DeleteData(DataCenterMemDataDeviceGroupInfo, {sim_.Key()}));
  for (int i = 0; i < 2; ++i) {
    nlohmann::json body = GetJson("/api/v1/device/hw");
    ASSERT_EQ(body["code"], 0);
    EXPECT_EQ(body["data"]["updateState"], 0);
    EXPECT_EQ(body["data"]["groupName"], "");
    EXPECT_EQ(body["data"]["isAllowSingleDev"], false);
  }
  const std::string logged = Logged();
  const std::string warning = "WARN servicehandler.updatecheck not found";
  ASSERT_NE(logged.find(warning), std::string::npos);
  EXPECT_EQ(logged.find(warning, logged.find(warning) + 1), std::string::npos);
  EXPECT_THAT(logged, ::testing::HasSubstr("WARN GetData failed"));
}

TEST_F(OlderDeviceTest, UnreadableHardwareAnswersCode3) {
  Online();
  sim_.On("GET", "/api/v1/device/hw", devicesim::Answer::Envelope(0, "Success", R"({"modelID":70000})"));
  nlohmann::json body = GetJson("/api/v1/device/hw");
  EXPECT_EQ(body["code"], 3);
  EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith("GetHw err:getHw json.Unmarshal failed: "));
  EXPECT_TRUE(body["data"].is_null());
}

TEST_F(OlderDeviceTest, SettingsMergeTwoQuestionsAndAnswerPartsOnFailure) {
  Online();
  sim_.On("GET", "/api/v1/device/hwinfo",
          devicesim::Answer::Envelope(0, "Success",
                                      R"({"mappingEnable":true,"deviceAvailable":{"available":true,"ip":"10.0.0.9"},)"
                                      R"("beaconEnable":true,"timeEnable":true,"ledStatus":1,"ecoModeStatus":2})"));
  sim_.On("GET", "/api/v1/device/input/", devicesim::Answer::Envelope(0, "Success", R"({"displayMode":2})"));
  nlohmann::json body = GetJson("/api/v1/device/hwinfo");
  ASSERT_EQ(body["code"], 0) << body.dump();
  EXPECT_EQ(body["data"]["mappingEnable"], true);
  EXPECT_EQ(body["data"]["deviceAvailable"]["ip"], "10.0.0.9");
  EXPECT_EQ(body["data"]["displayMode"], 2);
  EXPECT_EQ(body["data"]["ecoModeStatus"], 2);
  EXPECT_EQ(body["data"]["timeEnable"], false);
  EXPECT_TRUE(body["data"]["outputCardBackup"].is_null());

  sim_.On("GET", "/api/v1/device/input/", devicesim::Answer::Envelope(0, "Success", R"({"displayMode":"x"})"));
  body = GetJson("/api/v1/device/hwinfo");
  EXPECT_EQ(body["code"], 3);
  EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith("getDisplayMode json.Unmarshal failed: "));
  EXPECT_EQ(body["data"]["mappingEnable"], true);
  EXPECT_EQ(body["data"]["displayMode"], 0);

  sim_.On("GET", "/api/v1/device/hwinfo", devicesim::Answer::Envelope(9, "later"));
  body = GetJson("/api/v1/device/hwinfo");
  EXPECT_EQ(body["code"], 3);
  EXPECT_EQ(body["data"]["mappingEnable"], false);
  EXPECT_TRUE(body["data"]["rvCardDisableReason"].is_null());
}

TEST_F(OlderDeviceTest, OutputCardSizesFollowTheModelOnRecord) {
  script_.hw = R"({"modelID":5136,"capability":{"maxCurtainCapacity":2073600}})";
  script_.ports = R"([{"id":1,"type":0,"linkState":true},{"id":2,"type":1},{"id":9,"type":7}])";
  Online();
  EXPECT_EQ(Record<std::vector<uint16_t>>(DataCenterMemDataOutputIDList, sim_.Key()), (std::vector<uint16_t>{1, 2, 9}));
  EXPECT_EQ(Record<model::HwInfo>(DataCenterMemDataDeviceHwInfo, sim_.Key()), (model::HwInfo{5136, 2073600.0f}));

  webtest::Response r = Get("/api/v1/device/outputcard/info", sim_.Key());
  nlohmann::json body = Body(r);
  ASSERT_EQ(body["code"], 0) << r.body;
  ASSERT_EQ(body["data"].size(), 1u);
  const nlohmann::json& card = body["data"][0];
  EXPECT_EQ(card["modelId"], 5141);
  ASSERT_EQ(card["canvasList"].size(), 1u);
  const nlohmann::json& canvas = card["canvasList"][0];
  EXPECT_EQ(canvas["outputPortInfo"]["netPortInfoList"].size(), 1u);
  EXPECT_EQ(canvas["outputPortInfo"]["opticalPortInfoList"].size(), 1u);
  EXPECT_EQ(canvas["outputPortInfo"]["opticalPortInfoList"][0]["id"], 2);
  EXPECT_NE(r.body.find(R"("supportSizeList":[{"width":1920,"height":1080,"maxFrameRate":59.94}])"), std::string::npos)
      << r.body;

  // Another model on record: no sizes, still success.
  ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceHwInfo, model::HwInfo{1, 100}, {sim_.Key()}).ok());
  r = Get("/api/v1/device/outputcard/info", sim_.Key());
  EXPECT_EQ(Body(r)["code"], 0);
  EXPECT_NE(r.body.find(R"("supportSizeList":[])"), std::string::npos) << r.body;

  // Without the record the card cannot be described.
  ASSERT_FALSE(dataCenter_->DeleteData(DataCenterMemDataDeviceHwInfo, {sim_.Key()}));
  body = GetJson("/api/v1/device/outputcard/info");
  EXPECT_EQ(body["code"], 3);
  EXPECT_TRUE(body["data"].is_null());
}

TEST_F(OlderDeviceTest, ARateWithoutAJsonFormAnswersTheEncodingFailure) {
  // 60 x -1e37 overflows single precision: the computed rate is -inf.
  script_.hw = R"({"modelID":5136,"capability":{"maxCurtainCapacity":-1e37}})";
  script_.ports = R"([{"id":1,"type":0,"linkState":true}])";
  Online();
  webtest::Response r = Get("/api/v1/device/outputcard/info", sim_.Key());
  EXPECT_EQ(r.status, 200);
  ASSERT_FALSE(r.body.empty()) << "an encoding failure must not answer an empty 200";
  nlohmann::json body = Body(r);
  EXPECT_EQ(body["code"], 19) << r.body;
  EXPECT_TRUE(body["data"].is_null());
  EXPECT_THAT(body["message"].get<std::string>(), ::testing::HasSubstr("unsupported value: -Inf")) << r.body;
}

TEST_F(OlderDeviceTest, FixedSubcardAnswerAsksNothing) {
  Online();
  const size_t asked = sim_.Requests().size();
  webtest::Response r = Get("/api/v1/device/subcards", sim_.Key());
  EXPECT_EQ(r.body, R"({"code":0,"data":[{"id":0,"slotId":0,"modelId":0,"version":""}],"message":"Success"})");
  EXPECT_EQ(sim_.Requests().size(), asked);
}

TEST_F(OlderDeviceTest, SystemVersionsMergeControllerEntriesAndTheSerial) {
  Online();
  struct Case {
    const char* versions;
    const char* system;
    const char* hardware;
  } cases[] = {
      {R"([{"a":[]},{"Controller and System":[{"System":"S1","Hardware":"H1"},{"Hardware":"H2"}]}])", "S1", "H2"},
      {R"([{"a":[]},{"Controller and System":[{"System":"S1"},{"System":5}]}])", "", ""},
      {R"([{"Controller and System":[{"System":"S1"}]}])", "", ""},
  };
  for (const Case& c : cases) {
    sim_.On("GET", "/api/v1/device/hw/versions", devicesim::Answer::Envelope(0, "Success", c.versions));
    nlohmann::json body = GetJson("/api/v1/device/hw/versions");
    ASSERT_EQ(body["code"], 0) << body.dump();
    EXPECT_EQ(body["data"]["system"], c.system) << c.versions;
    EXPECT_EQ(body["data"]["hardWareVersion"], c.hardware) << c.versions;
    EXPECT_EQ(body["data"]["uBoot"], "");
    EXPECT_EQ(body["data"]["sn"], "SN-OLD-1");
  }

  sim_.On("GET", "/api/v1/device/hw/versions", devicesim::Answer::Envelope(0, "Success", R"([{"x":1}])"));
  nlohmann::json body = GetJson("/api/v1/device/hw/versions");
  EXPECT_EQ(body["code"], 3);
  EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith("parseGetSystemVersionsRsp json.Unmarshal failed: "));
}

TEST_F(OlderDeviceTest, LogArchiveReachesTheClientByteForByte) {
  devicesim::SimDevice other({.ip = "127.0.0.42"});
  ASSERT_TRUE(other.Start().IsNil());
  devicesim::ServeOlderDevice(other, script_);
  Online();
  AddDevice(other);
  // Two archives, their bytes all different (zeros and high bytes included).
  std::string first, second;
  for (int i = 0; i < 256; ++i) {
    first.push_back(static_cast<char>(i));
    second.push_back(static_cast<char>(255 - i));
  }
  auto serve = [](devicesim::SimDevice& sim, const std::string& bytes) {
    sim.On("GET", "/api/v1/device/hw/255/log/data",
           devicesim::Answer::Envelope(0, "Success", fmt::format(R"({{"file":"{}"}})", Base64(bytes))));
  };
  serve(sim_, first);
  serve(other, second);
  // Both in the same second, at once.
  auto a = std::async(std::launch::async, [&] { return Get("/api/v1/device/hw/log", sim_.Key()); });
  auto b = std::async(std::launch::async, [&] { return Get("/api/v1/device/hw/log", other.Key()); });
  webtest::Response ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.status, 200);
  EXPECT_EQ(ra.body, first);
  EXPECT_EQ(rb.body, second);

  sim_.On("GET", "/api/v1/device/hw/255/log/data", devicesim::Answer::Envelope(0, "Success", R"({"file":"a$=="})"));
  nlohmann::json body = GetJson("/api/v1/device/hw/log");
  EXPECT_EQ(body["code"], 3);
  EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith("file Decoding error:"));
}

TEST_F(OlderDeviceTest, BackupRoutesReachTheOlderPathsWithMethodAndBody) {
  Online();
  struct Case {
    const char* method;
    const char* route;
    const char* older;
    const char* body;
  } cases[] = {
      {"PUT", "/api/v1/device/backup", "/api/v1/device/hw/devicebackup", R"({"mode":1})"},
      {"DELETE", "/api/v1/device/backup", "/api/v1/device/hw/devicebackup", ""},
      {"GET", "/api/v1/device/backup", "/api/v1/device/hw/devicebackup", ""},
      {"GET", "/api/v1/device/backupdata", "/api/v1/device/hw/devicebackupdata", ""},
      {"PUT", "/api/v1/device/backupdata", "/api/v1/device/hw/devicebackupdata", R"({"data":"x"})"},
  };
  for (const Case& c : cases) {
    sim_.On(c.method, c.older, devicesim::Answer::Envelope(0, "Success", fmt::format(R"("{} done")", c.method)));
    const size_t before = Count(sim_, c.older);
    webtest::Response r = Call(c.method, c.route, sim_.Key(), c.body);
    EXPECT_EQ(r.body, fmt::format(R"({{"code":0,"message":"Success","data":"{} done"}})", c.method)) << c.route;
    ASSERT_EQ(Count(sim_, c.older), before + 1) << c.method << " " << c.route;
    const devicesim::RecordedRequest seen = sim_.Requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.older);
    EXPECT_EQ(seen.body, c.body);
  }
}

TEST_F(OlderDeviceTest, DeviceRecordsLiveWhileTheDeviceIsOnline) {
  Online();
  EXPECT_TRUE(HasRecord(DataCenterMemDataOutputIDList, sim_.Key()));
  EXPECT_TRUE(HasRecord(DataCenterMemDataDeviceHwInfo, sim_.Key()));
  // A changed record of the online device keeps them and asks the device nothing.
  const size_t asked = Count(sim_, "/api/v1/device/output/ports");
  ChangeDevice(sim_.Key());
  EXPECT_TRUE(HasRecord(DataCenterMemDataOutputIDList, sim_.Key()));
  EXPECT_TRUE(HasRecord(DataCenterMemDataDeviceHwInfo, sim_.Key()));
  EXPECT_EQ(Count(sim_, "/api/v1/device/output/ports"), asked);
  RemoveDevice(sim_);
  EXPECT_FALSE(HasRecord(DataCenterMemDataOutputIDList, sim_.Key()));
  EXPECT_FALSE(HasRecord(DataCenterMemDataDeviceHwInfo, sim_.Key()));
  EXPECT_THAT(Logged(), ::testing::HasSubstr("handleDeviceStateChange device delete,deviceKey is:" + sim_.Key()));

  // A failed port question ends the handling before the model record.
  sim_.On("GET", "/api/v1/device/output/ports", devicesim::Answer::Envelope(0, "Success", R"([{"id":"one"}])"));
  AddDevice(sim_);
  EXPECT_FALSE(HasRecord(DataCenterMemDataOutputIDList, sim_.Key()));
  EXPECT_FALSE(HasRecord(DataCenterMemDataDeviceHwInfo, sim_.Key()));
  EXPECT_THAT(Logged(), ::testing::HasSubstr("parseGetOutputParaInfoRsp json.Unmarshal failed: "));
}

TEST_F(OlderDeviceTest, NewerDevicesGetNoDeviceRecords) {
  devicesim::ServeOlderDevice(sim_, script_);
  Start();
  AddDevice(sim_, "V1.1");
  EXPECT_EQ(Count(sim_, "/api/v1/device/output/ports"), 0u);
  EXPECT_FALSE(HasRecord(DataCenterMemDataDeviceHwInfo, sim_.Key()));
}

// ---- firmware ----

class OlderFirmwareTest : public OlderDeviceTest {
 protected:
  void SetUp() override {
    OlderDeviceTest::SetUp();
    handlerParm_ = R"({"requestTimeoutMs":5000,"upgradePollMs":50,"upgradeLimitMs":60000})";
  }
  void TearDown() override {
    // A client still connected would hold the server's stop for its grace time.
    if (ws_) ws_->Close();
    ws_.reset();
    OlderDeviceTest::TearDown();
  }

  void StartUpgrade() {
    Online();
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataLocalAddr, std::string("127.0.0.1"), {sim_.Key()}).ok());
    ws_ = webtest::WsClient::Connect(port_, kPushRoute);
    ASSERT_TRUE(ws_);
    sim_.On("PUT", "/api/v1/device/hw/firmware", devicesim::Answer::Envelope(0, "Success"));
  }

  webtest::Response PutFirmware() {
    return Call("PUT", "/api/v1/device/hw/firmware", sim_.Key(),
                R"({"ftpServerAddress":"10.9.9.9","ftpServerPort":21,"ftpServerUserName":"u",)"
                R"("ftpServerPassword":"s3cret","fileName":"fw.bin","fileSize":1024,"fileMd5":"abc",)"
                R"("upgradeConfig":"cfg","upgradeType":1})");
  }

  // The progress answer `n` (from 1) the device holds once it is asked.
  bool WaitPoll(size_t n) {
    return WaitFor([&] { return Count(sim_, "/api/v1/device/hw/process") == n && sim_.Held() == 1; });
  }
  static devicesim::Answer Status(int rate, int status, bool hold) {
    devicesim::Answer a = devicesim::Answer::Envelope(
        0, "Success", fmt::format(R"({{"processrate":{},"status":{},"failedinfo":""}})", rate, status));
    a.hold = hold;
    return a;
  }

  // The next progress push's event data.
  std::optional<nlohmann::json> NextPush(std::chrono::milliseconds timeout = 10s) {
    for (;;) {
      std::optional<std::string> message = ws_->Read(timeout);
      if (!message) return std::nullopt;
      nlohmann::json push = nlohmann::json::parse(*message, nullptr, false);
      if (push.is_discarded() || push["data"]["eventType"] != "upgradeProcessChange") continue;
      EXPECT_EQ(push["deviceKey"], sim_.Key());
      EXPECT_EQ(push["data"]["eventSender"], "device");
      return push["data"]["eventData"];
    }
  }

  std::unique_ptr<webtest::WsClient> ws_;
};

TEST_F(OlderFirmwareTest, RequestGoesToTheDeviceWithThisHostsAddress) {
  StartUpgrade();
  sim_.On("GET", "/api/v1/device/hw/process", Status(100, 2, false));
  webtest::Response r = PutFirmware();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Header("Device-Key"), sim_.Key());
  auto seen = sim_.WaitForRequest("PUT", "/api/v1/device/hw/firmware", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(nlohmann::json::parse(seen->body),
            nlohmann::json::parse(R"({"ftpServerAddress":"127.0.0.1","ftpServerPort":21,"ftpServerUserName":"u",)"
                                  R"("ftpServerPassword":"s3cret","fileName":"fw.bin","fileSize":1024,)"
                                  R"("fileMd5":"abc","upgradeConfig":"cfg","upgradeType":1})"));
  ASSERT_TRUE(NextPush());
  EXPECT_EQ(Logged().find("s3cret"), std::string::npos);
}

TEST_F(OlderFirmwareTest, RestartIsPushedOnceAndSuccessEndsThePoll) {
  StartUpgrade();
  const int statuses[] = {0, 1, 1, 1, 2};
  sim_.On("GET", "/api/v1/device/hw/process", Status(10, statuses[0], true));
  ASSERT_EQ(PutFirmware().status, 200);
  for (size_t i = 1; i < std::size(statuses); ++i) {
    ASSERT_TRUE(WaitPoll(i)) << i;
    sim_.On("GET", "/api/v1/device/hw/process", Status(10 * static_cast<int>(i + 1), statuses[i], i + 1 < std::size(statuses)));
    sim_.ReleaseHeld();
  }
  std::vector<int> pushed;
  for (int i = 0; i < 3; ++i) {
    std::optional<nlohmann::json> push = NextPush();
    ASSERT_TRUE(push) << i;
    pushed.push_back(push->at("status"));
    EXPECT_TRUE(push->at("subCards").is_null());
    EXPECT_EQ(push->at("failedinfo"), "");
  }
  EXPECT_EQ(pushed, (std::vector<int>{0, 1, 2}));
  // Ended: no further poll, no further push.
  EXPECT_FALSE(NextPush(500ms));
  EXPECT_EQ(Count(sim_, "/api/v1/device/hw/process"), std::size(statuses));
}

TEST_F(OlderFirmwareTest, FailedDownloadOnTheFirstPollEndsIt) {
  StartUpgrade();
  sim_.On("GET", "/api/v1/device/hw/process", Status(0, 4, false));
  ASSERT_EQ(PutFirmware().status, 200);
  std::optional<nlohmann::json> push = NextPush();
  ASSERT_TRUE(push);
  EXPECT_EQ(push->at("status"), 4);
  EXPECT_FALSE(NextPush(500ms));
  EXPECT_EQ(Count(sim_, "/api/v1/device/hw/process"), 1u);
}

TEST_F(OlderFirmwareTest, UnreachableDeviceGivesOneTimeOutPush) {
  handlerParm_ = R"({"requestTimeoutMs":1000,"upgradePollMs":50,"upgradeLimitMs":1500})";
  StartUpgrade();
  ASSERT_EQ(PutFirmware().status, 200);
  sim_.Stop();
  std::optional<nlohmann::json> push = NextPush();
  ASSERT_TRUE(push);
  EXPECT_EQ(*push, nlohmann::json::parse(
                       R"({"processrate":0,"status":-1,"failedinfo":"device upgradeTimeoutTicker","subCards":null})"));
  EXPECT_FALSE(NextPush(500ms));
  EXPECT_THAT(Logged(), ::testing::HasSubstr("upgradeTimeoutTicker"));
}

TEST_F(OlderFirmwareTest, WithoutLocalAddressNothingIsSent) {
  Online();
  webtest::Response r = PutFirmware();
  EXPECT_EQ(r.body, R"({"code":3,"data":null,"message":"not find datacenter tag DataCenterMemDataLocalAddr"})");
  EXPECT_EQ(Count(sim_, "/api/v1/device/hw/firmware"), 0u);

  r = Call("PUT", "/api/v1/device/hw/firmware", sim_.Key(), R"({"ftpServerPort":"21"})");
  EXPECT_EQ(Body(r)["code"], 4);
  EXPECT_EQ(Count(sim_, "/api/v1/device/hw/firmware"), 0u);
}

}  // namespace
}  // namespace pylora::proxy::oldertest
