// Shared parts of the correction tests: a project index that answers what the
// test sets, a WebSocket library object that keeps its broadcasts, simulated
// devices with the coefficient API, and the framework objects the engine
// needs (exception manager, dispatchers, data center with the application
// id and the device table).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "coefvaultV4.h"
#include "common/model/correction/text.h"
#include "common/model/device_record.h"
#include "fixture/coefvault_fixture.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/project/project_api.h"
#include "support/devicesim/coefficient_api.h"
#include "support/child_process.h"
#include "support/datacenter_files.h"
#include "support/devicesim/sim_device.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::correctiontest {

using namespace std::chrono_literals;
using devicesim::SimCoefficientApi;
using devicesim::SimDevice;

// The project index: what the test sets, per screen and device.
class FakeProject final : public vyx::Component, public IProject {
 public:
  static constexpr const char* kComponentId = "go.test.correctionproject";
  FakeProject() : vyx::Component(kComponentId) {}

  void SetScreen(const correction::ScreenInfos& screen) {
    std::lock_guard lock(mu_);
    screens_[screen.ScreenID] = screen;
  }
  void SetDeviceInfo(const std::string& key, tandrel::device::DeviceInfo info) {
    std::lock_guard lock(mu_);
    infos_[key] = std::move(info);
  }
  void SetScreensOfDevice(const std::string& key, model::ScreensInfo screens) {
    std::lock_guard lock(mu_);
    deviceScreens_[key] = std::move(screens);
  }

  // GetDeviceInfo throws, as an allocation that fails would.
  void ThrowOnDeviceInfo(bool on) { throwOnDeviceInfo_ = on; }

  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string& key) override {
    if (throwOnDeviceInfo_) throw std::bad_alloc();
    std::lock_guard lock(mu_);
    auto it = infos_.find(key);
    if (it == infos_.end()) return vyx::Error::New("no device information");
    return it->second;
  }
  std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string&) override { return std::nullopt; }
  std::vector<std::string> GetDeviceListInScreen(const std::string& screenId) override {
    std::lock_guard lock(mu_);
    std::vector<std::string> keys;
    auto it = screens_.find(screenId);
    if (it == screens_.end()) return keys;
    for (const auto& d : it->second.DevScreenInfos) keys.push_back(d.DeviceKey);
    return keys;
  }
  vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string&) override { return std::string(); }
  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string& key, model::CabinetInfoType,
                                                model::CabinetInfoType) override {
    std::lock_guard lock(mu_);
    auto it = deviceScreens_.find(key);
    if (it == deviceScreens_.end()) return vyx::Error::New("GetScreenInfo request failed");
    return it->second;
  }
  std::vector<std::string> GetScreenListInProject(const std::string&) override { return {}; }
  std::map<std::string, std::vector<std::string>> GetScreenMap() override { return {}; }
  vyx::Error SaveProjectDocData(const std::string&, const std::string&) override { return {}; }
  vyx::Error UpdateProjectDocData(const std::string&, const std::vector<std::string>&, bool) override { return {}; }
  correction::ScreenInfos ScreenTopologyCabinets(const std::string& screenId) override {
    correction::ScreenInfos s = Screen(screenId);
    s.RectSize = {};
    return s;
  }
  correction::ScreenInfos SortScreenCanvasRect(const std::string& screenId) override { return Screen(screenId); }

 private:
  correction::ScreenInfos Screen(const std::string& screenId) {
    std::lock_guard lock(mu_);
    auto it = screens_.find(screenId);
    return it == screens_.end() ? correction::ScreenInfos{} : it->second;
  }

  std::atomic<bool> throwOnDeviceInfo_{false};
  std::mutex mu_;
  std::map<std::string, correction::ScreenInfos> screens_;
  std::map<std::string, tandrel::device::DeviceInfo> infos_;
  std::map<std::string, model::ScreensInfo> deviceScreens_;
};

// The WebSocket library object: keeps every broadcast.
class FakeWebSocket final : public vyx::Component, public vyx::ws::WebSocket {
 public:
  static constexpr const char* kComponentId = "go.test.correctionwebsocket";
  FakeWebSocket() : vyx::Component(kComponentId) {}

  vyx::Error Broadcast(std::string_view data) override {
    if (refuse) return vyx::ws::ErrSendTimeout;
    std::lock_guard lock(mu_);
    pushes_.emplace_back(data);
    cv_.notify_all();
    return {};
  }
  int64_t GetLinkCount() const override { return 0; }
  vyx::Error Initializer(vyx::ws::WebSocketConfig) override { return {}; }
  bool IsConnClosed(const vyx::Error&) const override { return false; }
  vyx::Error Upgrade() override { return {}; }
  vyx::Error UpgradeWeb(vyx::ws::Upgradable&) override { return {}; }

  std::vector<std::string> Pushes() const {
    std::lock_guard lock(mu_);
    return pushes_;
  }
  // While set, every broadcast is refused, as when the library's queue stays full.
  std::atomic<bool> refuse{false};
  // Pushes whose text holds `text`.
  std::vector<std::string> PushesWith(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& p : Pushes()) {
      if (p.find(text) != std::string::npos) out.push_back(p);
    }
    return out;
  }
  bool WaitPushes(const std::string& text, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& p : pushes_) n += p.find(text) != std::string::npos;
      return n >= count;
    });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    pushes_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> pushes_;
};

inline void RegisterCorrectionFakes() {
  static const bool done = [] {
    vyx::PluginInfo p{"go.test.correctionfakes",
                      "1.0.0",
                      {{FakeProject::kComponentId, "1.0.0", vyx::MakeCreator<FakeProject>(), ""},
                       {FakeWebSocket::kComponentId, "1.0.0", vyx::MakeCreator<FakeWebSocket>(), ""}}};
    return !vyx::RegisterPlugin(p);
  }();
  (void)done;
}

// A simulated device with the coefficient API.
struct Device {
  Device(const std::string& ip, SimCoefficientApi::Options options = {})
      : sim(SimDevice::Options{ip}), started(!sim.Start()), api(sim, options) {}
  std::string Key() const { return sim.Key(); }
  SimDevice sim;
  bool started;
  SimCoefficientApi api;
};

// The area bytes as the library itself reads them.
inline std::string LibArea(const std::string& path, int code, const std::string& id, int x, int y, int w, int h) {
  DBHandle handle = nullptr;
  EXPECT_EQ(openDB(path.c_str(), "", &handle), 0);
  char* data = nullptr;
  int xs = 0, ys = 0, zs = 0, cw = 0, len = 0;
  EXPECT_EQ(readSingleCoefZoneCoef(&handle, code, id.c_str(), x, y, x + w - 1, y + h - 1, &xs, &ys, &zs, &data, &cw,
                                   &len),
            0)
      << x << "," << y << " " << w << "x" << h;
  std::string out = data ? std::string(data, len) : std::string();
  freeMemory(&data);
  closeDB(&handle);
  return out;
}

// A cabinet of the topology.
inline correction::CabinetInfo Cabinet(uint64_t id, const std::string& key, int32_t x, int32_t y, int32_t w, int32_t h,
                                       const std::string& screen = "S", std::string sn = {}) {
  correction::CabinetInfo c;
  c.CabinetID = id;
  c.CabinetSN = std::move(sn);
  c.Size = {w, h};
  c.RelativePosition = {x, y};
  c.AbsolutePosition = {x, y};
  c.DeviceKey = key;
  c.ScreenID = screen;
  return c;
}

// Loads the framework objects the engine and the service need.
class FrameworkFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    RegisterCorrectionFakes();
  }

  // `more`: objects after the data center, as TOML tables.
  void StartFramework(const std::string& more = "") {
    testsupport::UseDataCenterFolder(dir_);
    std::string config = testsupport::FileLogTables(LogPath()) + testsupport::FrameworkObjects(dir_ / "exception") +
                         testsupport::ObjectTable(FakeProject::kComponentId, "servicehandler.project") +
                         testsupport::ObjectTable(FakeWebSocket::kComponentId, "websocket");
    config += more;
    if (loader_) {
      (void)loader_->Stop();
      // The next start replaces the log rules: what this one logged is written first.
      vyx::SyncLogs();
    }
    vyx::Error e = testsupport::StartLoader(loader_, config, stdout_);
    ASSERT_FALSE(e) << e.Text();
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    project_ = std::dynamic_pointer_cast<FakeProject>(vyx::FindObject("servicehandler.project"));
    ws_ = std::dynamic_pointer_cast<FakeWebSocket>(vyx::FindObject("websocket"));
    exception_ = std::dynamic_pointer_cast<vyx::IExceptionManager>(vyx::FindObject("exception"));
    ASSERT_TRUE(dc_ && project_ && ws_ && exception_);
    (void)dc_->DeleteData(DataCenterMemDataDeviceInfo);
    ASSERT_FALSE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("test-app")).error());
  }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, vyx::NewConsoleLogWriter(),
                                    vyx::NewLogFormat(vyx::LoggerFormat::kDefaultLayout));
  }

  // The device comes online in the device table.
  void Online(const Device& d) {
    model::Device r;
    r.IP = d.sim.Ip();
    r.APIPort = std::to_string(d.sim.Port());
    r.DeviceKey = d.Key();
    r.OnlineStatus = model::Online;
    r.ProtocolVersion = "V1.1";
    ASSERT_FALSE(dc_->SetData(DataCenterMemDataDeviceInfo, r, {d.Key()}).error());
  }

  std::string MakeDb(const coefvault::fixture::Plan& plan, const std::string& name) {
    std::string path = dir_ / name;
    EXPECT_EQ(coefvault::fixture::Make(plan, path), "") << path;
    return path;
  }

  std::string LogPath() const { return dir_ / "correction.log"; }
  // Whether the log shows the text before the deadline (the file writer
  // may still be writing the latest records).
  bool LogShows(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return testsupport::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
  }
  std::string Log() {
    vyx::SyncLogs();
    return testsupport::ReadText(LogPath());
  }

  testsupport::TempDir dir_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::string stdout_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<FakeProject> project_;
  std::shared_ptr<FakeWebSocket> ws_;
  std::shared_ptr<vyx::IExceptionManager> exception_;
};

}  // namespace pylora::correctiontest
