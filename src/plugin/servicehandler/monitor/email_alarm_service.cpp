// Settings, commands, stored reports, timers and daily limits.
#include "plugin/servicehandler/monitor/email_alarm_service.h"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "bootstrap/config/system_config.h"
#include "common/model/opdItem/opd_item.h"
#include "common/model/orvik_error.h"
#include "common/request/request.h"
#include "common/util/file.h"
#include "plugin/servicehandler/monitor/alarm_catalogue.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::monitor {

namespace {

// ---- request records ----

struct EmailAlarmConfigReq {
  std::string ScreenId;
  std::optional<std::vector<std::string>> AlarmEmails;
  bool Enable = false;
  int64_t IntervalTime = 0;
  bool IsCustomTime = false;
  int64_t AlarmCountLimit = 0;
  static constexpr auto JsonFields() {
    using R = EmailAlarmConfigReq;
    return json::Fields(json::Field("screenId", &R::ScreenId), json::Field("alarmEmails", &R::AlarmEmails),
                        json::Field("enable", &R::Enable), json::Field("intervalTime", &R::IntervalTime),
                        json::Field("isCustomTime", &R::IsCustomTime),
                        json::Field("alarmCountLimit", &R::AlarmCountLimit));
  }
};

struct ScreenIdReq {
  std::string ScreenId;
  static constexpr auto JsonFields() { return json::Fields(json::Field("screenId", &ScreenIdReq::ScreenId)); }
};

struct EmailConfigReq {
  int64_t TemperatureType = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("temperatureType", &EmailConfigReq::TemperatureType));
  }
};

struct LanguageConfigReq {
  model::LanguageType LanguageType = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("languageType", &LanguageConfigReq::LanguageType));
  }
};

// The settings file as it may stand on disk: a screen entry may be null.
struct StoredEmailAlarmConfig {
  std::map<std::string, std::optional<model::EmailConfig>> EmailAlarmConfigList;
  int64_t TemperatureType = model::DegreeCelsius;
  int64_t LanguageType = model::English;
  static constexpr auto JsonFields() {
    using S = StoredEmailAlarmConfig;
    return json::Fields(json::Field("emailAlarmConfigList", &S::EmailAlarmConfigList),
                        json::Field("temperatureType", &S::TemperatureType),
                        json::Field("languageType", &S::LanguageType));
  }
};

// The command's data as text; false when it is not a byte string.
bool RequestText(const std::any& data, std::string* out) {
  if (const auto* s = std::any_cast<std::string>(&data)) {
    *out = *s;
    return true;
  }
  if (const auto* b = std::any_cast<std::vector<uint8_t>>(&data)) {
    out->assign(b->begin(), b->end());
    return true;
  }
  return false;
}

vyx::HandleResult NotBytes() { return WarpFastMessage(InternalErr, std::string()); }

}  // namespace

std::string DateText(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

EmailAlarmService::EmailAlarmService(EmailAlarmOptions options)
    : options_(std::move(options)),
      maxPendingReports_(options_.maxPendingReports),
      timers_(std::make_unique<TimerService>(options_.clock)) {
  (void)ErrCode();  // the catalogue is complete before any row is built
}

EmailAlarmService::~EmailAlarmService() { timers_.reset(); }

// ---- wiring ----

void EmailAlarmService::SetLogger(vyx::LoggerPtr logger) {
  std::lock_guard lock(logMu_);
  log_ = std::move(logger);
}

vyx::LoggerPtr EmailAlarmService::Log() const {
  std::lock_guard lock(logMu_);
  return log_ ? log_ : vyx::DefaultLogger();
}

void EmailAlarmService::SetDataCenter(std::shared_ptr<DataCenter> dataCenter) { dataCenter_ = std::move(dataCenter); }

void EmailAlarmService::SetExceptionManager(std::shared_ptr<vyx::IExceptionManager> exception) {
  exception_ = std::move(exception);
}

vyx::Error EmailAlarmService::ApplyInitParm(const std::string& initParm) {
  struct Parm {
    std::optional<int64_t> maxPendingReports;
    static constexpr auto JsonFields() { return json::Fields(json::Field("maxPendingReports", &Parm::maxPendingReports)); }
  } parm;
  if (initParm.empty()) return {};
  if (vyx::Error e = json::Decode(initParm, &parm)) return e;
  if (parm.maxPendingReports) {
    if (*parm.maxPendingReports < 0) return vyx::Error::New("maxPendingReports must not be negative");
    std::lock_guard lock(mu_);
    maxPendingReports_ = static_cast<size_t>(*parm.maxPendingReports);
  }
  return {};
}

// ---- settings ----

std::string EmailAlarmService::UserConfigFolder() const {
  const char* programData = std::getenv("PROGRAMDATA");
  std::string data = programData != nullptr ? programData : "";
  if (data.empty()) Log()->Info("initEmailConfig programData is nil");
  if (!options_.userConfigFolder.empty()) return options_.userConfigFolder;
  ProgramPath& paths = ProgramPath::Instance();
  if (!paths.IsOldPath) return paths.UserConfigPath();
  if (data.empty()) data = "C:\\ProgramData";
  return data + "/Pylora/UserConfig";
}

std::string EmailAlarmService::EmailAlarmFilePath() {
  std::lock_guard lock(mu_);
  return EmailAlarmFilePath_;
}

std::chrono::milliseconds EmailAlarmService::PeriodOf(int64_t intervalTime) const {
  if (intervalTime == -1) return options_.timings.fastPeriod;
  if (intervalTime < -1) return options_.timings.minute * kDefaultIntervalTime;
  if (intervalTime > MaxEmailIntervalTime) return options_.timings.maxPeriod;
  return options_.timings.minute * intervalTime;
}

vyx::Error EmailAlarmService::initEmailConfig() {
  {
    std::lock_guard lock(mu_);
    EmailAlarmConfig_.EmailAlarmConfigList.clear();
  }
  if (!dataCenter_) return vyx::Error::New("get userConfig failed");
  vyx::Result<Value> runtime = dataCenter_->GetData(DataCenterSystemConfigRuntimeConfig);
  if (!runtime.ok()) return runtime.error();
  if (runtime.value().As<SystemConfig>() == nullptr) return vyx::Error::New("get userConfig failed");

  std::string folder = UserConfigFolder();
  if (!IsExist(folder)) {
    if (vyx::Error e = MakeFolders(folder)) return vyx::Error::New(fmt::format("mkdir {} err : {}", folder, e));
  }
  std::string path = JoinPath({folder, kEmailAlarmFileName});
  {
    std::lock_guard lock(mu_);
    EmailAlarmFilePath_ = path;
  }
  Log()->Info("emailAlarmFilePath is {}", path);

  if (IsExist(path)) {
    StoredEmailAlarmConfig stored;
    if (vyx::Error e = ReadJson(path, &stored)) {
      return vyx::Error::New(fmt::format("initEmailConfig ReadJson failed, err: {}", e));
    }
    model::EmailAlarmConfig config;
    config.TemperatureType = stored.TemperatureType;
    config.LanguageType = stored.LanguageType;
    std::map<std::string, std::chrono::milliseconds> periods;
    for (auto& [screenId, entry] : stored.EmailAlarmConfigList) {
      if (!entry) {
        Log()->Warn("screen {} has a null entry in {}: it has no alarm mail settings", screenId, path);
        continue;
      }
      model::EmailConfig c = *entry;
      if (c.AlarmCountLimit == 0) c.AlarmCountLimit = kDefaultAlarmCountLimit;
      if (c.IntervalTime == 0) c.IntervalTime = kDefaultIntervalTime;
      if (c.IntervalTime < -1) {
        Log()->Warn("screen {} has the interval {} minutes; it is mailed every {} minutes", screenId, c.IntervalTime,
                    kDefaultIntervalTime);
      }
      periods[screenId] = PeriodOf(c.IntervalTime);
      config.EmailAlarmConfigList[screenId] = std::move(c);
    }
    std::lock_guard lock(mu_);
    EmailAlarmConfig_ = std::move(config);
    for (const auto& [screenId, period] : periods) {
      Ticker& t = reportTicker_[screenId];
      t.period = std::min(period, options_.timings.maxPeriod);
    }
  } else {
    model::EmailAlarmConfig snapshot = Snapshot();
    if (vyx::Error e = WriteJson(path, snapshot)) {
      return vyx::Error::New(fmt::format("initEmailConfig WriteJson failed, err: {}", e));
    }
  }
  opditem::SetLanguage(Language());
  return {};
}

model::EmailAlarmConfig EmailAlarmService::Snapshot() {
  std::lock_guard lock(mu_);
  return EmailAlarmConfig_;
}

vyx::Error EmailAlarmService::WriteSettings() {
  // Writes in the order of the changes: the copy is taken under the file lock.
  std::lock_guard file(fileMu_);
  model::EmailAlarmConfig snapshot;
  std::string path;
  {
    std::lock_guard lock(mu_);
    snapshot = EmailAlarmConfig_;
    path = EmailAlarmFilePath_;
  }
  if (path.empty()) return vyx::Error::New("the settings file path is not known: the start-up failed");
  return WriteJson(path, snapshot);
}

model::LanguageType EmailAlarmService::Language() {
  std::lock_guard lock(mu_);
  return EmailAlarmConfig_.LanguageType;
}

int64_t EmailAlarmService::TemperatureType() {
  std::lock_guard lock(mu_);
  return EmailAlarmConfig_.TemperatureType;
}

// ---- commands ----

vyx::HandleResult EmailAlarmService::updateAlarmConfig(const std::any& data) {
  std::string text;
  if (!RequestText(data, &text)) return NotBytes();
  EmailAlarmConfigReq req;
  if (vyx::Error e = json::Decode(text, &req)) return WarpFastMessage(DecodeFailed, text, e);
  // A negative period other than -1 would make no timer.
  if (req.IntervalTime < -1) {
    return WarpFastMessage(InvalidParam, text, vyx::Error::New(fmt::format("invalid intervalTime : {}", req.IntervalTime)));
  }
  if (req.IntervalTime > MaxEmailIntervalTime) req.IntervalTime = MaxEmailIntervalTime;
  if (req.IntervalTime == 0) req.IntervalTime = kDefaultIntervalTime;
  std::chrono::milliseconds period = PeriodOf(req.IntervalTime);
  bool hasTicker = false;
  {
    std::lock_guard lock(mu_);
    EmailAlarmConfig_.EmailAlarmConfigList[req.ScreenId] =
        model::EmailConfig{req.AlarmEmails, req.Enable, req.IntervalTime, req.AlarmCountLimit, req.IsCustomTime};
    if (auto it = AlarmTimes_.find(req.ScreenId); it != AlarmTimes_.end()) it->second.clear();
    if (auto it = reportTicker_.find(req.ScreenId); it != reportTicker_.end() && it->second.timer != 0) {
      hasTicker = true;
      it->second.period = std::min(period, options_.timings.maxPeriod);
      timers_->Reset(it->second.timer, it->second.period);
    }
  }
  if (!hasTicker) AddTicker(req.ScreenId, period);
  if (vyx::Error e = WriteSettings()) {
    Log()->Error("WriteJson emailAlarmConfig.json failed : {}", e);
    return WarpFastMessage(WriteFileFailed, text, e);
  }
  return WarpFastMessage(Success, {});
}

vyx::HandleResult EmailAlarmService::getAlarmConfig(const std::any& data) {
  std::string text;
  if (!RequestText(data, &text)) return NotBytes();
  ScreenIdReq req;
  if (vyx::Error e = json::Decode(text, &req)) return WarpFastMessage(DecodeFailed, text, e);
  std::lock_guard lock(mu_);
  auto it = EmailAlarmConfig_.EmailAlarmConfigList.find(req.ScreenId);
  if (it == EmailAlarmConfig_.EmailAlarmConfigList.end()) return WarpFastMessage(Success, {});
  return WarpFastMessage(Success, model::EmailConfig(it->second));
}

vyx::HandleResult EmailAlarmService::updateEmailConfig(const std::any& data) {
  std::string text;
  if (!RequestText(data, &text)) return NotBytes();
  EmailConfigReq req;
  if (vyx::Error e = json::Decode(text, &req)) {
    Log()->Error("Unmarshal failed : {}", e);
    return WarpFastMessage(DecodeFailed, text, e);
  }
  {
    std::lock_guard lock(mu_);
    EmailAlarmConfig_.TemperatureType = req.TemperatureType;
  }
  if (vyx::Error e = WriteSettings()) {
    Log()->Error("WriteJson emailAlarmConfig failed : {}", e);
    return WarpFastMessage(WriteFileFailed, text, e);
  }
  return WarpFastMessage(Success, {});
}

vyx::HandleResult EmailAlarmService::updateLanguageConfig(const std::any& data) {
  std::string text;
  if (!RequestText(data, &text)) return NotBytes();
  LanguageConfigReq req;
  if (vyx::Error e = json::Decode(text, &req)) {
    Log()->Error("Unmarshal failed : {}", e);
    return WarpFastMessage(DecodeFailed, text, e);
  }
  if (req.LanguageType < model::English || req.LanguageType > model::MaxLanguageType) {
    return WarpFastMessage(InvalidParam, text, vyx::Error::New(fmt::format("invalide LanguageType : {}", req.LanguageType)));
  }
  {
    std::lock_guard lock(mu_);
    EmailAlarmConfig_.LanguageType = req.LanguageType;
  }
  opditem::SetLanguage(req.LanguageType);
  if (vyx::Error e = WriteSettings()) {
    Log()->Error("WriteJson failed : {}", e);
    return WarpFastMessage(WriteFileFailed, text, e);
  }
  return WarpFastMessage(Success, {});
}

// ---- IEmailAlarm ----

model::EmailAlarmConfig EmailAlarmService::GetEmailConfig() { return Snapshot(); }

std::vector<std::string> EmailAlarmService::GetEmailsWithScreenId(const std::string& screenId) {
  std::lock_guard lock(mu_);
  auto it = EmailAlarmConfig_.EmailAlarmConfigList.find(screenId);
  if (it == EmailAlarmConfig_.EmailAlarmConfigList.end() || !it->second.AlarmEmails) return {};
  return *it->second.AlarmEmails;
}

model::LanguageType EmailAlarmService::GetLangType() { return Language(); }

vyx::Error EmailAlarmService::SaveEmailConfig(const model::EmailAlarmConfig& config) {
  {
    std::lock_guard lock(mu_);
    EmailAlarmConfig_ = config;
  }
  if (vyx::Error e = WriteSettings()) {
    Log()->Error("SaveEmailConfig WriteJson failed : {}", e);
    return e;
  }
  return {};
}

// ---- stored reports ----

vyx::HandleResult EmailAlarmService::HandleEmailAlarmMsg(const std::any& data) {
  const auto* event = std::any_cast<model::HandleEmailAlarm>(&data);
  std::string dropped;
  {
    std::lock_guard lock(mu_);
    if (reportTicker_.empty()) return vyx::HandleResult();
    if (event != nullptr) {
      screen::MailMonitorInfo stored;
      static_cast<tandrel::report::MailMonitorInfo&>(stored) = event->MonitorEmailAlarmInfo;
      stored.DeviceKey = event->DeviceKey;
      MailMonitorInfos_.push_back(std::move(stored));
      if (!reportTicker_.contains(event->MonitorEmailAlarmInfo.ScreenID)) dropped = DropOldestOrphan();
    }
  }
  if (event == nullptr) {
    Log()->Error("assert message to HandleEmailAlarmMsg failed");
    return WarpFastMessage(InternalErr, {}, vyx::Error::New("assert message to HandleEmailAlarmMsg failed"));
  }
  if (!dropped.empty()) Log()->Warn("{}", dropped);
  return vyx::HandleResult();
}

// Called with mu_ held. Reports of screens without a timer are never taken:
// only the newest are kept. Gives the log line of a dropped report.
std::string EmailAlarmService::DropOldestOrphan() {
  size_t orphans = 0;
  for (const auto& r : MailMonitorInfos_) orphans += !reportTicker_.contains(r.ScreenID);
  if (orphans <= maxPendingReports_) return {};
  for (auto it = MailMonitorInfos_.begin(); it != MailMonitorInfos_.end(); ++it) {
    if (reportTicker_.contains(it->ScreenID)) continue;
    std::string line = fmt::format(
        "dropped the oldest stored alarm report (screen {}, device {}): at most {} reports of screens without an "
        "alarm mail timer are kept",
        it->ScreenID, it->DeviceKey, maxPendingReports_);
    MailMonitorInfos_.erase(it);
    return line;
  }
  return {};
}

size_t EmailAlarmService::PendingReports() {
  std::lock_guard lock(mu_);
  return MailMonitorInfos_.size();
}

// ---- timers ----

void EmailAlarmService::AddTicker(const std::string& screenId, std::chrono::milliseconds period) {
  std::lock_guard lock(mu_);
  period = std::min(period, options_.timings.maxPeriod);
  Ticker& t = reportTicker_[screenId];
  if (t.timer != 0) timers_->Cancel(t.timer);
  t.timer = 0;
  t.period = period;
  startTicker(screenId);
}

// Called with mu_ held.
void EmailAlarmService::startTicker(const std::string& screenId) {
  Ticker& t = reportTicker_[screenId];
  std::weak_ptr<EmailAlarmService> self = weak_from_this();
  t.timer = timers_->AddPeriodic(t.period, [self, screenId] {
    if (auto s = self.lock()) s->OnTimer(screenId);
  });
}

void EmailAlarmService::handleEmailAlarmInfoChange() {
  std::lock_guard lock(mu_);
  for (auto& [screenId, t] : reportTicker_) {
    if (t.timer == 0) startTicker(screenId);
  }
}

void EmailAlarmService::RemoveTicker(const std::string& screenId) {
  std::lock_guard lock(mu_);
  auto it = reportTicker_.find(screenId);
  if (it == reportTicker_.end()) return;
  if (it->second.timer != 0) timers_->Cancel(it->second.timer);
  reportTicker_.erase(it);
}

bool EmailAlarmService::HasTicker(const std::string& screenId) {
  std::lock_guard lock(mu_);
  return reportTicker_.contains(screenId);
}

std::optional<std::chrono::milliseconds> EmailAlarmService::TickerPeriod(const std::string& screenId) {
  std::lock_guard lock(mu_);
  auto it = reportTicker_.find(screenId);
  if (it == reportTicker_.end()) return std::nullopt;
  return it->second.period;
}

bool EmailAlarmService::Idle() {
  std::lock_guard lock(mu_);
  for (const auto& [id, t] : reportTicker_) {
    if (t.running || t.pending) return false;
  }
  return true;
}

size_t EmailAlarmService::TickerCount() {
  std::lock_guard lock(mu_);
  return reportTicker_.size();
}

// On the timer thread: a tick with nothing to take ends here; otherwise the
// tick runs as a task of its own, never two at once for one screen, and at
// most one more waits.
void EmailAlarmService::OnTimer(const std::string& screenId) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    auto it = reportTicker_.find(screenId);
    if (it == reportTicker_.end()) return;
    Ticker& t = it->second;
    if (t.running) {
      t.pending = true;
      return;
    }
    bool any = false;
    for (const auto& r : MailMonitorInfos_) {
      if (r.ScreenID == screenId) {
        any = true;
        break;
      }
    }
    if (any) {
      t.running = true;
      start = true;
    }
  }
  if (!start) {
    if (options_.onTick) options_.onTick(screenId);
    return;
  }
  std::shared_ptr<EmailAlarmService> self = shared_from_this();
  StartGuarded([self, screenId] { self->RunTick(screenId); });
}

void EmailAlarmService::RunTick(const std::string& screenId) {
  // The ticker stays usable even when a tick fails.
  struct Ending {
    EmailAlarmService* s;
    const std::string& id;
    bool ended = false;
    ~Ending() {
      if (ended) return;
      std::lock_guard lock(s->mu_);
      if (auto it = s->reportTicker_.find(id); it != s->reportTicker_.end()) {
        it->second.running = false;
        it->second.pending = false;
      }
    }
  } ending{this, screenId};
  while (!ending.ended) {
    if (options_.onTick) options_.onTick(screenId);
    sendEmailAlarmMsg(screenId);
    // Whether another round follows and, if not, the end of this one, in
    // one step: a tick that came in between would be lost.
    std::lock_guard lock(mu_);
    auto it = reportTicker_.find(screenId);
    if (it == reportTicker_.end() || !it->second.pending) {
      if (it != reportTicker_.end()) it->second.running = false;
      ending.ended = true;
    } else {
      it->second.pending = false;
    }
  }
  if (options_.onTickEnd) options_.onTickEnd(screenId);
}

void EmailAlarmService::StartGuarded(std::function<void()> fn) {
  if (exception_) {
    exception_->StartGuardedTaskFor(vyx::Purpose::Mail, "[]", [fn = std::move(fn)](std::stop_token) { fn(); });
    return;
  }
  vyx::WorkerPool::For(vyx::Purpose::Mail).Submit([this, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      Log()->Error("task failed: {}", vyx::PanicValue(std::current_exception()));
    }
  });
}

void EmailAlarmService::RunGuardedAndWait(std::function<void()> fn) {
  if (exception_) {
    vyx::GuardedTask task =
        exception_->StartGuardedTaskFor(vyx::Purpose::Mail, "[]", [fn = std::move(fn)](std::stop_token) { fn(); });
    task.Join();
    return;
  }
  try {
    fn();
  } catch (...) {
    Log()->Error("task failed: {}", vyx::PanicValue(std::current_exception()));
  }
}

// ---- daily limits ----

void EmailAlarmService::handleAlarmLimitReset() {
  std::weak_ptr<EmailAlarmService> self = weak_from_this();
  timers_->AddOneShot(options_.timings.dailyReset, [self] {
    if (auto s = self.lock()) {
      s->resetAlarmCounts();
      s->handleAlarmLimitReset();
    }
  });
}

void EmailAlarmService::resetAlarmCounts() {
  std::lock_guard lock(mu_);
  for (auto& [screenId, counts] : AlarmTimes_) counts.clear();
}

bool EmailAlarmService::isExceedAlarmLimit(const std::string& screenId, const std::string& key) {
  {
    std::lock_guard lock(mu_);
    auto config = EmailAlarmConfig_.EmailAlarmConfigList.find(screenId);
    if (config != EmailAlarmConfig_.EmailAlarmConfigList.end()) {
      int64_t limit = config->second.AlarmCountLimit;
      auto table = AlarmTimes_.find(screenId);
      if (table == AlarmTimes_.end()) {
        AlarmTimes_[screenId];
        return false;
      }
      auto count = table->second.find(key);
      if (count == table->second.end()) {
        table->second[key] = 0;
        return false;
      }
      if (limit == -1) return false;
      return count->second >= limit;
    }
  }
  Log()->Debug("get EmailAlarmConfig by screenId is nil, screenId: {}", screenId);
  return true;
}

void EmailAlarmService::RaiseAlarmCount(const std::string& screenId, const std::string& key) {
  std::lock_guard lock(mu_);
  AlarmTimes_[screenId][key] += 1;
}

std::optional<std::map<std::string, int64_t>> EmailAlarmService::AlarmCounts(const std::string& screenId) {
  std::lock_guard lock(mu_);
  auto it = AlarmTimes_.find(screenId);
  if (it == AlarmTimes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pylora::monitor
