// A stand-in for the e-mail alarm service: settings held in memory, every
// save recorded; a save can be made to fail.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/model/email_config.h"
#include "plugin/servicehandler/monitor/email_alarm_api.h"
#include "vyxcbb/vyxcore/component.h"

namespace testsupport {

class FakeEmailAlarm final : public vyx::Component, public pylora::IEmailAlarm {
 public:
  static constexpr const char* kComponentId = "go.test.emailalarm";

  FakeEmailAlarm() : vyx::Component(kComponentId) {}

  pylora::model::EmailAlarmConfig GetEmailConfig() override {
    std::lock_guard lock(mu_);
    return config_;
  }
  std::vector<std::string> GetEmailsWithScreenId(const std::string& screenId) override {
    std::lock_guard lock(mu_);
    auto it = config_.EmailAlarmConfigList.find(screenId);
    if (it == config_.EmailAlarmConfigList.end() || !it->second.AlarmEmails) return {};
    return *it->second.AlarmEmails;
  }
  pylora::model::LanguageType GetLangType() override {
    std::lock_guard lock(mu_);
    return config_.LanguageType;
  }
  // No monitoring rows: the index never asks for them.
  std::vector<pylora::screen::MonitorInfoTableItem> GetPDFAlarms(
      const std::vector<std::string>&, const std::vector<pylora::tandrel::report::AlarmInfoResult>&) override {
    return {};
  }
  vyx::Error SaveEmailConfig(const pylora::model::EmailAlarmConfig& config) override {
    std::lock_guard lock(mu_);
    config_ = config;  // in force even when the file write fails
    saves_.push_back(config);
    return saveError_;
  }
  vyx::Error SendEmail(const std::string&, const std::vector<std::string>&, const std::string&,
                       const std::vector<std::string>&) override {
    return vyx::Error::New("no mail here");
  }

  void SetConfig(pylora::model::EmailAlarmConfig config) {
    std::lock_guard lock(mu_);
    config_ = std::move(config);
  }
  void FailSavesWith(vyx::Error e) {
    std::lock_guard lock(mu_);
    saveError_ = std::move(e);
  }
  std::vector<pylora::model::EmailAlarmConfig> Saves() {
    std::lock_guard lock(mu_);
    return saves_;
  }

 private:
  std::mutex mu_;
  pylora::model::EmailAlarmConfig config_;
  std::vector<pylora::model::EmailAlarmConfig> saves_;
  vyx::Error saveError_;
};

}  // namespace testsupport
