// The cloud account binding started by the loader behind the real HTTP
// server and the device routes, against a simulated cloud on loopback (node
// URL list, node list, login) and simulated devices. The web client's
// password is sealed here as the web client seals it.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json/json.h"
#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/device/device_handler.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/servicehandler/cloud/cloud.h"
#include "support/capture_writer.h"
#include "support/cloudsim/cloud_host.h"
#include "support/devicesim/sim_device.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"
#include "support/wait.h"

namespace pylora::cloud {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUser = "operator@example.com";
constexpr const char* kPassword = "Plain-Secret-42";
constexpr const char* kToken = "cloud-token-7f3a9";
constexpr const char* kCookie = "session=cookie-51c2";
constexpr const char* kAppId = "test-app-id";

// Seals as the web client does: AES-256-GCM under SHA-256 of the user name,
// a random 12-byte nonce in front, the tag at the end, base64.
std::string Seal(const std::string& plain, const std::string& keyText) {
  unsigned char key[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(keyText.data()), keyText.size(), key);
  std::vector<uint8_t> out(12 + plain.size() + 16);
  EXPECT_EQ(RAND_bytes(out.data(), 12), 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, finalLen = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, out.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data() + 12, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + 12 + len, &finalLen), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return pylora::json::detail::Base64Encode(out);
}

using testsupport::WaitFor;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = [] {
      RegisterDataCenterPlugin();
      RegisterWebServerPlugin();
      httphandler::RegisterDeviceHandlerPlugin();
      RegisterCloudPlugin();
      return true;
    }();
    (void)once;
    vyx::testing::ResetObjects();
    ASSERT_TRUE(cloud_.Start());
    SetDataCenterFiles({"", userConfig_.Path().string()});
    ServeUrlList({{"cn", LoginUrl("cn")}, {"us", LoginUrl("us")}});
    Login("cn", cloudsim::Reply::Json(LoginReply(json::object())));
  }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    SetDataCenterFiles({});
  }

  std::string LoginUrl(const std::string& node) const { return cloud_.Url("/login/" + node); }
  std::string Parm() const {
    return json{{"nodeUrl", cloud_.Url("/mqtt/control/v1")}, {"registerUrl", cloud_.Url("/dunmere/nodes.json")}}.dump();
  }

  // The node URL list: node identity and login address of each entry.
  void ServeUrlList(const std::vector<std::pair<std::string, std::string>>& entries) {
    json data = json::array();
    for (const auto& [node, login] : entries) {
      data.push_back({{"currentNodeIdentity", node},
                      {"dunmereLoginByPasswordApiUrl", login},
                      {"dunmereRegisterPageUrl", "https://register.example/" + node},
                      {"dunmereResetPasswordPageUrl", "https://reset.example/" + node}});
    }
    cloud_.On("GET", "/dunmere/nodes.json", cloudsim::Reply::Json(json{{"status", 0}, {"data", data}}.dump()));
  }
  // A login reply with this "error" member (an empty object: none).
  static std::string LoginReply(const json& error) {
    json reply = {{"uid", "u-1"}, {"user_name", kUser}, {"token", kToken}, {"muid", 7}, {"factory_sales_info", {1, 2}},
                  {"enterprise_info", {{"id", 3}, {"enterprise_name", "E"}}}, {"glemt_user", {{"oid", 1}}}};
    if (!error.empty()) reply["error"] = error;
    return reply.dump();
  }
  void Login(const std::string& node, cloudsim::Reply reply) {
    reply.headers.emplace_back("Set-Cookie", kCookie);
    cloud_.On("POST", "/login/" + node, std::move(reply));
  }

  void Start(const std::string& parm) {
    const std::string config =
        testsupport::FrameworkObjects(dumps_.Path().string()) + testsupport::WebServerObject() +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.device.device", "protocolhandler.http.device.device") +
        testsupport::ObjectTable("go.pylora.servicehandler.cloud.cloud", "servicehandler.cloud", parm);
    log_ = std::make_shared<testsupport::CaptureWriter>();
    loader_ = testsupport::NewLoader(log_);
    ASSERT_TRUE(loader_);
    ASSERT_FALSE(loader_->Start(config));
    dataCenter_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    service_ = CloudServiceOf(vyx::FindObject(kCloudObject));
    ASSERT_TRUE(dataCenter_ && service_);
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceAppID, std::string(kAppId)).ok());
  }

  // A simulated device in the device table that accepts the bind.
  std::unique_ptr<devicesim::SimDevice> Device(const std::string& ip) {
    auto d = std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{ip});
    EXPECT_FALSE(d->Start());
    d->Handle("POST", "/api/v1/device/cloud/bind", [](const devicesim::RecordedRequest&) {
      return devicesim::Answer::Envelope(0, "success");
    }, true);
    AddToTable(d->Key());
    return d;
  }
  void AddToTable(const std::string& key) {
    model::Device d;
    d.IP = key.substr(0, key.find(':'));
    d.APIPort = key.substr(key.find(':') + 1);
    d.DeviceKey = key;
    d.ProtocolVersion = "V1.1";
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }

  json Bind(const std::vector<std::string>& keys, const std::string& node = "cn") {
    json body = {{"username", kUser}, {"password", sealed_}, {"node", node}, {"deviceKeyList", keys},
                 {"sessionId", "s-1"}, {"sig", "sig-1"}, {"token", "t-1"}};
    return Call("POST", "/api/v1/pylora/device/cloud/bind", body.dump());
  }
  json Call(std::string_view method, std::string_view target, std::string body = {}) {
    webtest::Response r = webtest::Fetch(gFolder->httpPort, method, target, {}, std::move(body));
    EXPECT_EQ(r.status, 200) << r.error;
    return json::parse(r.body, nullptr, false);
  }
  static std::string Answer(const json& a) { return fmt::format("{} {} {}", a["code"].dump(), a["message"].get<std::string>(), a["data"].dump()); }

  std::vector<cloudsim::Request> CloudRequests(const std::string& path) {
    std::vector<cloudsim::Request> out;
    for (const cloudsim::Request& r : cloud_.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  static size_t Binds(const devicesim::SimDevice& d) {
    size_t n = 0;
    for (const devicesim::RecordedRequest& r : d.Requests()) n += r.path == "/api/v1/device/cloud/bind";
    return n;
  }

  std::string Logged() {
    vyx::SyncLogs();
    return log_->All();
  }

  const std::string sealed_ = Seal(kPassword, kUser);
  cloudsim::CloudHost cloud_;
  testsupport::TempDir dumps_;
  testsupport::TempDir userConfig_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dataCenter_;
  std::shared_ptr<CloudService> service_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
};

TEST_F(CloudTest, AnEmptyDeviceListRunsTheIdentityCheckAndAnswers0) {
  Start(Parm());
  EXPECT_EQ(Answer(Bind({})), "0 Success null");
  std::vector<cloudsim::Request> logins = CloudRequests("/login/cn");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].method, "POST");
  EXPECT_EQ(logins[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(logins[0].body, fmt::format(R"({{"identify":"{}","password":"{}","sessionId":"s-1","oauthConfiguration":"",)"
                                        R"("sig":"sig-1","token":"t-1"}})",
                                        kUser, kPassword));
  EXPECT_THAT(Logged(), HasSubstr("cloudBindInfo.DeviceKeyList data []"));
  EXPECT_THAT(Logged(), HasSubstr("resp data HTTP/1.1 200 OK"));
  EXPECT_THAT(Logged(), HasSubstr("identityAuth data {"));
}

TEST_F(CloudTest, TheDevicesGetTheSealedPasswordAndNothingSecretIsLogged) {
  Start(Parm());
  auto a = Device("127.0.0.21");
  auto b = Device("127.0.0.22");
  EXPECT_EQ(Answer(Bind({a->Key(), b->Key()})), "0 Success null");
  for (devicesim::SimDevice* d : {a.get(), b.get()}) {
    std::optional<devicesim::RecordedRequest> r = d->WaitForRequest("POST", "/api/v1/device/cloud/bind", 1s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, fmt::format(R"({{"username":"{}","password":"{}","node":"cn"}})", kUser, sealed_));
    EXPECT_EQ(r->Header("Application-Id"), kAppId);
  }
  const std::string log = Logged();
  EXPECT_THAT(log, HasSubstr(fmt::format("cloudBindInfo.DeviceKeyList data [{} {}]", a->Key(), b->Key())));
  EXPECT_THAT(log, Not(HasSubstr(kPassword)));
  EXPECT_THAT(log, Not(HasSubstr(kToken)));
  EXPECT_THAT(log, Not(HasSubstr(kCookie)));
}

TEST_F(CloudTest, TheLoginAddressComesFromTheUrlListAndTheLaterEntryWins) {
  const std::string first = cloud_.Url("/login/first"), second = cloud_.Url("/login/second");
  ServeUrlList({{"eu", first}, {"cn", LoginUrl("cn")}, {"eu", second}});
  Login("first", cloudsim::Reply::Json(LoginReply(json::object())));
  Login("second", cloudsim::Reply::Json(LoginReply(json::object())));
  Start(Parm());
  EXPECT_EQ(Answer(Bind({}, "eu")), "0 Success null");
  EXPECT_TRUE(CloudRequests("/login/first").empty());
  EXPECT_EQ(CloudRequests("/login/second").size(), 1u);
  // The list was fetched for the first bind only; an unknown node has no login address.
  EXPECT_EQ(Answer(Bind({}, "mars")), "3 post http dunmereAuth failed null");
  EXPECT_EQ(CloudRequests("/dunmere/nodes.json").size(), 1u);
  EXPECT_THAT(Logged(), HasSubstr("Get net connect err"));
}

TEST_F(CloudTest, ALoginAddressThatIsNotHttpsIsNotAsked) {
  // Plain http goes to loopback only; this one is never contacted.
  ServeUrlList({{"cn", "http://login.example/login"}, {"ftp", "ftp://127.0.0.1/login"}});
  Start(Parm());
  EXPECT_EQ(Answer(Bind({})), "3 post http dunmereAuth failed null");
  EXPECT_EQ(Answer(Bind({}, "ftp")), "3 post http dunmereAuth failed null");
  EXPECT_THAT(Logged(), HasSubstr("unsupported protocol scheme"));
}

TEST_F(CloudTest, A406WithLoginDetailsAnswers72WithTheRemainingAttempts) {
  Login("cn", cloudsim::Reply::Json(LoginReply(
                  {{"code", 406},
                   {"message", "locked"},
                   {"details",
                    {{"security",
                      {{"args", {{{"loginRetryRemainTimes", 2}, {"lock", false}, {"lockUntil", json::object()}},
                                 {{"loginRetryRemainTimes", 9}}}}}}}}})));
  Start(Parm());
  auto d = Device("127.0.0.23");
  EXPECT_EQ(Answer(Bind({d->Key()})), "72 Success 2");
  EXPECT_EQ(Binds(*d), 0u);
}

TEST_F(CloudTest, ARefusedLoginAnswers3WithTheCloudsMessageAndAsksNoDevice) {
  const std::pair<json, std::string> cases[] = {
      {{{"code", 406}, {"message", "password wrong"}, {"details", {{"security", {{"args", json::array()}}}}}},
       "3 password wrong null"},
      {{{"code", 401}, {"message", "unauthorised"}}, "3 unauthorised null"},
      {{{"code", 500}}, "3 identityAuth refused, code 500 null"},
  };
  Start(Parm());
  auto d = Device("127.0.0.24");
  for (const auto& [error, answer] : cases) {
    Login("cn", cloudsim::Reply::Json(LoginReply(error)));
    EXPECT_EQ(Answer(Bind({d->Key()})), answer) << error.dump();
  }
  EXPECT_EQ(Binds(*d), 0u);
}

TEST_F(CloudTest, LoginFailuresAnswer3WithTheirTexts) {
  Start(Parm());
  Login("cn", cloudsim::Reply::Json(LoginReply(json::object()), 403));
  EXPECT_EQ(Answer(Bind({})), "3 identityAuth sig play back null");
  Login("cn", cloudsim::Reply::Json(R"({"uid":"u","muid":"not a number"})"));
  EXPECT_EQ(Answer(Bind({})), "3 identityAuth read resp.Body err null");
  EXPECT_THAT(Logged(), HasSubstr(fmt::format("getCloudNodeInfo Unmarshal {} out to  CloudVersion err ", LoginUrl("cn"))));
  Login("cn", cloudsim::Reply::Json(R"({"error":{"details":{"security":{"args":[{"lockUntil":"soon"}]}}}})"));
  EXPECT_EQ(Answer(Bind({})), "3 identityAuth read resp.Body err null");

  // A password sealed under another name cannot be opened.
  json body = {{"username", "other"}, {"password", sealed_}, {"node", "cn"}, {"deviceKeyList", json::array()}};
  EXPECT_EQ(Answer(Call("POST", "/api/v1/pylora/device/cloud/bind", body.dump())), "3 Decrypt failed null");
  EXPECT_EQ(Call("POST", "/api/v1/pylora/device/cloud/bind", "{")["code"], 1);
  vyx::HandleResult reply = service_->postCloudBind(std::any(42));
  ASSERT_TRUE(reply.value());
  EXPECT_EQ(reply.value()->GetCode(), 3u);
  EXPECT_THAT(reply.error().Text(), HasSubstr("InvalidParam :"));
}

TEST_F(CloudTest, OneMissingAndOneUnreachableDeviceDoNotStopTheOthers) {
  Start(Parm());
  auto online = Device("127.0.0.25");
  auto gone = Device("127.0.0.26");
  gone->Stop();
  const std::string unknown = "127.0.0.27:8001";
  json a = Bind({unknown, online->Key(), gone->Key()});
  EXPECT_EQ(a["code"], 3);
  EXPECT_THAT(a["message"].get<std::string>(), HasSubstr(unknown));  // the missing device's lookup error
  EXPECT_EQ(Binds(*online), 1u);
  const std::string log = Logged();
  EXPECT_THAT(log, HasSubstr("SendHTTPRequest invalid deviceKey :" + unknown));
  EXPECT_THAT(log, HasSubstr("SendHTTPRequest request failed: "));
  // Only a failed request: its error goes back.
  json b = Bind({online->Key(), gone->Key()});
  EXPECT_EQ(b["code"], 3);
  EXPECT_THAT(b["message"].get<std::string>(), HasSubstr("SendHTTPRequest do request failed"));
}

TEST_F(CloudTest, BindRequestsGoABoundedNumberAtATime) {
  CloudTimings timings;
  timings.deviceLimit = 2;
  SetCloudTimings(timings);
  Start(Parm());
  SetCloudTimings({});
  std::vector<std::unique_ptr<devicesim::SimDevice>> devices;
  std::vector<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    devices.push_back(std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{fmt::format("127.0.0.{}", 31 + i)}));
    ASSERT_FALSE(devices.back()->Start());
    devicesim::Answer held = devicesim::Answer::Envelope(0, "success");
    held.hold = true;
    devices.back()->On("POST", "/api/v1/device/cloud/bind", held);
    AddToTable(devices.back()->Key());
    keys.push_back(devices.back()->Key());
  }
  auto count = [&](int (devicesim::SimDevice::*what)() const) {
    int n = 0;
    for (const auto& d : devices) n += ((*d).*what)();
    return n;
  };
  auto asked = [&] {
    size_t n = 0;
    for (const auto& d : devices) n += Binds(*d);
    return n;
  };
  json answer;
  std::thread bind([&] { answer = Bind(keys); });
  // Two at a time: the next two are asked only once the first two have answered.
  for (size_t round = 1; round <= 2; ++round) {
    EXPECT_TRUE(WaitFor([&] { return count(&devicesim::SimDevice::Held) == 2 && asked() >= 2 * round; })) << round;
    EXPECT_EQ(asked(), 2 * round);
    for (const auto& d : devices) d->ReleaseHeld();
    EXPECT_TRUE(WaitFor([&] { return count(&devicesim::SimDevice::Held) == 0; })) << round;
  }
  bind.join();
  EXPECT_EQ(Answer(answer), "0 Success null");
}

TEST_F(CloudTest, TheNodeListGivesIdentitiesOnlyWhateverItsCode) {
  json main = {{"publicKey", "pk"}, {"currentNodeIdentity", "cn"}, {"mqttAuthUrl", "mqtts://m"}, {"isHongKongHacau", "1"}};
  cloud_.On("GET", "/mqtt/control/v1",
            cloudsim::Reply::Json(json{{"code", 5},
                                       {"message", "partial"},
                                       {"data", {{"main", main},
                                                 {"slave", {{{"publicKey", "p2"}, {"currentNodeIdentity", "us"}},
                                                            {{"currentNodeIdentity", "eu"}}}}}}}
                                      .dump()));
  Start(Parm());
  EXPECT_EQ(Call("GET", "/api/v1/pylora/device/cloud/node"),
            json::parse(R"({"code":0,"message":"Success","data":{"main":{"currentNodeIdentity":"cn","isHongKongHacau":""},
              "slave":[{"currentNodeIdentity":"us","isHongKongHacau":""},{"currentNodeIdentity":"eu","isHongKongHacau":""}]}})"));
  cloud_.On("GET", "/mqtt/control/v1", cloudsim::Reply::Json(json{{"code", 0}, {"data", {{"main", main}}}}.dump()));
  EXPECT_EQ(Call("GET", "/api/v1/pylora/device/cloud/node")["data"]["slave"], nullptr);
  cloud_.On("GET", "/mqtt/control/v1", cloudsim::Reply::Json(R"({"code":"zero"})"));
  EXPECT_EQ(Call("GET", "/api/v1/pylora/device/cloud/node")["code"], 3);
  EXPECT_THAT(Logged(), HasSubstr("getCloudNodeInfo Unmarshal " + cloud_.Url("/mqtt/control/v1") + " out to  CloudVersion err "));
  cloud_.Stop();
  EXPECT_EQ(Call("GET", "/api/v1/pylora/device/cloud/node")["code"], 3);
}

TEST_F(CloudTest, AUrlListWithoutDataEmptiesTheCacheAndTheNextBindFetchesAgain) {
  Start(Parm());
  json first = Call("GET", "/api/v1/pylora/device/cloud/url");
  EXPECT_EQ(first["code"], 0);
  EXPECT_EQ(first["data"].size(), 2u);
  EXPECT_EQ(first["data"][1]["dunmereLoginByPasswordApiUrl"], LoginUrl("us"));
  EXPECT_EQ(service_->UrlCache().size(), 2u);

  cloud_.On("GET", "/dunmere/nodes.json", cloudsim::Reply::Json(R"({"status":1})"));
  EXPECT_EQ(Answer(Call("GET", "/api/v1/pylora/device/cloud/url")), "0 Success null");
  EXPECT_TRUE(service_->UrlCache().empty());

  ServeUrlList({{"cn", LoginUrl("cn")}});
  cloud_.ClearRequests();
  EXPECT_EQ(Answer(Bind({})), "0 Success null");
  EXPECT_EQ(CloudRequests("/dunmere/nodes.json").size(), 1u);
  EXPECT_EQ(service_->UrlCache().size(), 1u);

  // A failed fetch keeps the cache.
  cloud_.On("GET", "/dunmere/nodes.json", cloudsim::Reply::Json(R"({"data":"nodes"})"));
  EXPECT_EQ(Call("GET", "/api/v1/pylora/device/cloud/url")["code"], 3);
  EXPECT_EQ(service_->UrlCache().size(), 1u);
}

TEST_F(CloudTest, AParameterThatIsNotJsonKeepsTheDefaults) {
  Start("not json");
  EXPECT_EQ(service_->Config().NodeUrl, DefaultNodeUrl());
  EXPECT_EQ(service_->Config().RegisterUrl, DefaultRegisterUrl());
  EXPECT_THAT(DefaultNodeUrl(), ::testing::EndsWith("/mqtt/control/v1"));
  EXPECT_THAT(DefaultRegisterUrl(), ::testing::StartsWith("https://"));
  EXPECT_THAT(Logged(), HasSubstr("Failed to parse config, using default: "));
}

TEST_F(CloudTest, AnEmptyMemberTakesItsDefaultAndOtherCodesAreNotDefined) {
  Start(json{{"registerUrl", cloud_.Url("/dunmere/nodes.json")}}.dump());
  EXPECT_EQ(service_->Config().NodeUrl, DefaultNodeUrl());
  EXPECT_EQ(service_->Config().RegisterUrl, cloud_.Url("/dunmere/nodes.json"));
  auto object = std::dynamic_pointer_cast<vyx::IMessageHandler>(vyx::FindObject(kCloudObject));
  ASSERT_TRUE(object);
  auto m = std::make_shared<vyx::FastMessage>();
  m->SetType(vyx::CommandMessage);
  m->SetCode(110);
  vyx::HandleResult r = object->HandleMessage(m);
  EXPECT_EQ(r.error().Text(), "message type is not defined");
}

}  // namespace
}  // namespace pylora::cloud
