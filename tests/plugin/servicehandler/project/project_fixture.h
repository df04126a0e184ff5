// The project service started by the loader with the dispatchers, a real data
// center and (by default) a stand-in e-mail alarm service, and simulated
// devices that answer the project, screens and hardware reads. Devices come
// online and go offline through the data center's device table, as
// discovery brings them.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "common/model/orvik_error.h"
#include "common/request/online_work.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/project/project.h"
#include "plugin/servicehandler/project/project_api.h"
#include "support/child_process.h"
#include "support/datacenter_files.h"
#include "support/devicesim/sim_device.h"
#include "support/server_config.h"
#include "support/sim_devices.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"
#include "fake_email_alarm.h"

namespace pylora::projecttest {

using devicesim::Answer;
using devicesim::SimDevice;
using namespace std::chrono_literals;

inline constexpr const char* kAppId = "Launcher_0b7c5d6e-1f2a-4b3c-8d9e-0a1b2c3d4e5f";
inline constexpr const char* kProjectInfoPath = "/api/v1/device/project/info";
inline constexpr const char* kScreenPath = "/api/v1/screen";
inline constexpr const char* kHwPath = "/api/v1/device/hw";
inline constexpr const char* kFlagsPath = "/api/v1/device/cabinet/flags";

struct ScreenSpec {
  std::string id;
  std::string group;
  std::vector<uint16_t> canvases;
};

// The data of a screens answer: the screens with their canvases, and the groups.
inline std::string ScreensData(const std::vector<ScreenSpec>& screens, const std::vector<std::string>& groups) {
  std::vector<std::string> s, g;
  for (const auto& screen : screens) {
    std::vector<std::string> c;
    for (uint16_t id : screen.canvases) c.push_back(fmt::format(R"({{"canvasID":{}}})", id));
    s.push_back(fmt::format(R"({{"screenID":"{}","screenGroupID":"{}","canvases":[{}]}})", screen.id, screen.group,
                            fmt::join(c, ",")));
  }
  for (const auto& group : groups) g.push_back(fmt::format(R"({{"screenGroupID":"{}","name":"n"}})", group));
  return fmt::format(R"({{"screens":[{}],"screenGroups":[{}]}})", fmt::join(s, ","), fmt::join(g, ","));
}

class ProjectFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    RegisterProjectPlugin();
    static const bool once = [] {
      vyx::PluginInfo p{
          "go.test.emailalarmplugin",
          "1.0.0",
          {{testsupport::FakeEmailAlarm::kComponentId, "1.0.0", vyx::MakeCreator<testsupport::FakeEmailAlarm>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    (void)once;
  }

  void SetUp() override { testsupport::UseDataCenterFolder(dir_); }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
  }

  // Starts the objects; without the e-mail alarm object when withEmail is false.
  void Start(bool withEmail = true, const std::string& initParm = "") {
    std::string config =
        testsupport::FileLogTables(LogPath()) + testsupport::FrameworkObjects("", {.exceptionManager = false});
    if (withEmail) config += testsupport::ObjectTable(testsupport::FakeEmailAlarm::kComponentId, kEmailAlarmObject);
    config += testsupport::ObjectTable(kProjectComponentId, kProjectObject, initParm);
    vyx::Error e = testsupport::StartLoader(loader_, config, stdout_);
    ASSERT_FALSE(e) << e.Text();
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    project_ = std::dynamic_pointer_cast<IProject>(vyx::FindObject(kProjectObject));
    email_ = std::dynamic_pointer_cast<testsupport::FakeEmailAlarm>(vyx::FindObject(kEmailAlarmObject));
    ASSERT_TRUE(dc_);
    ASSERT_TRUE(project_);
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string(kAppId)).ok());
  }

  // A simulated device on its own address that answers the three reads.
  SimDevice& AddDevice(const std::string& projectId, const std::string& sn, const std::string& screensData) {
    SimDevice& device = devices_.Start({fmt::format("127.0.0.{}", 20 + devices_.size())});
    Script(device, projectId, sn, screensData);
    return device;
  }

  static void Script(SimDevice& device, const std::string& projectId, const std::string& sn,
                     const std::string& screensData) {
    device.On("GET", kProjectInfoPath,
              Answer::Envelope(0, "ok",
                               fmt::format(R"({{"projectName":"p","projectOrdinal":1,"projectID":"{}"}})", projectId)));
    device.On("GET", kScreenPath, Answer::Envelope(0, "ok", screensData));
    device.On(
        "GET", kHwPath,
        Answer::Envelope(
            0, "ok", fmt::format(R"({{"name":"dev-{}","customName":"c-{}","modelID":4097,"sn":"{}"}})", sn, sn, sn)));
  }

  static model::Device Record(const SimDevice& device, const std::string& capability = "V3.0",
                              tandrel::device::EDeviceWorkMode workMode = tandrel::device::EDeviceWorkModeOnline) {
    model::Device d;
    d.IP = device.Ip();
    d.APIPort = std::to_string(device.Port());
    d.OnlineStatus = model::Online;
    d.DeviceKey = device.Key();
    d.ProtocolVersion = "V1.1";
    d.CapabilityVersion = capability;
    d.WorkMode = workMode;
    return d;
  }

  // Writes the device's record into the device table and, as discovery
  // does before it announces the device, waits until the reads that the
  // record starts are over.
  void Online(const SimDevice& device, const std::string& capability = "V3.0",
              tandrel::device::EDeviceWorkMode workMode = tandrel::device::EDeviceWorkModeOnline) {
    ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, Record(device, capability, workMode), {device.Key()}).ok());
    ASSERT_TRUE(Settled(device.Key(), 30s)) << device.Key();
  }

  // Whether the work of the device's coming online ended before the deadline.
  static bool Settled(const std::string& key, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (OnlineWork::Shared().Settled(key, [done] { done->store(true); })) return true;
    return testsupport::WaitFor([&] { return done->load(); }, timeout);
  }

  void Offline(const SimDevice& device) { ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataDeviceInfo, {device.Key()})); }

  // Raises an event through the event dispatcher, as the report handlers do.
  void Raise(uint32_t code, std::any data) {
    auto events = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
    ASSERT_TRUE(events);
    (void)events->SendEvent(events->AllocEvent(code, std::move(data), "test"));
  }

  // Delivers a message to the project object itself and gives its answer.
  vyx::HandleResult Deliver(uint32_t type, uint32_t code, std::any data) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(type);
    m->SetCode(code);
    m->SetData(std::move(data));
    m->SetSource("test");
    m->SetTargets({kProjectObject});
    return vyx::SendMessage(m);
  }

  vyx::HandleResult Command(uint32_t code, std::any data) {
    auto commands = std::dynamic_pointer_cast<vyx::CommandDispatcher>(vyx::FindObject("commandDispatcher"));
    if (!commands) return vyx::Error::New("no command dispatcher");
    return commands->SendCommand(commands->AllocCommand(code, std::move(data), "test"));
  }

  std::string LogPath() const { return dir_ / "project.log"; }
  // Whether the log shows the text before the deadline.
  bool LogShows(const std::string& text) {
    return testsupport::WaitFor([&] { return testsupport::ReadText(LogPath()).find(text) != std::string::npos; }, 10s);
  }

  testsupport::TempDir dir_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::string stdout_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<IProject> project_;
  std::shared_ptr<testsupport::FakeEmailAlarm> email_;
  testsupport::SimDevices devices_;
};

// The reply code of a handler's answer; -1 without a reply.
inline int64_t ReplyCode(const vyx::HandleResult& r) { return r.value() ? int64_t{r.value()->GetCode()} : -1; }

}  // namespace pylora::projecttest
