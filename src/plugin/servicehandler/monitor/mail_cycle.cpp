// The tick of a screen, the alarm and verification mails.
#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/model/orvik_error.h"
#include "common/request/request.h"
#include "plugin/servicehandler/monitor/email_alarm_service.h"
#include "plugin/servicehandler/monitor/html_template.h"
#include "plugin/servicehandler/monitor/smtp_mail.h"

namespace pylora::monitor {

namespace {

struct EmailVerifyReq {
  std::string ScreenId;
  std::string ScreenName;
  std::string Email;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &EmailVerifyReq::ScreenId),
                        json::Field("screenName", &EmailVerifyReq::ScreenName),
                        json::Field("email", &EmailVerifyReq::Email));
  }
};

std::string TemplatePath(const std::string& folder, const char* mail, model::LanguageType lang) {
  return fmt::format("{}/email_{}_template_{}.html", folder, mail, lang == model::Chinese ? "cn" : "en");
}

// A row's date; an unreadable one counts as the earliest time.
std::time_t ParseDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (end == nullptr || *end != '\0') return std::numeric_limits<std::time_t>::min();
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::vector<std::string> SplitStatus(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

}  // namespace

// ---- the tick ----

void EmailAlarmService::sendEmailAlarmMsg(const std::string& screenId) {
  std::vector<screen::MailMonitorInfo> taken;
  {
    std::lock_guard lock(mu_);
    auto keep = std::stable_partition(MailMonitorInfos_.begin(), MailMonitorInfos_.end(),
                                      [&](const screen::MailMonitorInfo& r) { return r.ScreenID != screenId; });
    std::move(keep, MailMonitorInfos_.end(), std::back_inserter(taken));
    MailMonitorInfos_.erase(keep, MailMonitorInfos_.end());
  }
  if (taken.empty()) return;
  std::vector<screen::AlarmInfo> entries = constructEmailAlarmInfo(taken);
  screen::AlarmInfo merged;
  merged.ScreenId = screenId;
  for (auto& e : entries) {
    std::move(e.AlarmList.begin(), e.AlarmList.end(), std::back_inserter(merged.AlarmList));
  }
  std::tie(merged.ScreenName, merged.Status) = getScreenInfo(screenId, entries);
  merged.SendTime = DateText(std::chrono::system_clock::now());
  if (merged.AlarmList.empty()) return;

  std::shared_ptr<EmailAlarmService> self = shared_from_this();
  RunGuardedAndWait([self, screenId, entry = std::move(merged)]() mutable {
    sortAlarms(entry.AlarmList);
    for (size_t i = 0; i < entry.AlarmList.size(); ++i) entry.AlarmList[i].Number = std::to_string(i + 1);
    if (vyx::Error e = self->sendAlarmEmail(screenId, entry.ScreenName, entry)) {
      self->Log()->Error("sendAlarmEmail failed: {}, ScreenId: {}", e, screenId);
    }
  });
}

std::vector<screen::AlarmInfo> EmailAlarmService::constructEmailAlarmInfo(
    const std::vector<screen::MailMonitorInfo>& reports) {
  std::vector<screen::AlarmInfo> entries;
  for (const auto& r : reports) {
    screen::AlarmInfo entry;
    entry.Status = getAlarmEmailStatus(r);
    AlarmData data{r.ScreenID,
                   r.DeviceModuleID,
                   r.DeviceName,
                   getDeviceIP(r.DeviceKey),
                   r.CabinetAlarmInfoList,
                   r.ModuleAlarmInfoList,
                   r.SourceAlarmInfoList,
                   r.DeviceAlarmInfoList,
                   r.NetPortAlarmInfoList,
                   r.SubCardAlarmInfoList,
                   r.MfCardAlarmInfoList,
                   r.PeripheralAlarmInfoList,
                   r.TransmitterAlarmInfoList,
                   r.InputFiberAlarmInfoList};
    entry.AlarmList = constructEmailAlarmList(data);
    entry.ScreenId = r.ScreenID;
    entry.ScreenName = r.ScreenName;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string EmailAlarmService::getAlarmEmailStatus(const screen::MailMonitorInfo& r) {
  const LanguageType lang = Language();
  std::set<std::string> texts;
  auto add = [&](const auto& list) {
    for (const auto& e : tandrel::Items(list)) texts.insert(getMonitorStatus(e.AlarmStatus, lang));
  };
  // The input fibres do not count.
  add(r.CabinetAlarmInfoList);
  add(r.ModuleAlarmInfoList);
  add(r.SubCardAlarmInfoList);
  add(r.NetPortAlarmInfoList);
  add(r.TransmitterAlarmInfoList);
  add(r.SourceAlarmInfoList);
  add(r.PeripheralAlarmInfoList);
  add(r.DeviceAlarmInfoList);
  add(r.MfCardAlarmInfoList);
  return fmt::format("{}", fmt::join(texts, "/"));
}

std::pair<std::string, std::string> EmailAlarmService::getScreenInfo(const std::string&,
                                                                     const std::vector<screen::AlarmInfo>& entries) {
  std::string name;
  std::set<std::string> pieces;
  for (const auto& e : entries) {
    name = e.ScreenName;
    if (e.Status.empty()) continue;
    for (std::string& p : SplitStatus(e.Status)) pieces.insert(std::move(p));
  }
  return {name, fmt::format("{}", fmt::join(pieces, "/"))};
}

void EmailAlarmService::sortAlarms(std::vector<screen::Alarm>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const screen::Alarm& a, const screen::Alarm& b) {
    if (a.AlarmStatus != b.AlarmStatus) return a.AlarmStatus > b.AlarmStatus;
    return ParseDate(a.Date) > ParseDate(b.Date);
  });
}

// ---- the mails ----

vyx::Error EmailAlarmService::sendAlarmEmail(const std::string& screenId, const std::string& screenName,
                                             const screen::AlarmInfo& entry) {
  std::optional<model::EmailConfig> config;
  {
    std::lock_guard lock(mu_);
    auto it = EmailAlarmConfig_.EmailAlarmConfigList.find(screenId);
    if (it != EmailAlarmConfig_.EmailAlarmConfigList.end()) config = it->second;
  }
  if (!config) {
    Log()->Info("get EmailAlarmConfig by screenId is nil, screenId: {}", screenId);
    return {};
  }
  if (!config->AlarmEmails || config->AlarmEmails->empty() || !config->Enable || entry.AlarmList.empty()) return {};
  const model::LanguageType lang = Language();
  vyx::Result<HtmlTemplate> tmpl = HtmlTemplate::ParseFile(TemplatePath(options_.templateFolder, "alarm", lang));
  if (!tmpl.ok()) return tmpl.error();
  std::string subject = fmt::format("{} {}", screenName, AlarmEmailSubject.MultilingualSelect(lang));
  TemplateData data;
  data.fields = {{"AlarmInfo.ScreenId", entry.ScreenId},
                 {"AlarmInfo.ScreenName", entry.ScreenName},
                 {"AlarmInfo.SendTime", entry.SendTime},
                 {"AlarmInfo.Status", entry.Status}};
  auto& rows = data.lists["AlarmInfo.AlarmList"];
  for (const screen::Alarm& a : entry.AlarmList) {
    rows.push_back({{"Number", a.Number},
                    {"Name", a.Name},
                    {"Status", a.Status},
                    {"Date", a.Date},
                    {"AlarmStatus", std::to_string(a.AlarmStatus)},
                    {"Index", a.Index},
                    {"Device", a.Device},
                    {"Location", a.Location},
                    {"Value", a.Value},
                    {"NormalRange", a.NormalRange}});
  }
  // A rendering error leaves the body as far as it got.
  vyx::Result<std::string> body = tmpl.value().Render(data);
  if (vyx::Error e = SendEmail(subject, *config->AlarmEmails, body.value())) {
    Log()->Error("SendEmail failed: {}, ScreenId: {}, AlarmEmails: [{}]", e, screenId,
                 fmt::join(*config->AlarmEmails, " "));
    return e;
  }
  return {};
}

vyx::Error EmailAlarmService::sendVerifyEmail(const std::string& screenName, const std::string& address) {
  const model::LanguageType lang = Language();
  vyx::Result<HtmlTemplate> tmpl = HtmlTemplate::ParseFile(TemplatePath(options_.templateFolder, "verify", lang));
  if (!tmpl.ok()) {
    Log()->Error("template ParseFiles failed : {}", tmpl.error());
    return tmpl.error();
  }
  std::string subject = fmt::format("{} {}", screenName, VerifyEmailSubject.MultilingualSelect(lang));
  TemplateData data;
  data.fields = {{"ScreenName", screenName}, {"DateTime", DateText(std::chrono::system_clock::now())}};
  vyx::Result<std::string> body = tmpl.value().Render(data);
  if (vyx::Error e = SendEmail(subject, {address}, body.value())) {
    Log()->Error("SendEmail err : {}", e);
    return e;
  }
  return {};
}

vyx::Error EmailAlarmService::SendEmail(const std::string& subject, const std::vector<std::string>& recipients,
                                        const std::string& body, const std::vector<std::string>& attachments) {
  vyx::Result<std::vector<std::string>> to = CheckRecipients(recipients);
  if (!to.ok()) return to.error();
  std::string accountFile = options_.mailAccountFile;
  if (accountFile.empty()) {
    std::string path = EmailAlarmFilePath();
    std::string folder = path.empty() ? UserConfigFolder() : path.substr(0, path.find_last_of('/'));
    accountFile = folder + "/" + kMailAccountFileName;
  }
  vyx::Result<MailAccount> account = LoadMailAccount(accountFile);
  if (!account.ok()) return account.error();
  return SendMail(account.value(), SmtpTarget{options_.smtpPort, options_.smtpCaFile}, subject, to.value(), body,
                  attachments);
}

vyx::HandleResult EmailAlarmService::emailVerify(const std::any& data) {
  std::string text;
  if (const auto* s = std::any_cast<std::string>(&data)) {
    text = *s;
  } else if (const auto* b = std::any_cast<std::vector<uint8_t>>(&data)) {
    text.assign(b->begin(), b->end());
  } else {
    return WarpFastMessage(InternalErr, std::string());
  }
  EmailVerifyReq req;
  if (vyx::Error e = json::Decode(text, &req)) return WarpFastMessage(DecodeFailed, text, e);
  if (vyx::Error e = sendVerifyEmail(req.ScreenName, req.Email)) {
    Log()->Error("sendVerifyEmail failed : {}", e);
    return WarpFastMessage(SendFailed, text, e);
  }
  return WarpFastMessage(Success, {});
}

}  // namespace pylora::monitor
