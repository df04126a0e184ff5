// The device proxy with its handlers of older-protocol ("V1.0") devices,
// started by the loader behind the real HTTP server and push endpoint, in
// front of simulated devices.
#pragma once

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

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/model/device_record.h"
#include "common/model/own_address.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/servicehandler/updatecheck/update_check_api.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "support/capture_writer.h"
#include "support/devicesim/older_device.h"
#include "support/devicesim/sim_device.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/server_plugins.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"
#include "support/wait.h"

namespace pylora::proxy::oldertest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::WaitFor;

inline testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

// The update check's stand-in: one state for every device.
class FakeUpdateCheck : public vyx::Component, public IUpdateCheck {
 public:
  static constexpr const char* kId = "go.test.fakeupdatecheck";
  FakeUpdateCheck() : vyx::Component(kId) {}
  model::UpdateState GetDeviceUpdateState(uint16_t modelId, const std::string& hwVersion,
                                          tandrel::device::EDeviceWorkMode) override {
    asked = fmt::format("{} {}", modelId, hwVersion);
    return model::NotNewestCanUpdateDirectly;
  }
  std::string asked;
};

class OlderProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RegisterPushServerPlugins();
    static const bool once = [] {
      RegisterProxyPlugin();
      vyx::PluginInfo p{"go.test.olderfakes",
                        "1.0.0",
                        {{FakeUpdateCheck::kId, "1.0.0", vyx::MakeCreator<FakeUpdateCheck>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    (void)once;
    vyx::testing::ResetObjects();
    model::SetOwnAddressProvider([] { return std::string("127.0.0.1"); });
  }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    model::SetOwnAddressProvider({});
  }

  // Starts the program's objects; `handlerParm` is every handler's parameter.
  void Start(bool withUpdateCheck = false) {
    std::string config = testsupport::FrameworkObjects(dumps_.Path().string()) + testsupport::PushServerObjects();
    if (withUpdateCheck) config += testsupport::ObjectTable(FakeUpdateCheck::kId, "servicehandler.updatecheck");
    config += testsupport::ProxyObjects("v0_0", {"device", "screen", "output", "input"}, handlerParm_);
    loader_ = testsupport::NewLoader();
    ASSERT_FALSE(loader_->Start(config));
    log_ = std::make_shared<testsupport::CaptureWriter>();
    vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, log_, vyx::NewLogFormat("%L %M"));
    dataCenter_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    ASSERT_TRUE(dataCenter_);
    // Device requests carry the application id that the device service makes.
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_test")).ok());
  }

  // Puts the device into the device table; the online handling has run
  // when this returns.
  void AddDevice(const devicesim::SimDevice& sim, const std::string& version = "V1.0") {
    model::Device d;
    d.IP = sim.Ip();
    d.APIPort = std::to_string(sim.Port());
    d.DeviceKey = sim.Key();
    d.ProtocolVersion = version;
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {sim.Key()}).ok());
  }
  // Changes the device's record in the table (its last change time): an update, not a new device.
  void ChangeDevice(const std::string& key) {
    std::optional<model::Device> d = Record<model::Device>(DataCenterMemDataDeviceInfo, key);
    ASSERT_TRUE(d);
    ++d->LastUpdate;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, *d, {key}).ok());
  }
  void RemoveDevice(const devicesim::SimDevice& sim) {
    ASSERT_FALSE(dataCenter_->DeleteData(DataCenterMemDataDeviceInfo, {sim.Key()}));
  }

  // The record of `tag` under the device key, or null.
  template <class T>
  std::optional<T> Record(DataTag tag, const std::string& key) {
    vyx::Result<Value> v = dataCenter_->GetData(tag, {key});
    if (!v.ok() || v->As<T>() == nullptr) return std::nullopt;
    return *v->As<T>();
  }
  bool HasRecord(DataTag tag, const std::string& key) { return dataCenter_->GetData(tag, {key}).ok(); }

  webtest::Response Call(std::string_view method, std::string_view target, const std::string& key,
                         std::string body = {}, webtest::HeaderList extra = {}) {
    extra.emplace_back("Device-Key", key);
    return webtest::Fetch(port_, method, target, extra, std::move(body));
  }
  webtest::Response Get(std::string_view target, const std::string& key) { return Call("GET", target, key); }

  // Requests the device received for `path`.
  static size_t Count(const devicesim::SimDevice& sim, std::string_view path) {
    size_t n = 0;
    for (const auto& r : sim.Requests()) n += r.path == path;
    return n;
  }

  std::string Logged() {
    vyx::SyncLogs();
    return log_->All();
  }

  uint16_t port_ = gFolder->httpPort;
  std::string handlerParm_ = R"({"requestTimeoutMs":5000})";
  testsupport::TempDir dumps_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dataCenter_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
};

// The answer envelope's parts.
inline nlohmann::json Body(const webtest::Response& r) {
  nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
  return j;
}

}  // namespace pylora::proxy::oldertest
