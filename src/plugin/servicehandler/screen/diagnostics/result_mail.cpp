#include "plugin/servicehandler/screen/diagnostics/result_mail.h"

#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plugin/servicehandler/screen/diagnostics/device_results.h"
#include "plugin/servicehandler/screen/diagnostics/report_data.h"
#include "plugin/servicehandler/screen/diagnostics/report_texts.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::diagnostics {

namespace {

std::string ItemText(const EmailInfoItem& item) { return fmt::format("{{Label:{} Value:{}}}", item.Label, item.Value); }

monitor::TemplateValue ItemData(const EmailInfoItem& item) {
  return monitor::TemplateValue::Record{{"Label", item.Label}, {"Value", item.Value}};
}

}  // namespace

std::string MailDateText(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

monitor::TemplateValue MailTemplateData(const EmailInfo& info) {
  return monitor::TemplateValue::Record{
      {"Title", info.Title},       {"ScreenName", info.ScreenName}, {"SubTitle", info.SubTitle},
      {"Date", ItemData(info.Date)}, {"State", ItemData(info.State)}, {"Desc", info.Desc},
      {"Remark", info.Remark},     {"LanguageType", info.LanguageType},
  };
}

std::string FormatEmailInfo(const EmailInfo& info) {
  return fmt::format("{{Title:{} ScreenName:{} SubTitle:{} Date:{} State:{} Desc:{} Remark:{} LanguageType:{}}}",
                     info.Title, info.ScreenName, info.SubTitle, ItemText(info.Date), ItemText(info.State), info.Desc,
                     info.Remark, info.LanguageType);
}

ResultMail::ResultMail(std::shared_ptr<IEmailAlarm> emailAlarm, vyx::LoggerPtr log, std::string templatePath)
    : emailAlarm_(std::move(emailAlarm)), log_(std::move(log)), templatePath_(std::move(templatePath)) {
  if (!log_) log_ = vyx::DefaultLogger();
}

EmailInfo ResultMail::MakeEmailInfo(const RunView& run, model::LanguageType lang) const {
  // The lookup logs its "not found" line for every device passed over.
  ReportData lookup(ReportData::Deps{}, log_);
  std::string screenName;
  for (const std::string& key : run.Devices) {
    const DeviceResult* r = lookup.getInterruptMsg(run, key);
    if (r == nullptr) continue;
    DiagnosticsBaseInfo base;
    if (!r->BaseInfo.text.empty()) {
      if (vyx::Error e = DecodeResultPart(r->BaseInfo.text, &base)) {
        log_->Error("diagnosis mail: baseInfo of device {} does not decode: {}", key, e);
      }
    }
    screenName = base.ScreenName;
    break;
  }
  const Multilingual* level = FindSeverityLevel(run.Request.Result);
  EmailInfo info;
  info.Title = text::EmailTitle.ToString(lang);
  info.ScreenName = screenName;
  info.SubTitle = text::EmailSubTitle.ToString(lang);
  info.Date = {text::EmailDateLabel.ToString(lang), MailDateText(run.Request.StartTime)};
  info.State = {text::EmailStateLabel.ToString(lang), level != nullptr ? level->ToString(lang) : std::string()};
  info.Desc = text::EmailDesc.ToString(lang);
  info.Remark = text::EmailRemark.ToString(lang);
  info.LanguageType = lang;
  return info;
}

void ResultMail::SendEmail(const RunView& run, model::LanguageType lang) const {
  EmailInfo info = MakeEmailInfo(run, lang);
  // Read anew for every mail: the template is a deployment file.
  vyx::Result<monitor::HtmlTemplate> tmpl = monitor::HtmlTemplate::ParseFile(templatePath_);
  if (!tmpl.ok()) {
    log_->Error("Diagnostics SendEmail ParseFiles error:{};data:{}", tmpl.error(), FormatEmailInfo(info));
    return;
  }
  vyx::Result<std::string> body = tmpl.value().Render(MailTemplateData(info));
  if (!body.ok()) {
    log_->Error("Diagnostics SendEmail Execute error:{};data:{}", body.error(), FormatEmailInfo(info));
    return;
  }
  doSendEmail(run, fmt::format("{} {}", info.ScreenName, info.Title), body.value());
}

void ResultMail::doSendEmail(const RunView& run, const std::string& subject, const std::string& body) const {
  std::vector<std::string> emails = emailAlarm_ ? emailAlarm_->GetEmailsWithScreenId(run.Request.ScreenId)
                                                : std::vector<std::string>{};
  if (emails.empty()) {
    log_->Warn("Diagnostics doSendEmail emails length is 0");
    return;
  }
  std::vector<std::string> to;
  for (std::string& e : emails) {
    if (!e.empty()) to.push_back(std::move(e));
  }
  if (vyx::Error e = emailAlarm_->SendEmail(subject, to, body, {run.PDFPath, run.OriginPointPath})) {
    log_->Error("Diagnostics doSendEmail error:{}", e);
  }
}

}  // namespace pylora::diagnostics
