// The e-mail alarm component started by the loader, as the service starts
// it, with its files in a folder of the test's own.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/monitor/email_alarm.h"
#include "plugin/servicehandler/monitor/service_fixture.h"
#include "support/child_process.h"
#include "support/datacenter_files.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora::monitor::testing {

namespace fs = std::filesystem;

// Threads of this process.
inline size_t ThreadCount() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

class ComponentFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    RegisterEmailAlarmPlugin();
  }

  void SetUp() override {
    testsupport::UseDataCenterFolder(dir_, "dcUserConfig");
    options_.userConfigFolder = dir_ / "data/UserConfig";
  }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
    loader_.reset();
    vyx::testing::ResetObjects();
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
    SetEmailAlarmOptions({});
  }

  void Start() {
    SetEmailAlarmOptions(options_);
    const std::string config = testsupport::FileLogTables(Log()) + testsupport::FrameworkObjects(dir_.Path().string()) +
                               testsupport::ObjectTable("go.pylora.servicehandler.monitor.emailAlarm",
                                                        "servicehandler.monitor.emailAlarm", initParm_) +
                               extraObjects_;
    vyx::Error e = testsupport::StartLoader(loader_, config, stdout_);
    ASSERT_FALSE(e) << e.Text();
  }

  std::string Log() const { return dir_ / "main.log"; }
  // Waits until the log holds the text.
  bool LogHas(const std::string& text) {
    return testsupport::WaitFor(
        [&] {
          vyx::SyncLogs();
          return testsupport::ReadText(Log()).find(text) != std::string::npos;
        },
        std::chrono::seconds(10));
  }

  std::string SettingsPath() const { return options_.userConfigFolder + "/emailAlarm.json"; }
  std::string Settings() const { return testsupport::ReadText(SettingsPath()); }

  Reply Command(uint32_t code, std::any data) {
    auto dispatcher = std::dynamic_pointer_cast<vyx::CommandDispatcher>(vyx::FindObject("commandDispatcher"));
    vyx::FastMessagePtr m = dispatcher->AllocCommand(code, std::move(data), "test");
    return monitor::testing::ReplyOf(dispatcher->SendCommand(m));
  }
  Reply Command(uint32_t code, const char* body) { return Command(code, std::string(body)); }

  std::shared_ptr<IEmailAlarm> Api() {
    return std::dynamic_pointer_cast<IEmailAlarm>(vyx::FindObject(kEmailAlarmObject));
  }
  std::shared_ptr<monitor::EmailAlarmService> Service() {
    return EmailAlarmServiceOf(vyx::FindObject(kEmailAlarmObject));
  }
  model::EmailConfig Screen(const std::string& id) {
    Reply r = Command(monitor::CmdCodeGetAlarmConfig, fmt::format(R"({{"screenId":"{}"}})", id).c_str());
    const auto* c = std::any_cast<model::EmailConfig>(&r.data);
    return c ? *c : model::EmailConfig{{}, false, -99, -99, false};
  }

  testsupport::TempDir dir_;
  monitor::EmailAlarmOptions options_;
  std::string initParm_;
  std::string extraObjects_;  // TOML object entries started after the service
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::string stdout_;
};

}  // namespace pylora::monitor::testing
