// An e-mail alarm service on its own: a data center that holds only the
// runtime configuration, a settings folder of its own and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootstrap/config/system_config.h"
#include "common/model/alarm_mail.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/monitor/email_alarm_service.h"
#include "support/temp_dir.h"
#include "vyxcbb/vyxapi/message.h"

namespace pylora::monitor::testing {

// Keeps every log line, as "LEVEL text".
class CaptureLogger : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return true; }
  void Write(vyx::Level level, const vyx::SourceLocation&, std::string message) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(vyx::LevelName(level)) + " " + message);
  }
  bool Has(const std::string& line) {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  size_t Count(const std::string& line) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class RuntimeOnlyDataCenter : public DataCenter {
 public:
  vyx::Error DeleteData(DataTag, const DataKeys&) override { return vyx::Error::New("not here"); }
  vyx::Result<Value> GetData(DataTag tag, const DataKeys&) override {
    if (tag == DataCenterSystemConfigRuntimeConfig) return Value(SystemConfig{});
    return vyx::Error::New("dataTag is not exist");
  }
  vyx::Result<Value> SetData(DataTag, const Value& v, const DataKeys&) override { return v; }
};

// The reply of a command: code, data and error.
struct Reply {
  uint32_t code = 0;
  std::any data;
  vyx::Error error;
  bool hasReply = false;
  std::string Text() const {
    const auto* s = std::any_cast<std::string>(&data);
    return s ? *s : std::string("<not text>");
  }
};

inline Reply ReplyOf(const vyx::HandleResult& r) {
  Reply out;
  out.error = r.error();
  if (r.value()) {
    out.hasReply = true;
    out.code = r.value()->GetCode();
    out.data = r.value()->GetData();
  }
  return out;
}

class ServiceFixture : public ::testing::Test {
 protected:
  // A started service: settings file read or written, timers made.
  std::shared_ptr<EmailAlarmService> StartService(EmailAlarmOptions options = {}) {
    options.userConfigFolder = dir_ / "UserConfig";
    if (!options.clock) options.clock = clock_;
    auto s = std::make_shared<EmailAlarmService>(options);
    s->SetDataCenter(std::make_shared<RuntimeOnlyDataCenter>());
    EXPECT_FALSE(s->initEmailConfig());
    s->handleEmailAlarmInfoChange();
    s->handleAlarmLimitReset();
    return s;
  }

  // Command 77 for a screen.
  static Reply Configure(EmailAlarmService& s, const std::string& body) {
    return ReplyOf(s.updateAlarmConfig(std::string(body)));
  }

  testsupport::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

}  // namespace pylora::monitor::testing
