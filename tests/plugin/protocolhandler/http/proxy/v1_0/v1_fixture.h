// The device proxy with its handlers of protocol "V1.1" devices, started by
// the loader behind the real HTTP server, in front of simulated devices
// whose requests land in one journal in arrival order. A stand-in project
// index says which devices carry which screen.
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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/model/backup_info.h"
#include "common/model/device_record.h"
#include "common/model/own_address.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/servicehandler/project/project_api.h"
#include "support/capture_writer.h"
#include "support/devicesim/sim_device.h"
#include "support/program_folder.h"
#include "support/recorder.h"
#include "support/server_config.h"
#include "support/sim_devices.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"
#include "support/wait.h"

namespace pylora::model {
inline void PrintTo(const BackupInfo& b, std::ostream* os) { *os << b.String(); }
}  // namespace pylora::model

namespace pylora::proxy::v1test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr const char* kOwnAddress = "127.0.5.1";  // this host's address in these tests

using testsupport::WaitFor;

inline testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder({.discoveryPort = true});

// The project index's stand-in: screens and their devices as the test sets them.
class FakeProject : public vyx::Component, public IProject {
 public:
  static constexpr const char* kId = "go.test.fakeproject";
  FakeProject() : vyx::Component(kId) {}

  void SetScreen(const std::string& screen, std::vector<std::string> devices, std::string minSn = {}) {
    std::lock_guard lock(mu_);
    screens_[screen] = std::move(devices);
    minSn_[screen] = std::move(minSn);
  }

  std::vector<std::string> GetDeviceListInScreen(const std::string& screen) override {
    std::lock_guard lock(mu_);
    auto it = screens_.find(screen);
    return it == screens_.end() ? std::vector<std::string>{} : it->second;
  }
  vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string& screen) override {
    std::lock_guard lock(mu_);
    auto it = minSn_.find(screen);
    return it == minSn_.end() ? std::string() : it->second;
  }
  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string&) override {
    return tandrel::device::DeviceInfo{};
  }
  std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string&) override { return std::nullopt; }
  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string&, model::CabinetInfoType,
                                                model::CabinetInfoType) override {
    return model::ScreensInfo{};
  }
  std::vector<std::string> GetScreenListInProject(const std::string&) override { return {}; }
  std::map<std::string, std::vector<std::string>> GetScreenMap() override { return {}; }
  vyx::Error SaveProjectDocData(const std::string&, const std::string&) override { return {}; }
  correction::ScreenInfos ScreenTopologyCabinets(const std::string&) override { return {}; }
  correction::ScreenInfos SortScreenCanvasRect(const std::string&) override { return {}; }
  vyx::Error UpdateProjectDocData(const std::string&, const std::vector<std::string>&, bool) override { return {}; }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> screens_;
  std::map<std::string, std::string> minSn_;
};

// What simulated devices received, across devices, in arrival order.
struct Arrival {
  std::string device;  // the name the test gave it
  devicesim::RecordedRequest request;
};

class V1ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = [] {
      RegisterDataCenterPlugin();
      RegisterWebServerPlugin();
      RegisterProxyPlugin();
      testsupport::RegisterRecorder();
      vyx::PluginInfo p{"go.test.v1fakes", "1.0.0", {{FakeProject::kId, "1.0.0", vyx::MakeCreator<FakeProject>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    (void)once;
    vyx::testing::ResetObjects();
    model::SetOwnAddressProvider([] { return std::string(kOwnAddress); });
  }

  void TearDown() override {
    // The data center is one per process: the next test starts from empty tables.
    if (dataCenter_) {
      for (DataTag tag : {DataCenterMemDataDeviceInfo, DataCenterMemDataDeviceBackupInfo}) {
        vyx::Result<Value> all = dataCenter_->GetData(tag);
        if (!all.ok() || all->As<KeyMap>() == nullptr) continue;
        for (const auto& [key, value] : all->As<KeyMap>()->entries) (void)dataCenter_->DeleteData(tag, {key});
      }
    }
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    model::SetOwnAddressProvider({});
    SetLoopbackPeerCheck({});
  }

  // Starts the program's objects with the named "V1.1" handler objects
  // ("device", "screen", ...), each given `handlerParm_`.
  void Start(const std::vector<std::string>& handlers, const std::string& extraObjects = {}) {
    std::string config = testsupport::FrameworkObjects(dumps_.Path().string(), {.maxWorkers = maxWorkers_}) +
                         testsupport::WebServerObject() + testsupport::ObjectTable(FakeProject::kId, kProjectObject) +
                         testsupport::ObjectTable("go.test.recorder", "recorder") + extraObjects +
                         testsupport::ProxyObjects("v1_0", handlers, handlerParm_, transparentParm_);
    loader_ = testsupport::NewLoader();
    ASSERT_FALSE(loader_->Start(config));
    log_ = std::make_shared<testsupport::CaptureWriter>();
    vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, log_, vyx::NewLogFormat("%L %M"));
    dataCenter_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    project_ = std::dynamic_pointer_cast<FakeProject>(vyx::FindObject(kProjectObject));
    recorder_ = std::dynamic_pointer_cast<testsupport::Recorder>(vyx::FindObject("recorder"));
    events_ = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    ASSERT_TRUE(dataCenter_ && project_ && recorder_ && events_);
    // Device requests carry the application id that the device service makes.
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_test")).ok());
  }

  // A started simulated device, named for the journal.
  devicesim::SimDevice& Sim(const std::string& name, const std::string& ip) {
    devicesim::SimDevice& sim = sims_.Start({.ip = ip});
    names_[sim.Key()] = name;
    return sim;
  }

  // Scripts `method` `path` on the device; what it receives goes into the journal.
  void Record(devicesim::SimDevice& sim, const std::string& method, const std::string& path, devicesim::Answer answer) {
    const std::string name = names_[sim.Key()];
    sim.Handle(
        method, path,
        [this, name, answer](const devicesim::RecordedRequest& r) {
          {
            std::lock_guard lock(journalMu_);
            journal_.push_back({name, r});
          }
          return answer;
        },
        true);
  }

  // "<device> <METHOD> <target>" per arrival.
  std::vector<std::string> Journal() {
    std::lock_guard lock(journalMu_);
    std::vector<std::string> out;
    for (const Arrival& a : journal_) out.push_back(fmt::format("{} {} {}", a.device, a.request.method, a.request.target));
    return out;
  }
  std::vector<Arrival> Arrivals() {
    std::lock_guard lock(journalMu_);
    return journal_;
  }
  void ClearJournal() {
    std::lock_guard lock(journalMu_);
    journal_.clear();
  }

  // Puts a device into the device table; its online handling has run when this returns.
  void AddDevice(const std::string& key, const std::string& mac, const std::string& version = "V1.1",
                 tandrel::device::EDeviceWorkMode mode = tandrel::device::EDeviceWorkModeOnline) {
    model::Device d;
    d.IP = std::string(model::KeyAddress(key));
    d.APIPort = std::string(model::KeyPort(key));
    d.DeviceKey = key;
    d.Mac = mac;
    d.WorkMode = mode;
    d.ProtocolVersion = version;
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }
  // Changes the device's record in the table (its last change time): an update, not a new device.
  void ChangeDevice(const std::string& key) {
    vyx::Result<Value> v = dataCenter_->GetData(DataCenterMemDataDeviceInfo, {key});
    ASSERT_TRUE(v.ok() && v->As<model::Device>() != nullptr);
    model::Device d = *v->As<model::Device>();
    ++d.LastUpdate;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }
  void RemoveDevice(const std::string& key) { ASSERT_FALSE(dataCenter_->DeleteData(DataCenterMemDataDeviceInfo, {key})); }

  std::optional<model::BackupInfo> Pairing(const std::string& key) {
    vyx::Result<Value> v = dataCenter_->GetData(DataCenterMemDataDeviceBackupInfo, {key});
    if (!v.ok() || v->As<model::BackupInfo>() == nullptr) return std::nullopt;
    return *v->As<model::BackupInfo>();
  }
  void SetPairing(const std::string& key, const model::BackupInfo& info) {
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceBackupInfo, info, {key}).ok());
  }

  webtest::Response Call(std::string_view method, std::string_view target, const std::string& key,
                         std::string body = {}, webtest::HeaderList extra = {}) {
    extra.emplace_back("Device-Key", key);
    return webtest::Fetch(port_, method, target, extra, std::move(body));
  }

  std::string Logged() {
    vyx::SyncLogs();
    return log_->All();
  }

  uint16_t port_ = gFolder->httpPort;
  std::string handlerParm_ = R"({"requestTimeoutMs":2000,"peerPollMs":20})";
  // The transparent proxy's parameter; empty: its defaults.
  std::string transparentParm_;
  int maxWorkers_ = 0;  // the worker pool's bound; 0: the default
  testsupport::TempDir dumps_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dataCenter_;
  std::shared_ptr<FakeProject> project_;
  std::shared_ptr<testsupport::Recorder> recorder_;
  std::shared_ptr<vyx::EventDispatcher> events_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
  testsupport::SimDevices sims_;
  std::map<std::string, std::string> names_;
  std::mutex journalMu_;
  std::vector<Arrival> journal_;
};

// One HTTP/1.1 request sent from `sourceIp` (another peer address than
// the test client's); the raw answer.
inline std::string SendFrom(const std::string& sourceIp, uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = inet_addr(sourceIp.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    ::close(fd);
    return {};
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  dst.sin_addr.s_addr = inet_addr("127.0.0.1");
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return {};
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

}  // namespace pylora::proxy::v1test
