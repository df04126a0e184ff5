// The device service started by the loader with the dispatchers, a real data
// center, a stand-in device channel and, when a test asks, a stand-in
// second-family device manager. Devices are simulated on 127.0.0.x and come
// online through the data center's device table, as discovery brings them.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "common/model/orvik_error.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/device/device_service.h"
#include "support/child_process.h"
#include "support/datacenter_files.h"
#include "support/devicesim/sim_device.h"
#include "support/server_config.h"
#include "support/sim_devices.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora::devicetest {

using devicesim::Answer;
using devicesim::SimDevice;
using namespace std::chrono_literals;

// The device channels: a key is connected when the test says so.
class FakeTransporter final : public vyx::Component, public Transporter {
 public:
  static constexpr const char* kComponentId = "go.test.transporter";
  FakeTransporter() : vyx::Component(kComponentId) {}

  vyx::Error Connect(const std::string& key) override {
    std::lock_guard lock(mu_);
    connected_.insert(key);
    return {};
  }
  vyx::Error Disconnect(const std::string& key) override {
    std::lock_guard lock(mu_);
    connected_.erase(key);
    return {};
  }
  bool IsConnClosed(const vyx::Error&) const override { return false; }
  bool IsConnect(const std::string& key) override {
    std::lock_guard lock(mu_);
    return connected_.count(key) > 0;
  }
  bool Ping(const std::string&) override { return true; }
  void PingAsync(const std::string&, std::function<void(bool)> done) override { done(true); }
  vyx::Error Write(const std::string&, std::string_view) override { return {}; }

 private:
  std::mutex mu_;
  std::set<std::string> connected_;
};

// The second-family device manager: answers what the test sets.
class FakeDeviceManager final : public vyx::Component, public DeviceManager {
 public:
  static constexpr const char* kComponentId = "go.test.k6devicemanager";
  FakeDeviceManager() : vyx::Component(kComponentId) {}

  vyx::Result<std::vector<K6Device>> GetK6Devices() override {
    std::lock_guard lock(mu_);
    if (error_) return error_;
    return devices_;
  }
  void Set(std::vector<K6Device> devices, vyx::Error error = {}) {
    std::lock_guard lock(mu_);
    devices_ = std::move(devices);
    error_ = std::move(error);
  }

 private:
  std::mutex mu_;
  std::vector<K6Device> devices_;
  vyx::Error error_;
};

// A command's answer.
struct Reply {
  int64_t code = -1;  // -1: no reply message
  std::any data;
  vyx::Error error;
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&data);
  }
};

class DeviceFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    RegisterDeviceServicePlugin();
    static const bool once = [] {
      vyx::PluginInfo p{"go.test.deviceneighbours",
                        "1.0.0",
                        {{FakeTransporter::kComponentId, "1.0.0", vyx::MakeCreator<FakeTransporter>(), ""},
                         {FakeDeviceManager::kComponentId, "1.0.0", vyx::MakeCreator<FakeDeviceManager>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    (void)once;
  }

  void SetUp() override { testsupport::UseDataCenterFolder(dir_); }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    SetDeviceServiceTimings({});
  }

  // `more`: objects placed after the device service, as TOML tables.
  void Start(bool withDeviceManager = false, const std::string& initParm = "", const std::string& more = "") {
    std::string config = testsupport::FileLogTables(LogPath()) + testsupport::FrameworkObjects(dir_ / "exception") +
                         testsupport::ObjectTable(FakeTransporter::kComponentId, kTransporterObject);
    if (withDeviceManager) {
      config += testsupport::ObjectTable(FakeDeviceManager::kComponentId, kDeviceManagerObject);
    }
    config += testsupport::ObjectTable(kDeviceServiceId, kDeviceServiceObject, initParm);
    config += more;
    if (loader_) (void)loader_->Stop();
    vyx::Error e = testsupport::StartLoader(loader_, config, stdout_);
    ASSERT_FALSE(e) << e.Text();
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    transporter_ = std::dynamic_pointer_cast<FakeTransporter>(vyx::FindObject(kTransporterObject));
    manager_ = std::dynamic_pointer_cast<FakeDeviceManager>(vyx::FindObject(kDeviceManagerObject));
    ASSERT_TRUE(dc_);
    ASSERT_TRUE(transporter_);
    // The data center is one per process: no device of an earlier test stays.
    (void)dc_->DeleteData(DataCenterMemDataDeviceInfo);
  }

  // A simulated device on 127.0.0.<host>.
  SimDevice& AddDevice(int host) { return devices_.Start({fmt::format("127.0.0.{}", host)}); }

  static model::Device Record(const std::string& ip, const std::string& port, uint8_t online = model::Online,
                              tandrel::device::EDeviceWorkMode mode = tandrel::device::EDeviceWorkModeOnline) {
    model::Device d;
    d.IP = ip;
    d.APIPort = port;
    d.OnlineStatus = online;
    d.DeviceKey = ip + ":" + port;
    d.ProtocolVersion = "V1.1";
    d.WorkMode = mode;
    return d;
  }

  // Writes the record into the device table, as discovery does.
  void Online(const model::Device& d) {
    vyx::Error e = dc_->SetData(DataCenterMemDataDeviceInfo, d, {d.ConstructDeviceKey()}).error();
    ASSERT_FALSE(e) << e.Text();
  }
  void Online(const SimDevice& device, uint8_t online = model::Online,
              tandrel::device::EDeviceWorkMode mode = tandrel::device::EDeviceWorkModeOnline) {
    Online(Record(device.Ip(), std::to_string(device.Port()), online, mode));
  }

  // Sends the command through the command dispatcher, as the device routes do.
  Reply Command(uint32_t code, std::any data = {}) {
    auto commands = std::dynamic_pointer_cast<vyx::CommandDispatcher>(vyx::FindObject("commandDispatcher"));
    if (!commands) return Reply{-1, {}, vyx::Error::New("no command dispatcher")};
    vyx::HandleResult r = commands->SendCommand(commands->AllocCommand(code, std::move(data), "test"));
    Reply out;
    out.error = r.error();
    if (r.value()) {
      out.code = r.value()->GetCode();
      out.data = r.value()->GetData();
    }
    return out;
  }

  std::string LogPath() const { return dir_ / "device.log"; }
  std::string Log() {
    vyx::SyncLogs();
    return testsupport::ReadText(LogPath());
  }
  // Whether the log shows the text before the deadline.
  bool LogShows(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return testsupport::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
  }

  testsupport::TempDir dir_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::string stdout_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<FakeTransporter> transporter_;
  std::shared_ptr<FakeDeviceManager> manager_;
  testsupport::SimDevices devices_;
};

}  // namespace pylora::devicetest
