// The update check started by the loader behind the real HTTP server, with a
// push recorder in place of the web clients, a simulated cloud static host
// serving the eight upgrade descriptions, and (on request) the device proxy
// with the "V1.1" device handler in front of simulated devices.
#pragma once

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/servicehandler/updatecheck/update_check.h"
#include "plugin/servicehandler/updatecheck/version_rules.h"
#include "support/capture_writer.h"
#include "support/cloudsim/cloud_host.h"
#include "support/program_folder.h"
#include "support/push_recorder.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"
#include "support/wait.h"

namespace pylora::updatecheck::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

using testsupport::WaitFor;

inline testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

inline constexpr const char* kDescriptionPath =
    "/{}/glemt_system/product_upgrade/upgrade_description/{}/ProductUpgradeDescription.json";

// One upgrade description as the cloud writes it.
struct Desc {
  std::string key;
  std::string version;
  std::string minimum;
  int publish = 0;
  std::string address;  // empty: no package offered
  std::string md5;
  std::string size;

  std::string Json() const {
    json d = {{"productTypeUnique", "type-" + key},
              {"productType", "controller"},
              {"productUnique", key},
              {"productModel", "model-" + key},
              {"productVersion", version},
              {"upgradeDescription", {{"zh", "说明"}, {"en", "notes"}}},
              {"md5", md5},
              {"size", size},
              {"downloadAddress", address},
              {"annexesDescription",
               {{"minHwVersion", minimum},
                {"forceUpgrade", false},
                {"documentation", json::array({{{"language", "en"}, {"userManual", "m.pdf"}}})},
                {"extendDesVersion", "1"},
                {"publishStatus", publish}}}};
    return d.dump();
  }
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = [] {
      RegisterDataCenterPlugin();
      RegisterWebServerPlugin();
      proxy::RegisterProxyPlugin();
      RegisterUpdateCheckPlugin();
      testsupport::RegisterPushRecorder();
      return true;
    }();
    (void)once;
    vyx::testing::ResetObjects();
    ASSERT_TRUE(static_.Start());
    SetDataCenterFiles({"", userConfig_.Path().string()});
  }

  void TearDown() override {
    if (dataCenter_) {
      vyx::Result<Value> all = dataCenter_->GetData(DataCenterMemDataDeviceInfo);
      if (all.ok() && all->As<KeyMap>() != nullptr) {
        for (const auto& [key, value] : all->As<KeyMap>()->entries) {
          (void)dataCenter_->DeleteData(DataCenterMemDataDeviceInfo, {key});
        }
      }
    }
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    SetDataCenterFiles({});
    SetUpdateCheckOptions({});
  }

  // The options the component is made with; the static host is ours.
  UpdateCheckOptions Options() {
    UpdateCheckOptions o;
    o.staticHost = static_.HostPort();
    o.downloadFolder = (download_.Path() / "Download").string();
    o.fetchTimeout = 3000ms;
    o.probeTimeout = 3000ms;
    return o;
  }

  // The update-check settings file the data center reads at its start.
  void Settings(bool testEnvironment, int publishStatus) {
    testsupport::WriteText(userConfig_.Path() / "checkUpdateConfig.json",
                           fmt::format(R"({{"isTestEnvironment":{},"publishStatus":{}}})", testEnvironment, publishStatus));
  }

  void Start(const UpdateCheckOptions& options, bool withProxy = false) {
    SetUpdateCheckOptions(options);
    std::string config =
        testsupport::FrameworkObjects(dumps_.Path().string()) + testsupport::WebServerObject() +
        testsupport::ObjectTable("go.test.pushrecorder", kPushEndpointObject) +
        testsupport::ObjectTable("go.pylora.servicehandler.updatecheck.updatecheck", "servicehandler.updatecheck");
    if (withProxy) config += testsupport::ProxyObjects("v1_0", {"device"}, R"({"requestTimeoutMs":2000})");
    log_ = std::make_shared<testsupport::CaptureWriter>();
    // The loader sets its own log rules first: ours joins before the objects start.
    loader_ = testsupport::NewLoader(log_);
    ASSERT_TRUE(loader_);
    ASSERT_FALSE(loader_->Start(config));
    dataCenter_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    pushes_ = std::dynamic_pointer_cast<testsupport::PushRecorder>(vyx::FindObject(kPushEndpointObject));
    service_ = UpdateCheckServiceOf(vyx::FindObject(kUpdateCheckObject));
    ASSERT_TRUE(dataCenter_ && pushes_ && service_);
  }

  // Stops every object and starts them anew, as a restart of the program would.
  void Restart(const UpdateCheckOptions& options, bool withProxy = false) {
    (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    vyx::testing::ResetObjects();
    Start(options, withProxy);
  }

  // Serves the descriptions on the static host (region "cn" unless told).
  void Serve(const std::vector<Desc>& descs, const std::string& region = "cn") {
    for (const Desc& d : descs) {
      static_.On("GET", fmt::format(kDescriptionPath, region, d.key), cloudsim::Reply::Json(d.Json()));
    }
  }
  static std::string PathOf(const std::string& key, const std::string& region = "cn") {
    return fmt::format(kDescriptionPath, region, key);
  }

  void AddDevice(const std::string& key, uint16_t model, const std::string& hwVersion,
                 tandrel::device::EDeviceWorkMode mode = tandrel::device::EDeviceWorkModeOnline) {
    model::Device d;
    d.IP = key.substr(0, key.find(':'));
    d.APIPort = key.substr(key.find(':') + 1);
    d.DeviceKey = key;
    d.ModelID = model;
    d.HwVersion = hwVersion;
    d.WorkMode = mode;
    d.ProtocolVersion = "V1.1";
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }

  webtest::Response Call(std::string_view method, std::string_view target, std::string body = {},
                         webtest::HeaderList headers = {}) {
    return webtest::Fetch(port_, method, target, headers, std::move(body));
  }
  // The cloud-version-info route with the running server's version.
  json VersionInfo(const std::string& zqkVersion) {
    webtest::Response r = Call("GET", "/api/v1/pylora/cloud-version-info", json{{"zqkVersion", zqkVersion}}.dump());
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body, nullptr, false);
  }

  // The event data of every push of `type`, in order.
  std::vector<json> Pushed(const std::string& type) {
    std::vector<json> out;
    for (const std::string& p : pushes_->Pushes()) {
      json j = json::parse(p, nullptr, false);
      if (j.is_object() && j["data"]["eventType"] == type) out.push_back(j["data"]["eventData"]);
    }
    return out;
  }

  std::string Logged() {
    vyx::SyncLogs();
    return log_->All();
  }

  uint16_t port_ = gFolder->httpPort;
  cloudsim::CloudHost static_;
  testsupport::TempDir dumps_;
  testsupport::TempDir userConfig_;
  testsupport::TempDir download_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dataCenter_;
  std::shared_ptr<testsupport::PushRecorder> pushes_;
  std::shared_ptr<UpdateCheckService> service_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
};

}  // namespace pylora::updatecheck::test
