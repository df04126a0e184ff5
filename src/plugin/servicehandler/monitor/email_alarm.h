// The e-mail alarm component (object "servicehandler.monitor.emailAlarm"):
// alarm mail settings and commands 77 to 81, event 20011, and IEmailAlarm.
#pragma once

#include "plugin/servicehandler/monitor/email_alarm_api.h"
#include "plugin/servicehandler/monitor/email_alarm_service.h"

namespace pylora {

// Options for the components created from now on (tests point the files,
// the mail server and the clock elsewhere).
void SetEmailAlarmOptions(monitor::EmailAlarmOptions options);

// The service behind a component object, for tests.
std::shared_ptr<monitor::EmailAlarmService> EmailAlarmServiceOf(const std::shared_ptr<vyx::Object>& object);

void RegisterEmailAlarmPlugin();

}  // namespace pylora
