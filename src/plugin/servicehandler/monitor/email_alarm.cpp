#include "plugin/servicehandler/monitor/email_alarm.h"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "plugin/servicehandler/monitor/alarm_catalogue.h"
#include "plugin/servicehandler/project/project_api.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora {

namespace {

std::mutex gOptionsMu;
monitor::EmailAlarmOptions& gOptions = *new monitor::EmailAlarmOptions();

monitor::EmailAlarmOptions CurrentOptions() {
  std::lock_guard lock(gOptionsMu);
  return gOptions;
}

class EmailAlarm final : public vyx::Component, public IEmailAlarm {
 public:
  EmailAlarm() : vyx::Component(monitor::kEmailAlarmComponentId), service_(std::make_shared<monitor::EmailAlarmService>(CurrentOptions())) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<IProject> project_{this, kProjectObject, "Project"};

  const std::shared_ptr<monitor::EmailAlarmService>& Service() const { return service_; }

  // IEmailAlarm
  model::EmailAlarmConfig GetEmailConfig() override { return service_->GetEmailConfig(); }
  std::vector<std::string> GetEmailsWithScreenId(const std::string& screenId) override {
    return service_->GetEmailsWithScreenId(screenId);
  }
  model::LanguageType GetLangType() override { return service_->GetLangType(); }
  std::vector<screen::MonitorInfoTableItem> GetPDFAlarms(
      const std::vector<std::string>& deviceKeys,
      const std::vector<tandrel::report::AlarmInfoResult>& alarmInfoResult) override {
    return service_->GetPDFAlarms(deviceKeys, alarmInfoResult);
  }
  vyx::Error SaveEmailConfig(const model::EmailAlarmConfig& config) override {
    return service_->SaveEmailConfig(config);
  }
  vyx::Error SendEmail(const std::string& subject, const std::vector<std::string>& recipients, const std::string& html,
                       const std::vector<std::string>& attachments) override {
    return service_->SendEmail(subject, recipients, html, attachments);
  }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        std::fputs("EmailAlarm get  SystemObjectInit\n", stdout);
        std::fflush(stdout);
        const std::string* parm = message->DataAs<std::string>();
        if (parm != nullptr) {
          if (vyx::Error e = service_->ApplyInitParm(*parm)) {
            vyx::DefaultLogger()->Warn("EmailAlarm initParm ignored: {}", e);
          }
        }
        return {};
      }
      case vyx::SystemReady:
        Ready();
        return {};
      case vyx::SystemRun: {
        vyx::Result<std::string> name = vyx::GetObjectName(this);
        if (!name.ok()) return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
        return {};
      }
      default:
        return {};
    }
  }

 private:
  void Ready() {
    std::fputs("EmailAlarm get  SystemReady\n", stdout);
    std::fflush(stdout);
    auto command = [this](vyx::HandleResult (monitor::EmailAlarmService::*fn)(const std::any&)) {
      std::weak_ptr<monitor::EmailAlarmService> s = service_;
      return [s, fn](const vyx::MessagePtr& m) -> vyx::HandleResult {
        auto service = s.lock();
        if (!service) return vyx::ErrVYXObjectNullPtr;
        return ((*service).*fn)(m->GetData());
      };
    };
    AddCommandHandler(monitor::CmdCodeUpdateAlarmConfig, command(&monitor::EmailAlarmService::updateAlarmConfig));
    AddCommandHandler(monitor::CmdCodeGetAlarmConfig, command(&monitor::EmailAlarmService::getAlarmConfig));
    AddCommandHandler(monitor::CmdCodeEmailVerify, command(&monitor::EmailAlarmService::emailVerify));
    AddCommandHandler(monitor::CmdCodeUpdateEmailConfig, command(&monitor::EmailAlarmService::updateEmailConfig));
    AddCommandHandler(monitor::CmdCodeUpdateLanguageConfig, command(&monitor::EmailAlarmService::updateLanguageConfig));
    AddEventHandler(model::EventEmailAlarm, command(&monitor::EmailAlarmService::HandleEmailAlarmMsg));

    service_->SetDataCenter(dataCenter_.get());
    service_->SetExceptionManager(exception_.get());
    service_->SetProject(project_.get());
    // initAPI: a failure leaves the default logger and unregistered codes.
    if (vyx::Error e = PrepareIdentity()) {
      Log()->Error("{}", e);
    } else {
      service_->SetLogger(Log());
      if (vyx::Error r = RegisterHandlers(commandDispatcher_.get().get(), eventDispatcher_.get().get())) {
        Log()->Error("{}", r);
      }
    }
    if (vyx::Error e = service_->initEmailConfig()) Log()->Error("initEmailConfig err: {}", e);
    service_->handleEmailAlarmInfoChange();
    service_->handleAlarmLimitReset();
  }

  std::shared_ptr<monitor::EmailAlarmService> service_;
};

}  // namespace

void SetEmailAlarmOptions(monitor::EmailAlarmOptions options) {
  std::lock_guard lock(gOptionsMu);
  gOptions = std::move(options);
}

std::shared_ptr<monitor::EmailAlarmService> EmailAlarmServiceOf(const std::shared_ptr<vyx::Object>& object) {
  auto e = std::dynamic_pointer_cast<EmailAlarm>(object);
  return e ? e->Service() : nullptr;
}

void RegisterEmailAlarmPlugin() {
  static const bool once = [] {
    (void)monitor::ErrCode();  // the catalogue is complete before any component exists
    vyx::PluginInfo p{monitor::kEmailAlarmPluginId,
                      "1.0.0",
                      {{monitor::kEmailAlarmComponentId, "1.0.0", vyx::MakeCreator<EmailAlarm>(), ""}}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora
