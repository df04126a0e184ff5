// The e-mail alarm service behind the component: per-screen alarm mail
// settings and their file, the commands, the stored alarm reports, one timer
// per screen, the daily mail limits, the alarm mail rows and the mails. It
// holds no framework object; the component hands it a logger, the data
// center and the exception manager.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/model/alarm_mail.h"
#include "common/model/email_alarm_event.h"
#include "common/model/email_config.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/monitor/alarm_text.h"
#include "plugin/servicehandler/monitor/timer_service.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxapi/message.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora {
class IProject;
}  // namespace pylora

namespace pylora::monitor {

inline constexpr const char* kEmailAlarmComponentId = "go.pylora.servicehandler.monitor.emailAlarm";
inline constexpr const char* kEmailAlarmPluginId = "go.pylora.servicehandler.monitor";
inline constexpr const char* kEmailAlarmFileName = "emailAlarm.json";
inline constexpr const char* kMailAccountFileName = "mailAccount.json";

inline constexpr uint32_t CmdCodeUpdateAlarmConfig = 77;
inline constexpr uint32_t CmdCodeGetAlarmConfig = 78;
inline constexpr uint32_t CmdCodeEmailVerify = 79;
inline constexpr uint32_t CmdCodeUpdateEmailConfig = 80;
inline constexpr uint32_t CmdCodeUpdateLanguageConfig = 81;

inline constexpr int64_t MaxEmailIntervalTime = 1440;  // minutes
inline constexpr int64_t kDefaultAlarmCountLimit = 3;  // replaces 0 at start-up
inline constexpr int64_t kDefaultIntervalTime = 10;    // replaces 0

inline const Multilingual AlarmEmailSubject{"Alarm Notification", "告警通知"};
inline const Multilingual VerifyEmailSubject{"Verify Email", "验证邮件"};

// The durations of the service; tests shorten them.
struct EmailAlarmTimings {
  std::chrono::milliseconds fastPeriod = std::chrono::seconds(3);  // interval -1
  std::chrono::milliseconds minute = std::chrono::minutes(1);      // one unit of intervalTime
  std::chrono::milliseconds maxPeriod = std::chrono::hours(24);    // longest timer period
  std::chrono::milliseconds dailyReset = std::chrono::hours(24);   // daily mail counters
};

struct EmailAlarmOptions {
  // Empty: the user configuration folder of the program paths.
  std::string userConfigFolder;
  // Relative paths are taken from the working folder, as the program runs
  // in its own folder.
  std::string templateFolder = "config/common";
  // Empty: kMailAccountFileName in the user configuration folder.
  std::string mailAccountFile;
  uint16_t smtpPort = 587;
  std::string smtpCaFile;          // empty: the system's trusted certificates
  std::shared_ptr<Clock> clock;    // empty: the steady clock
  EmailAlarmTimings timings;
  size_t maxPendingReports = 1000;  // stored reports of screens without a timer
  // Called at the start of every tick with the screen id (tests observe ticks).
  std::function<void(const std::string&)> onTick;
  // Called when a tick has given its screen up, a new tick may start (tests
  // fire timers there).
  std::function<void(const std::string&)> onTickEnd;
};

// One stored report as the row builders take it.
struct AlarmData {
  std::string ScreenID;
  uint32_t DeviceModuleID = 0;
  std::string DeviceName;
  std::string DeviceIP;
  tandrel::List<tandrel::report::CabinetAlarmInfo> CabinetAlarmInfoList;
  tandrel::List<tandrel::report::ModuleAlarmInfo> ModuleAlarmInfoList;
  tandrel::List<tandrel::report::SourceAlarmInfo> SourceAlarmInfoList;
  tandrel::List<tandrel::report::DeviceAlarmInfo> DeviceAlarmInfoList;
  tandrel::List<tandrel::report::NetPortAlarmInfo> NetPortAlarmInfoList;
  tandrel::List<tandrel::report::SubCardAlarmInfo> SubCardAlarmInfoList;
  tandrel::List<tandrel::report::MfCardAlarmInfo> MfCardAlarmInfoList;
  tandrel::List<tandrel::report::PeripheralAlarmInfo> PeripheralAlarmInfoList;
  tandrel::List<tandrel::report::TransmitterAlarmInfo> TransmitterAlarmInfoList;
  tandrel::List<tandrel::report::InputFiberAlarmInfo> InputFiberAlarmInfoList;
};

// The date form of mails: "2024-03-05 14:07:09", local time.
std::string DateText(std::chrono::system_clock::time_point t);

class EmailAlarmService : public std::enable_shared_from_this<EmailAlarmService> {
 public:
  explicit EmailAlarmService(EmailAlarmOptions options = {});
  ~EmailAlarmService();
  EmailAlarmService(const EmailAlarmService&) = delete;
  EmailAlarmService& operator=(const EmailAlarmService&) = delete;

  // ---- wiring ----
  void SetLogger(vyx::LoggerPtr logger);
  vyx::LoggerPtr Log() const;
  void SetDataCenter(std::shared_ptr<DataCenter> dataCenter);
  void SetExceptionManager(std::shared_ptr<vyx::IExceptionManager> exception);
  // The project index that names the devices of the report's alarm tables;
  // held weakly (the index holds this service's component in turn).
  void SetProject(std::shared_ptr<IProject> project);
  // "maxPendingReports" of the object's parameter; empty keeps the default.
  vyx::Error ApplyInitParm(const std::string& initParm);

  // ---- start-up ----
  vyx::Error initEmailConfig();
  // Starts the ticker of every timer that the start-up made.
  void handleEmailAlarmInfoChange();
  // Arms the daily counter reset.
  void handleAlarmLimitReset();

  // ---- commands: data is the request as bytes (std::string or std::vector<uint8_t>) ----
  vyx::HandleResult updateAlarmConfig(const std::any& data);
  vyx::HandleResult getAlarmConfig(const std::any& data);
  vyx::HandleResult emailVerify(const std::any& data);
  vyx::HandleResult updateEmailConfig(const std::any& data);
  vyx::HandleResult updateLanguageConfig(const std::any& data);
  // ---- event 20011 ----
  vyx::HandleResult HandleEmailAlarmMsg(const std::any& data);

  // ---- IEmailAlarm ----
  model::EmailAlarmConfig GetEmailConfig();
  std::vector<std::string> GetEmailsWithScreenId(const std::string& screenId);
  model::LanguageType GetLangType();
  vyx::Error SaveEmailConfig(const model::EmailAlarmConfig& config);

  // ---- timers ----
  void AddTicker(const std::string& screenId, std::chrono::milliseconds period);
  void RemoveTicker(const std::string& screenId);
  bool HasTicker(const std::string& screenId);
  // The screen's timer period; none without a timer.
  std::optional<std::chrono::milliseconds> TickerPeriod(const std::string& screenId);
  size_t TickerCount();
  // No tick is running or waiting.
  bool Idle();

  // ---- daily limits ----
  bool isExceedAlarmLimit(const std::string& screenId, const std::string& key);
  void RaiseAlarmCount(const std::string& screenId, const std::string& key);
  void resetAlarmCounts();
  // The screen's counts; none when it has no table.
  std::optional<std::map<std::string, int64_t>> AlarmCounts(const std::string& screenId);

  // ---- alarm mail rows ----
  std::vector<screen::Alarm> constructEmailAlarmList(const AlarmData& data);
  screen::Alarm constructCabinetAlarm(uint32_t model, const std::string& name,
                                      const tandrel::report::CabinetAlarmInfo& r);
  screen::Alarm constructModuleAlarm(uint32_t model, const std::string& name, const tandrel::report::ModuleAlarmInfo& r);
  screen::Alarm constructSourceAlarm(uint32_t model, const std::string& name, const tandrel::report::SourceAlarmInfo& r);
  screen::Alarm constructDeviceAlarm(const std::string& name, const std::string& ip,
                                     const tandrel::report::DeviceAlarmInfo& r);
  screen::Alarm constructNetPortAlarm(uint32_t model, const std::string& name, const std::string& ip,
                                      const tandrel::report::NetPortAlarmInfo& r);
  screen::Alarm constructSubCardAlarm(uint32_t model, const std::string& name, const std::string& ip,
                                      const tandrel::report::SubCardAlarmInfo& r);
  screen::Alarm constructMfCardAlarm(uint32_t model, const std::string& name, const tandrel::report::MfCardAlarmInfo& r);
  screen::Alarm constructPeripheralAlarm(uint32_t model, const std::string& name,
                                         const tandrel::report::PeripheralAlarmInfo& r);
  screen::Alarm constructTransmitterAlarm(uint32_t model, const std::string& name,
                                          const tandrel::report::TransmitterAlarmInfo& r);
  screen::Alarm constructInputFiberAlarm(uint32_t model, const std::string& name,
                                         const tandrel::report::InputFiberAlarmInfo& r);
  std::pair<std::string, std::string> getOutPutPhyTempCurrentValue(std::string_view extend, float min, float max);
  std::pair<std::string, std::string> getTempCurrentValue(std::string_view extend, std::string_view device,
                                                          float value, float min, float max);
  static bool isCardPHYTemp(ErrorCode code);

  // ---- the diagnosis report's alarm tables ----
  // Per key, in order, the fault row then the alarm row; a key without a
  // result of its own gets the rows of an empty result.
  std::vector<screen::MonitorInfoTableItem> GetPDFAlarms(
      const std::vector<std::string>& deviceKeys,
      const std::vector<tandrel::report::AlarmInfoResult>& alarmInfoResult);
  // The row of one device for one status, error codes in ascending order.
  screen::MonitorInfoTableItem ConstructPDFByAlarmStatus(AlarmStatus status, const std::string& deviceKey,
                                                         int64_t temperatureType, LanguageType lang,
                                                         const tandrel::report::AlarmInfoResult& info);
  // Records of the status per error-code key over the ten lists; sub-cards
  // are keyed by card type x 10000 + code.
  static std::map<ErrorCode, int64_t> getAlarmErrorCount(AlarmStatus status,
                                                         const tandrel::report::AlarmInfoResult& info);

  // ---- the mail cycle ----
  void sendEmailAlarmMsg(const std::string& screenId);
  std::vector<screen::AlarmInfo> constructEmailAlarmInfo(const std::vector<screen::MailMonitorInfo>& reports);
  std::string getAlarmEmailStatus(const screen::MailMonitorInfo& report);
  std::pair<std::string, std::string> getScreenInfo(const std::string& screenId,
                                                    const std::vector<screen::AlarmInfo>& entries);
  static void sortAlarms(std::vector<screen::Alarm>& rows);
  vyx::Error sendAlarmEmail(const std::string& screenId, const std::string& screenName, const screen::AlarmInfo& entry);
  // Through the sender account of the settings folder; the files are
  // attached in order under their base names, one that cannot be opened is
  // left out.
  vyx::Error SendEmail(const std::string& subject, const std::vector<std::string>& recipients, const std::string& body,
                       const std::vector<std::string>& attachments = {});
  vyx::Error sendVerifyEmail(const std::string& screenName, const std::string& address);
  // Stored reports, all screens.
  size_t PendingReports();

  const EmailAlarmOptions& Options() const { return options_; }
  std::string UserConfigFolder() const;
  std::string EmailAlarmFilePath();

 private:
  struct Ticker {
    TimerService::Id timer = 0;
    std::chrono::milliseconds period{};
    bool running = false;  // a tick is in progress
    bool pending = false;  // one more tick came meanwhile
  };

  std::chrono::milliseconds PeriodOf(int64_t intervalTime) const;
  void startTicker(const std::string& screenId);
  void OnTimer(const std::string& screenId);
  void RunTick(const std::string& screenId);
  // Runs fn as a guarded task and returns once it has ended.
  void RunGuardedAndWait(std::function<void()> fn);
  void StartGuarded(std::function<void()> fn);

  std::shared_ptr<IProject> Project() const;
  model::LanguageType Language();
  int64_t TemperatureType();
  vyx::Error WriteSettings();
  model::EmailAlarmConfig Snapshot();
  std::string DropOldestOrphan();

  const EmailAlarmOptions options_;
  mutable std::mutex logMu_;
  vyx::LoggerPtr log_;
  std::shared_ptr<DataCenter> dataCenter_;
  std::shared_ptr<vyx::IExceptionManager> exception_;
  mutable std::mutex projectMu_;
  std::weak_ptr<IProject> project_;  // weak: the project holds this component
  std::mutex fileMu_;  // one settings file write at a time, taken before mu_


  // mu_ guards everything below; taken per access, never held while a row
  // is built, a template rendered, a mail sent or a task awaited.
  std::mutex mu_;
  model::EmailAlarmConfig EmailAlarmConfig_;
  std::string EmailAlarmFilePath_;
  std::map<std::string, std::map<std::string, int64_t>> AlarmTimes_;
  std::map<std::string, Ticker> reportTicker_;
  std::vector<screen::MailMonitorInfo> MailMonitorInfos_;
  size_t maxPendingReports_;

  // Last, so that its thread ends before the state it calls into goes.
  std::unique_ptr<TimerService> timers_;
};

}  // namespace pylora::monitor
