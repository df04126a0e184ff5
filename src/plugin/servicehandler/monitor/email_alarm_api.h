// What other services use of the e-mail alarm service (object
// "servicehandler.monitor.emailAlarm").
#pragma once

#include <string>
#include <vector>

#include "common/model/alarm_mail.h"
#include "common/model/email_config.h"
#include "tandrel/common/report.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

inline constexpr const char* kEmailAlarmObject = "servicehandler.monitor.emailAlarm";

class IEmailAlarm {
 public:
  virtual ~IEmailAlarm() = default;
  // A copy of the whole settings record; changes reach the service only
  // through SaveEmailConfig.
  virtual model::EmailAlarmConfig GetEmailConfig() = 0;
  // A copy of the screen's recipients; empty when it has no settings.
  virtual std::vector<std::string> GetEmailsWithScreenId(const std::string& screenId) = 0;
  virtual model::LanguageType GetLangType() = 0;
  // The rows of the diagnosis report's monitoring table: per device key, in
  // order, its fault row and then its alarm row. alarmInfoResult[i] belongs
  // to deviceKeys[i].
  virtual std::vector<screen::MonitorInfoTableItem> GetPDFAlarms(
      const std::vector<std::string>& deviceKeys,
      const std::vector<tandrel::report::AlarmInfoResult>& alarmInfoResult) = 0;
  // Replaces the settings record and writes the settings file; on a failed
  // write the new record stays in force and the error is returned.
  virtual vyx::Error SaveEmailConfig(const model::EmailAlarmConfig& config) = 0;
  // One mail through the sender account of the alarm mails: the HTML body,
  // then the files attached in order under their base names (an empty path
  // or a file that cannot be opened is left out). Empty recipients are
  // dropped; none left fails the mail.
  virtual vyx::Error SendEmail(const std::string& subject, const std::vector<std::string>& recipients,
                               const std::string& html, const std::vector<std::string>& attachments) = 0;
};

}  // namespace pylora
