// The device service started by the loader, as the service starts it.
#include "plugin/servicehandler/device/device_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "plugin/datacenter/datacenter.h"
#include "support/child_process.h"
#include "support/datacenter_files.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string kConfig =
    testsupport::FrameworkObjects("", {.exceptionManager = false}) +
    testsupport::ObjectTable("go.pylora.servicehandler.device.device", "servicehandler.device.device", "ignored");

class DeviceServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    RegisterDeviceServicePlugin();
  }

  void SetUp() override { testsupport::UseDataCenterFolder(dir_); }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
  }

  // Starts the objects of `config` with a fresh loader.
  void Start(const std::string& config) {
    if (loader_) (void)loader_->Stop();
    vyx::Error e = testsupport::StartLoader(loader_, config, stdout_);
    ASSERT_FALSE(e) << e.Text();
  }

  std::string AppId() {
    auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    if (!dc) return {};
    vyx::Result<Value> v = dc->GetData(DataCenterMemDataDeviceAppID);
    const std::string* text = v.ok() ? v.value().As<std::string>() : nullptr;
    return text ? *text : std::string();
  }

  vyx::HandleResult Send(uint32_t type, uint32_t code) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(type);
    m->SetCode(code);
    m->SetTargets({kDeviceServiceObject});
    return vyx::SendMessage(m);
  }

  testsupport::TempDir dir_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::string stdout_;
};

TEST_F(DeviceServiceTest, ApplicationIdIsMadeAtReadyAndDiffersAtEveryStart) {
  Start(kConfig);
  EXPECT_THAT(stdout_, HasSubstr("Device get  SystemObjectInit\n"));
  std::string first = AppId();
  EXPECT_THAT(first, MatchesRegex("Launcher_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(first.size(), 45u);

  Start(kConfig);
  std::string second = AppId();
  EXPECT_THAT(second, ::testing::StartsWith(kAppIdPrefix));
  EXPECT_NE(first, second);
}

TEST_F(DeviceServiceTest, UnknownCommandsAndEveryEventAreNotDefined) {
  Start(kConfig);
  for (uint32_t code : {4u, 5u, 77u, 105u, 999u}) {
    vyx::HandleResult r = Send(vyx::CommandMessage, code);
    EXPECT_EQ(r.error().Text(), "commandMessage code is not defined") << code;
  }
  EXPECT_EQ(Send(vyx::EventMessage, 1).error().Text(), "message type is not defined");
  EXPECT_EQ(Send(0x12345678, 1).error().Text(), "message type is not defined");
}

TEST_F(DeviceServiceTest, WithoutTheDataCenterReadyStillSucceedsAndLogsWhy) {
  std::string log = dir_ / "main.log";
  Start(testsupport::FileLogTables(log) +
        testsupport::ObjectTable("go.pylora.servicehandler.device.device", "servicehandler.device.device"));
  // The file writer works on its own task: wait until the loader's last line is in.
  std::string text;
  EXPECT_TRUE(testsupport::WaitFor(
      [&] { return (text = testsupport::ReadText(log)).find("vyxloader start success") != std::string::npos; },
      std::chrono::seconds(10)));
  EXPECT_THAT(text, HasSubstr("ERROR init DataCenterMemDataDeviceAppID error :"));
  EXPECT_THAT(text, HasSubstr("ERROR setData failed, err: "));
  EXPECT_EQ(Send(vyx::CommandMessage, 4).error().Text(), "commandMessage code is not defined");
}

}  // namespace
}  // namespace pylora
