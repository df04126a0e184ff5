// The update check under the loader: the cloud-version-info route against a
// simulated static host, the stored file, the server's and the devices'
// update states, and the device handlers' question.
#include <sys/stat.h>

#include "support/devicesim/sim_device.h"
#include "update_check_fixture.h"
#include "vyxcbb/vyxapi/errors.h"

namespace pylora::updatecheck::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kServer = kServerProductKey;

// A cloud that publishes server V2.0.0 (from V1.5.0 on) and firmware V1.2.0
// for 5141 and 5377/5378.
std::vector<Desc> Published() {
  return {{kServer, "V2.0.0", "V1.5.0", 0, "http://dl.example/pkg/Tirv ZQK V2.0.0_Windows.zip", "aa", "10"},
          {"com.quorvane.zqk", "V2.0.0", "", 0, "http://dl.example/pkg/old.zip", "bb", "10"},
          {"5377_5378", "V1.2.0", "", 0, "http://dl.example/pkg/Dravik_V1.2.0.bin", "cc", "10"},
          {"5141", "V1.2.0", "", 0, "http://dl.example/pkg/Quenby_V1.2.0.bin", "dd", "10"},
          {"5138", "V1.0.0", "", 0, "", "", ""},
          {"5137", "V1.0.0", "", 0, "", "", ""},
          {"5136", "V1.0.0", "", 0, "", "", ""},
          {"4626", "V1.0.0", "", 0, "", "", ""}};
}

std::vector<std::string> Versions(const json& answer) {
  std::vector<std::string> out;
  for (const json& v : answer["data"]["cloudVersionList"]) out.push_back(v["productUnique"].get<std::string>() + " " +
                                                                          v["productVersion"].get<std::string>());
  return out;
}

TEST_F(UpdateCheckTest, TheAnswerListsOfferedPackagesAndTheServersStateAndTheFileKeepsEveryEntry) {
  Serve(Published());
  ::testing::internal::CaptureStdout();
  Start(Options());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("UpdateCheck get  SystemObjectInit\n"));
  EXPECT_THAT(out, HasSubstr("UpdateCheck get  SystemReady\n"));

  json answer = VersionInfo("V1.6.0");
  EXPECT_EQ(answer["code"], 0);
  EXPECT_EQ(answer["message"], "Success");
  EXPECT_EQ(Versions(answer), (std::vector<std::string>{std::string(kServer) + " V2.0.0", "com.quorvane.zqk V2.0.0",
                                                        "5377_5378 V1.2.0", "5141 V1.2.0"}));
  EXPECT_EQ(answer["data"]["zqkUpdateState"], 1);
  EXPECT_TRUE(answer["data"]["downloadPackets"].is_null());
  const json& first = answer["data"]["cloudVersionList"][0];
  EXPECT_EQ(first["annexesDescription"]["minHwVersion"], "V1.5.0");
  EXPECT_EQ(first["upgradeDescription"]["zh"], "说明");
  EXPECT_EQ(first["downloadPath"], (download_.Path() / "Download/Tirv ZQK V2.0.0_Windows.zip").string());
  EXPECT_EQ(first["isDownload"], false);

  // Below the minimum, and already newest.
  EXPECT_EQ(VersionInfo("V1.4.9")["data"]["zqkUpdateState"], 2);
  EXPECT_EQ(VersionInfo("V2.0.0")["data"]["zqkUpdateState"], 0);
  // A version that does not parse is newest unless the text rules say otherwise.
  EXPECT_EQ(VersionInfo("1.6.0")["data"]["zqkUpdateState"], 2);  // "1.6.0" < "V1.5.0" as text
  EXPECT_EQ(VersionInfo("W1.6.0")["data"]["zqkUpdateState"], 0);

  // The probe asks the first address without a query; fetches carry the time.
  std::vector<cloudsim::Request> got = static_.Requests();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().path, PathOf(kServer));
  EXPECT_EQ(got.front().query, "");
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int fetches = 0;
  for (const cloudsim::Request& r : got) {
    if (r.query.empty()) continue;
    ++fetches;
    EXPECT_LE(std::abs(std::stoll(r.query) - now), 60) << r.target;
  }
  EXPECT_EQ(fetches, 5 * 8);

  // The file: compact, 0644, every entry in address order, as the cloud sent it.
  const fs::path file = download_.Path() / "Download/cloudVersion.json";
  const std::string text = testsupport::ReadText(file);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  json stored = json::parse(text);
  ASSERT_EQ(stored["cloudVersionList"].size(), 8u);
  EXPECT_EQ(stored["cloudVersionList"][7]["productUnique"], "4626");
  EXPECT_EQ(stored["zqkUpdateState"], 0);
  EXPECT_THAT(Logged(), HasSubstr("getCloudVersionInfo zqkVersion is: V1.6.0"));
}

TEST_F(UpdateCheckTest, EveryDeviceGetsItsStatePushedAfterARequest) {
  Serve(Published());
  Start(Options());
  AddDevice("127.0.0.11:8001", 5141, "V1.1.0");                                           // older firmware
  AddDevice("127.0.0.12:8001", 5378, "V1.1.0");                                           // 5377_5378's description
  AddDevice("127.0.0.13:8001", 5141, "V1.1.0", tandrel::device::EDeviceWorkModeOffline);  // offline
  AddDevice("127.0.0.14:8001", 4097, "V1.1.0");                                           // an unlisted model
  AddDevice("127.0.0.15:8001", 5141, "1.1.0");                                            // no leading V
  AddDevice("127.0.0.16:8001", 5377, "V1.2.0");                                           // newest
  VersionInfo("V2.0.0");
  std::vector<json> pushed = Pushed("devicesUpdateStateChange");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].dump(),
            R"({"deviceList":[{"deviceKey":"127.0.0.11:8001","updateState":1},)"
            R"({"deviceKey":"127.0.0.12:8001","updateState":1},{"deviceKey":"127.0.0.13:8001","updateState":0},)"
            R"({"deviceKey":"127.0.0.14:8001","updateState":0},{"deviceKey":"127.0.0.15:8001","updateState":0},)"
            R"({"deviceKey":"127.0.0.16:8001","updateState":0}]})");
  // The whole push as the web clients get it.
  json whole = json::parse(pushes_->Pushes().back());
  EXPECT_EQ(whole["deviceKey"], "");
  EXPECT_EQ(whole["data"]["eventSender"], "pylora");
  EXPECT_THAT(Logged(), HasSubstr("report DevicesUpdateStateChange msg"));

  // The device handlers ask the same.
  auto check = std::dynamic_pointer_cast<IUpdateCheck>(vyx::FindObject(kUpdateCheckObject));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->GetDeviceUpdateState(5377, "V1.0.0", tandrel::device::EDeviceWorkModeOnline), model::NotNewestCanUpdateDirectly);
  EXPECT_EQ(check->GetDeviceUpdateState(5136, "V0.9.0", tandrel::device::EDeviceWorkModeOnline), model::NotNewestCanUpdateDirectly);
  EXPECT_EQ(check->GetDeviceUpdateState(5138, "V1.0.0.CTM", tandrel::device::EDeviceWorkModeOnline), model::Newest);
}

TEST_F(UpdateCheckTest, AnEmptyDeviceTablePushesAnEmptyList) {
  Serve(Published());
  Start(Options());
  AddDevice("127.0.0.11:8001", 5141, "V1.1.0");
  ASSERT_FALSE(dataCenter_->DeleteData(DataCenterMemDataDeviceInfo, {"127.0.0.11:8001"}));
  VersionInfo("V2.0.0");
  std::vector<json> pushed = Pushed("devicesUpdateStateChange");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].dump(), R"({"deviceList":[]})");
}

TEST_F(UpdateCheckTest, CTMVersionsAreListedButDecideNoState) {
  std::vector<Desc> descs = Published();
  descs[0].version = "V3.0.0.CTM";  // the server's own entry
  descs[3].version = "V9.0.0.CTM";  // 5141
  Serve(descs);
  Start(Options());
  AddDevice("127.0.0.11:8001", 5141, "V1.1.0");
  json answer = VersionInfo("V1.0.0");
  EXPECT_EQ(answer["data"]["zqkUpdateState"], 0);
  EXPECT_EQ(answer["data"]["cloudVersionList"][0]["productVersion"], "V3.0.0.CTM");
  EXPECT_EQ(Pushed("devicesUpdateStateChange").back()["deviceList"][0]["updateState"], 0);
  const std::string log = Logged();
  EXPECT_THAT(log, HasSubstr("check version V1.0.0 "));
  EXPECT_THAT(log, HasSubstr("info.ProductUnique com.quorvane.zqk , version V2.0.0"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("version V3.0.0.CTM")));
}

TEST_F(UpdateCheckTest, OnlyDescriptionsOfTheSettingsPublishStatusCount) {
  std::vector<Desc> descs = Published();
  descs[3].publish = 1;  // 5141: a test release
  Serve(descs);
  Start(Options());
  AddDevice("127.0.0.11:8001", 5141, "V1.1.0");
  AddDevice("127.0.0.12:8001", 5377, "V1.1.0");
  EXPECT_EQ(VersionInfo("V1.6.0")["data"]["zqkUpdateState"], 1);
  EXPECT_EQ(Pushed("devicesUpdateStateChange").back().dump(),
            R"({"deviceList":[{"deviceKey":"127.0.0.11:8001","updateState":0},)"
            R"({"deviceKey":"127.0.0.12:8001","updateState":1}]})");
  EXPECT_THAT(Logged(), HasSubstr("loadCheckUpdateConfig CheckUpdateConfig {IsTestEnvironment:false PublishStatus:0}"));
}

TEST_F(UpdateCheckTest, TheTestEnvironmentReadsItsOwnRegionAndStatus) {
  std::vector<Desc> descs = Published();
  for (Desc& d : descs) d.publish = 1;
  Serve(descs, "test");
  Settings(true, 1);
  Start(Options());
  AddDevice("127.0.0.11:8001", 5141, "V1.1.0");
  json answer = VersionInfo("V1.6.0");
  EXPECT_EQ(answer["code"], 0);
  EXPECT_EQ(answer["data"]["zqkUpdateState"], 1);
  EXPECT_EQ(Pushed("devicesUpdateStateChange").back()["deviceList"][0]["updateState"], 1);
  EXPECT_TRUE(static_.WaitForRequest(PathOf("5141", "test"), 1s).has_value());
  EXPECT_FALSE(static_.WaitForRequest(PathOf("5141", "cn"), 0ms).has_value());
  EXPECT_THAT(Logged(), HasSubstr("u.productUrlList is [http://" + static_.HostPort() + "/test/"));
}

TEST_F(UpdateCheckTest, AnUnreachableCloudAnswers70SuccessFromTheStoredFile) {
  // A file from an earlier run: 5141's description only.
  json file = {{"cloudVersionList", json::array()}, {"zqkUpdateState", 0}, {"downloadPackets", nullptr}};
  for (size_t i = 0; i < 8; ++i) file["cloudVersionList"].push_back(json::object());
  file["cloudVersionList"][3] = json::parse(Published()[3].Json());
  testsupport::WriteText(download_.Path() / "Download/cloudVersion.json", file.dump());
  UpdateCheckOptions o = Options();
  o.staticHost = fmt::format("127.0.0.1:{}", cloudsim::ClosedPort());
  Start(o);
  AddDevice("127.0.0.11:8001", 5141, "V1.1.0");
  // Before any request the device handlers see the stored descriptions.
  auto check = std::dynamic_pointer_cast<IUpdateCheck>(vyx::FindObject(kUpdateCheckObject));
  EXPECT_EQ(check->GetDeviceUpdateState(5141, "V1.1.0", tandrel::device::EDeviceWorkModeOnline),
            model::NotNewestCanUpdateDirectly);

  json answer = VersionInfo("V1.0.0");
  EXPECT_EQ(answer["code"], 70);
  EXPECT_EQ(answer["message"], "Success");
  EXPECT_EQ(Versions(answer), std::vector<std::string>{"5141 V1.2.0"});
  EXPECT_EQ(answer["data"]["zqkUpdateState"], 0);
  EXPECT_EQ(Pushed("devicesUpdateStateChange").back()["deviceList"][0]["updateState"], 1);
  EXPECT_THAT(Logged(), HasSubstr("Get net connect err"));
  EXPECT_EQ(json::parse(testsupport::ReadText(download_.Path() / "Download/cloudVersion.json"))["cloudVersionList"][3]
                ["productVersion"],
            "V1.2.0");
}

TEST_F(UpdateCheckTest, WithoutAStaticHostTheCloudIsNeverAsked) {
  if (!BuildStaticHost().empty()) GTEST_SKIP() << "the build names a cloud static host";
  UpdateCheckOptions o = Options();
  o.staticHost.clear();
  Start(o);
  EXPECT_EQ(VersionInfo("V1.0.0")["code"], 70);
  EXPECT_THAT(Logged(), HasSubstr("Get net connect err no cloud static host"));
}

TEST_F(UpdateCheckTest, WithoutAFileEveryDeviceIsNewestUntilAFetch) {
  Start(Options());
  auto check = std::dynamic_pointer_cast<IUpdateCheck>(vyx::FindObject(kUpdateCheckObject));
  EXPECT_EQ(check->GetDeviceUpdateState(5141, "V0.0.1", tandrel::device::EDeviceWorkModeOnline), model::Newest);
  EXPECT_THAT(Logged(), HasSubstr("ReadJson " + (download_.Path() / "Download/cloudVersion.json").string() + " err "));
  ASSERT_EQ(service_->Stored().CloudVersionList->size(), 8u);
}

TEST_F(UpdateCheckTest, AnErrorPageOrAnEmptyDocumentKeepsTheStoredDescription) {
  Serve(Published());
  Start(Options());
  ASSERT_EQ(VersionInfo("V1.0.0")["code"], 0);

  static_.On("GET", PathOf("5141"), cloudsim::Reply::ErrorPage(404));                           // not JSON
  static_.On("GET", PathOf("5377_5378"), cloudsim::Reply::Json(R"({"message":"gone"})", 404));  // JSON, status 404
  static_.On("GET", PathOf(kServer), cloudsim::Reply::Json("{}"));                               // 200, no description
  std::vector<Desc> newer = Published();
  newer[1].version = "V2.1.0";
  static_.On("GET", PathOf("com.quorvane.zqk"), cloudsim::Reply::Json(newer[1].Json()));
  json answer = VersionInfo("V1.0.0");
  EXPECT_EQ(answer["code"], 0);
  EXPECT_EQ(Versions(answer), (std::vector<std::string>{std::string(kServer) + " V2.0.0", "com.quorvane.zqk V2.1.0",
                                                        "5377_5378 V1.2.0", "5141 V1.2.0"}));
  const std::string log = Logged();
  EXPECT_THAT(log, HasSubstr("getProductVersionInfoFromCloud Unmarshal http://" + static_.HostPort() + PathOf("5141") +
                             " out to  CloudVersion err "));
  EXPECT_THAT(log, HasSubstr("status 404"));
}

TEST_F(UpdateCheckTest, AStoredListOfAnotherLengthIsFittedToTheAddresses) {
  json file = {{"cloudVersionList", json::array({json::parse(Published()[0].Json()), json::object()})}};
  for (int i = 0; i < 10; ++i) file["cloudVersionList"].push_back(json::parse(Published()[3].Json()));
  testsupport::WriteText(download_.Path() / "Download/cloudVersion.json", file.dump());
  Start(Options());
  CloudVersionInfo stored = service_->Stored();
  ASSERT_EQ(stored.CloudVersionList->size(), 8u);
  EXPECT_EQ((*stored.CloudVersionList)[0].ProductUnique, kServer);
  EXPECT_EQ((*stored.CloudVersionList)[7].ProductUnique, "5141");

  testsupport::WriteText(download_.Path() / "Download/cloudVersion.json",
                         json{{"cloudVersionList", json::array({json::parse(Published()[3].Json())})}}.dump());
  Restart(Options());
  stored = service_->Stored();
  ASSERT_EQ(stored.CloudVersionList->size(), 8u);
  EXPECT_EQ((*stored.CloudVersionList)[0].ProductUnique, "5141");
  EXPECT_EQ((*stored.CloudVersionList)[1], CloudVersion{});
}

TEST_F(UpdateCheckTest, ABodyThatIsNotJsonIsCode1AndCommandsAreNotDefined) {
  Start(Options());
  for (const std::string body : {"", "{", R"({"zqkVersion":5})"}) {
    webtest::Response r = Call("GET", "/api/v1/pylora/cloud-version-info", body);
    json answer = json::parse(r.body);
    EXPECT_EQ(answer["code"], 1) << body;
    EXPECT_TRUE(answer["data"].is_null());
    EXPECT_NE(answer["message"], "Success");
  }
  EXPECT_THAT(Logged(), HasSubstr("getCloudVersionInfo request parse body failed: "));
  EXPECT_TRUE(static_.Requests().empty());

  auto handler = std::dynamic_pointer_cast<vyx::IMessageHandler>(vyx::FindObject(kUpdateCheckObject));
  ASSERT_TRUE(handler);
  auto command = std::make_shared<vyx::FastMessage>();
  command->SetType(vyx::CommandMessage);
  command->SetCode(108);
  vyx::HandleResult r = handler->HandleMessage(command);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "commandMessage code is not defined");
  EXPECT_EQ(r.value(), nullptr);
  auto event = std::make_shared<vyx::FastMessage>();
  event->SetType(vyx::EventMessage);
  event->SetCode(20003);
  EXPECT_EQ(handler->HandleMessage(event).error().Text(), "message type is not defined");
}

// A "V1.1" device's hardware answer through the proxy carries the state the
// update check gives, and the update check's routes stand before the proxy's.
TEST_F(UpdateCheckTest, AV11DevicesHardwareAnswerCarriesItsUpdateState) {
  Serve(Published());
  Start(Options(), true);
  ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_test")).ok());
  devicesim::SimDevice device(devicesim::SimDevice::Options{.ip = "127.0.0.21"});
  ASSERT_FALSE(device.Start());
  AddDevice(device.Key(), 5141, "V1.1.0");
  device.On("GET", "/api/v1/device/hw",
            devicesim::Answer::Envelope(0, "ok", R"({"modelID":5141,"hwVersion":"V1.1.0","mac":"02:00:00:00:00:21"})"));
  ASSERT_EQ(VersionInfo("V1.6.0")["code"], 0);  // not taken by the proxy

  webtest::Response r = Call("GET", "/api/v1/device/hw", {}, {{"Device-Key", device.Key()}});
  json answer = json::parse(r.body);
  EXPECT_EQ(answer["code"], 0) << r.body;
  EXPECT_EQ(answer["data"]["updateState"], 1);

  device.On("GET", "/api/v1/device/hw",
            devicesim::Answer::Envelope(0, "ok", R"({"modelID":5141,"hwVersion":"V1.2.0","mac":"02:00:00:00:00:21"})"));
  answer = json::parse(Call("GET", "/api/v1/device/hw", {}, {{"Device-Key", device.Key()}}).body);
  EXPECT_EQ(answer["data"]["updateState"], 0);
  EXPECT_THAT(Logged(), ::testing::Not(HasSubstr("not found, update state is reported as newest")));
}

}  // namespace
}  // namespace pylora::updatecheck::test
