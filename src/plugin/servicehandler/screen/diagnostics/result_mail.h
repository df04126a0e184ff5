// The result mail of a diagnosis run: a short HTML notice (screen name,
// start time, result level) rendered from the mail template, sent to the
// screen's alarm recipients through the alarm mails' sender account with
// the report and the comparison CSV attached. Framework-free.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/json/json.h"
#include "common/model/email_config.h"
#include "plugin/servicehandler/monitor/email_alarm_api.h"
#include "plugin/servicehandler/monitor/html_template.h"
#include "plugin/servicehandler/screen/diagnostics/run.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::diagnostics {

// The mail template, relative to the program's folder.
inline constexpr const char* kResultMailTemplate = "config/common/diagnostics/email_diagnostics_plan.html";

struct EmailInfoItem {
  std::string Label;
  std::string Value;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("label", &EmailInfoItem::Label), json::Field("value", &EmailInfoItem::Value));
  }
};

// What the mail template gets; it addresses the values by these field names.
struct EmailInfo {
  std::string Title;
  std::string ScreenName;
  std::string SubTitle;
  EmailInfoItem Date;
  EmailInfoItem State;
  std::string Desc;
  std::string Remark;
  model::LanguageType LanguageType = model::English;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("title", &EmailInfo::Title), json::Field("screenName", &EmailInfo::ScreenName),
                        json::Field("subTitle", &EmailInfo::SubTitle), json::Field("date", &EmailInfo::Date),
                        json::Field("state", &EmailInfo::State), json::Field("desc", &EmailInfo::Desc),
                        json::Field("remark", &EmailInfo::Remark),
                        json::Field("languageType", &EmailInfo::LanguageType));
  }
};

// The start time in local time: "2024/03/05 14:07:09".
std::string MailDateText(int64_t unixSeconds);
// The template data: the fields under their names, the items as records.
monitor::TemplateValue MailTemplateData(const EmailInfo& info);
// The record with its field names, for the log: {Title:... Date:{Label:... Value:...} ...}.
std::string FormatEmailInfo(const EmailInfo& info);

class ResultMail {
 public:
  ResultMail(std::shared_ptr<IEmailAlarm> emailAlarm, vyx::LoggerPtr log,
             std::string templatePath = kResultMailTemplate);

  // The mail's data from the run: the screen name of the first device, in
  // run order, that has a result; the texts in English for 0, else Chinese.
  EmailInfo MakeEmailInfo(const RunView& run, model::LanguageType lang) const;
  // Renders and sends the mail; every failure is logged.
  void SendEmail(const RunView& run, model::LanguageType lang) const;
  // Addresses, attaches (report, then CSV) and sends.
  void doSendEmail(const RunView& run, const std::string& subject, const std::string& body) const;

 private:
  std::shared_ptr<IEmailAlarm> emailAlarm_;
  vyx::LoggerPtr log_;
  std::string templatePath_;
};

}  // namespace pylora::diagnostics
