// The proxy's dispatcher, register and transparent forwarder, started by the
// loader behind the real HTTP server, against simulated devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "common/model/device_record.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "support/devicesim/sim_device.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora::proxy {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using webtest::Fetch;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

// A V1.1 device handler whose GetHw answers on its own.
class FakeV11Device : public vyx::Component, public v1_0::IDevice {
 public:
  FakeV11Device() : vyx::Component("go.test.v11device") {}
  HandlerResult GetHw(web::Ctx& ctx) override { return Response(ctx, Success, std::string("local hw")); }
  HandlerResult DeleteBackup(web::Ctx&) override { return {}; }
  HandlerResult GetBackup(web::Ctx&) override { return {}; }
  HandlerResult GetFirmware(web::Ctx&) override { return {}; }
  HandlerResult GetLog(web::Ctx&) override { return OrvikErr(InternalErr, "log failed"); }
  HandlerResult SetBackup(web::Ctx&) override { return {}; }
  HandlerResult SetBackupDoc(web::Ctx&) override { return {}; }
  HandlerResult SetProjectDoc(web::Ctx&) override { return {}; }
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = [] {
      RegisterDataCenterPlugin();
      RegisterWebServerPlugin();
      RegisterProxyPlugin();
      vyx::PluginInfo p{"go.test.fakes", "1.0.0", {{"go.test.v11device", "1.0.0", vyx::MakeCreator<FakeV11Device>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    (void)once;
    vyx::testing::ResetObjects();
    // The proxy's objects with a stand-in for the "V1.1" device handler.
    const std::string config = testsupport::FrameworkObjects("", {.exceptionManager = false}) +
                               testsupport::WebServerObject() +
                               testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.transparent",
                                                        "protocolhandler.http.proxy.transparent") +
                               testsupport::ObjectTable("go.test.v11device", "protocolhandler.http.proxy.v1_0.device") +
                               testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.register",
                                                        "protocolhandler.http.proxy.register") +
                               testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.dispatcher",
                                                        "protocolhandler.http.proxy.dispatcher");
    loader_ = testsupport::NewLoader();
    ASSERT_FALSE(loader_->Start(config));
    dataCenter_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    ASSERT_TRUE(device_.Start().IsNil());
    device_.On("GET", "/api/v1/device/hw", devicesim::Answer::Envelope(0, "Success", R"("device hw")"));
  }
  void TearDown() override {
    if (loader_) (void)loader_->Stop();
  }

  void AddDevice(const std::string& key, const std::string& version) {
    model::Device d;
    auto addr = model::ParseDeviceKey(key);
    ASSERT_TRUE(addr.ok());
    d.IP = addr->IP;
    d.APIPort = addr->Port;
    d.DeviceKey = key;
    d.ProtocolVersion = version;
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }

  webtest::Response Get(std::string_view target, const std::string& key) {
    return Fetch(port_, "GET", target, {{"Device-Key", key}});
  }

  uint16_t port_ = gFolder->httpPort;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dataCenter_;
  devicesim::SimDevice device_{{.ip = "127.0.0.5"}};
};

TEST_F(ProxyTest, RequestsThatNameNoKnownDeviceAreAnsweredWithCode3) {
  AddDevice("127.0.0.6:8001", "V2.0");
  struct Case {
    webtest::HeaderList headers;
    const char* body;
  } cases[] = {
      {{}, R"({"code":3,"data":null,"message":"header no device key"})"},
      {{{"Device-Key", "127.0.0.7:1"}}, R"({"code":3,"data":null,"message":"invalid deviceKey :127.0.0.7:1"})"},
      {{{"Device-Key", "127.0.0.6:8001"}},
       R"({"code":3,"data":null,"message":"invalid protocolCommandRegedit, ip :127.0.0.6 , protocolVersion :V2.0"})"},
  };
  for (const auto& c : cases) {
    webtest::Response r = Fetch(port_, "GET", "/api/v1/device/hw", c.headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(ProxyTest, TableRowsRunTheirHandlersAndEverythingElseReachesTheDevice) {
  AddDevice(device_.Key(), "V1.1");
  webtest::Response local = Get("/api/v1/device/hw", device_.Key());
  EXPECT_EQ(local.body, R"({"code":0,"data":"local hw","message":"Success"})");
  EXPECT_EQ(local.Header("Device-Key"), device_.Key());
  EXPECT_TRUE(device_.Requests().empty());

  // A query makes it another URL: forwarded, with the device's own answer.
  webtest::Response forwarded = Get("/api/v1/device/hw?lang=en", device_.Key());
  EXPECT_EQ(forwarded.body, R"({"code":0,"message":"Success","data":"device hw"})");
  EXPECT_FALSE(forwarded.Header("Device-Key"));  // the device's answer replaced ours
  auto seen = device_.WaitForRequest("GET", "/api/v1/device/hw", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "/api/v1/device/hw?lang=en");
  EXPECT_EQ(seen->Header("Need-Report-All"), "");

  // A handler's error leaves an empty answer with the key.
  webtest::Response failed = Get("/api/v1/device/hw/log", device_.Key());
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(failed.Header("Device-Key"), device_.Key());
}

TEST_F(ProxyTest, RowsWithoutTheirHandlerYetAreForwarded) {
  AddDevice(device_.Key(), "V1.0");
  device_.On("HEAD", "/api/v1/device/hw", devicesim::Answer::Envelope(0, "Success", R"("device hw")"));
  webtest::Response r = Get("/api/v1/device/hw", device_.Key());
  EXPECT_EQ(r.body, R"({"code":0,"message":"Success","data":"device hw"})");
  webtest::Response head = Fetch(port_, "HEAD", "/api/v1/device/hw", {{"Device-Key", device_.Key()}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(r.body.size()));
}

}  // namespace
}  // namespace pylora::proxy
