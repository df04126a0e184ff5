// The diagnostics service behind the component: diagnosis runs of whole
// screens (command 98 starts one, a device's result for a screen without a
// run opens one), the state query of command 99, the screens' progress
// bars and the pushes. Framework-free: the component hands it the objects
// it was given and a way to start guarded tasks.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/email_config.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/monitor/email_alarm_api.h"
#include "plugin/servicehandler/monitor/timer_service.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/screen/diagnostics/fan_out.h"
#include "plugin/servicehandler/screen/diagnostics/origin_compare.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point.h"
#include "plugin/servicehandler/screen/diagnostics/progress.h"
#include "plugin/servicehandler/screen/diagnostics/push.h"
#include "plugin/servicehandler/screen/diagnostics/report_pdf.h"
#include "plugin/servicehandler/screen/diagnostics/run.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxapi/message.h"
#include "vyxcbb/vyxcore/bounded_queue.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::diagnostics {

// The durations the service waits; tests shorten them.
struct DiagnosticsTimings {
  // A run's wait for its devices' results, from the moment it is taken
  // from the queue.
  std::chrono::milliseconds maxWaitTime{std::chrono::seconds(180)};
  // Each device request of a fan-out.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(180)};
  // The progress bars' push period.
  std::chrono::milliseconds progressTick{std::chrono::seconds(1)};
  // Each device's multipart upload.
  std::chrono::milliseconds formRequestTimeout{std::chrono::seconds(180)};
};

// What reading an origin-point archive may inflate, by default.
inline constexpr uint64_t kDefaultArchiveLimit = uint64_t{1} << 30;
inline constexpr uint64_t kDefaultArchiveEntryLimit = uint64_t{256} << 20;

// Runs waiting for the consumer; a producer waits while it is full.
inline constexpr size_t kRunQueueCapacity = 255;
// Device requests of one fan-out in flight at once.
inline constexpr size_t kFanOutLimit = 32;

inline constexpr const char* kDiagnosticsStartPath = "/api/v1/screen/diagnostics";
inline constexpr const char* kDiagnosticsStatePath = "/api/v1/screen/diagnostics/state?screenId=";

// Text as it may stand as a query value: letters, digits and "-_.~" as they
// are, a blank as "+", every other byte as "%XX".
std::string QueryEscape(std::string_view text);

class DiagnosticsService : public std::enable_shared_from_this<DiagnosticsService> {
 public:
  using RunPtr = std::shared_ptr<DiagnosticsInfo>;
  // Starts a guarded task on the pool of `purpose`; `name` says what it is
  // for the panic log.
  using StartTask = std::function<void(const char* name, vyx::Purpose purpose, std::function<void()> task)>;

  struct Deps {
    std::shared_ptr<IProject> project;
    std::shared_ptr<IEmailAlarm> emailAlarm;
    std::shared_ptr<WebSocket> webSocket;
    StartTask startTask;
    // The report's origin-data comparison; absent, that section is left out.
    std::shared_ptr<IOriginPointCompare> originCompare;
  };

  explicit DiagnosticsService(DiagnosticsTimings timings = {});
  ~DiagnosticsService();
  DiagnosticsService(const DiagnosticsService&) = delete;
  DiagnosticsService& operator=(const DiagnosticsService&) = delete;

  // Before Start; the objects are not replaced later.
  void SetDeps(Deps deps);
  void SetLogger(vyx::LoggerPtr logger);
  vyx::LoggerPtr Log() const;

  // Starts the queue's consumer, once.
  void Start();
  // Closes the queue: the consumer ends and waiting producers give up.
  void Stop();

  // Command 98: starts a run of the screen the body names.
  vyx::HandleResult CreateMonitorDiagnostics(const std::any& data);
  // Command 99: the merged diagnosis state of the screen's devices.
  vyx::HandleResult GetMonitorDiagnosticsState(const std::any& data);
  // Event 20013: a device's diagnosis result.
  vyx::HandleResult HandleDiagnosticsChangeMsg(const std::any& data);
  // Event 20014: a device's diagnosis state, only logged.
  vyx::HandleResult HandleDiagnosticsStateChangeMsg(const std::any& data);
  // Event 20015: a device's progress, kept by the screen's progress bar.
  vyx::HandleResult HandleDiagnosticsProgressMsg(const std::any& data);

  // Command 100: whether every device of the screen holds an origin point.
  vyx::HandleResult GetOPDState(const std::any& data);
  // Command 101: every device takes a new origin point.
  vyx::HandleResult UpdateOriginPointData(const std::any& data);
  // Command 102: the devices' origin points into one archive file.
  vyx::HandleResult ExportOriginPointData(const std::any& data);
  // Command 103: an archive's origin points back to the devices, then
  // compared with what the devices hold.
  vyx::HandleResult RestoreOriginPointData(const std::any& data);
  // Command 104: the devices' settings compared with their origin points
  // (or an archive's), as a CSV file and the results.
  vyx::HandleResult CompareOriginPointData(const std::any& data);

  // The longest a report's converter may run.
  void SetConverterTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds ConverterTimeout() const;

  // The bounds of an archive read back (file and inflated entries).
  void SetArchiveLimits(UnzipLimits limits);
  UnzipLimits ArchiveLimits() const;

  // ---- shared with the origin-point commands

  // The origin points of an archive file by device key, or the reply code
  // that ends the command; an empty path gives no files.
  ArchiveFiles readOriginPointArchive(const std::string& screenId, const std::string& filePath,
                                      const std::vector<std::string>& keys);
  // One multipart request per device, with the upload time-out.
  FanOutResult doFormRequest(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                             const std::map<std::string, std::string>& fields,
                             const std::map<std::string, std::string>& files);

  // What the comparison step gives: the results with the missing
  // controllers and the CSV path, or the failed devices, or (`code` not 0)
  // a reply that is no comparison result (4) or a CSV not written (17).
  struct CompareStep {
    std::vector<OpdCompareResult> results;
    std::string csvPath;
    std::map<std::string, vyx::Error> errors;
    ErrCodeType code = Success;
    vyx::Error failure;
  };
  // `putCompareOriginPoint`: every device compares (with its archive entry
  // when `files` holds one); a failure closes the screen's progress bar
  // with 2.
  CompareStep putCompareOriginPoint(const std::string& screenId, const std::vector<std::string>& keys,
                                    const std::map<std::string, std::string>& fields,
                                    const std::map<std::string, std::string>& files);
  // The folder of the comparison CSV files.
  std::string OPDFolder() const;
  // The comparison of the devices' diagnosis results, for the report.
  std::shared_ptr<IOriginPointCompare> OriginCompare();

  // One request per device, a bounded number in flight, each with the
  // request time-out.
  FanOutResult doRequest(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                         const std::string& body);
  void initProgress(const std::string& screenId, int64_t clientNum);
  void closeProgress(const std::string& screenId, int64_t status);
  // The "diagnosticOriginPointResultInfo" push of a comparison's results.
  template <class Result>
  vyx::Error reportOriginPointResult(const std::string& screenId, const std::vector<Result>& results) {
    return reportMessage(deps_.webSocket.get(), kDiagnosticOriginPointResultInfo,
                         MakeOriginPointResult(screenId, results));
  }

  // ---- for tests
  // Called with every run once its result handling has ended.
  void SetHandledObserver(std::function<void(const RunView&)> observer);
  const ProgressTable& Progress() const { return *progress_; }
  size_t QueuedRuns() const { return queue_.Size(); }
  // The run registered for the screen, if any.
  RunPtr RegisteredRun(const std::string& screenId) const;

 private:
  // One lock per screen while someone holds or waits for it.
  class ScreenLocks {
   public:
    class Guard {
     public:
      Guard(ScreenLocks* owner, std::string screen, std::shared_ptr<std::mutex> mu);
      ~Guard();
      Guard(const Guard&) = delete;
      Guard& operator=(const Guard&) = delete;

     private:
      ScreenLocks* owner_;
      std::string screen_;
      std::shared_ptr<std::mutex> mu_;
    };
    Guard Lock(const std::string& screen);

   private:
    std::mutex mu_;
    std::map<std::string, std::pair<std::shared_ptr<std::mutex>, int>> locks_;
  };

  void Consume();
  // The run's wait: a time-out armed now and the hook that ends it early;
  // whichever comes first starts the result handling.
  DiagnosticsInfo::Hook PrepareWait(const RunPtr& run);
  void StartHandling(const RunPtr& run, bool timedOut);
  void Spawn(const char* name, std::function<void()> task, vyx::Purpose purpose = vyx::Purpose::Diagnostics);

  // The start-request task of command 98.
  void StartDevices(const RunPtr& run, const std::string& body);
  // `generateDiagnosticsStrategy`: a run opened by a device's result.
  void OpenDeviceRun(const std::string& deviceKey, const DeviceResult& result);
  // Puts the run into the queue, joinable by results while it waits there.
  bool Enqueue(const RunPtr& run);

  // The time-out step.
  void stopDiagnostic(const RunPtr& run);
  // The end of a run, in this order: report, progress closed, result mail,
  // push, the run's entry removed.
  void handleDiagnosticResult(const RunPtr& run);
  // The PDF report of the run: PDFPath set on success.
  vyx::Error genPdf(const RunPtr& run, model::LanguageType lang);
  // The result mail; blocks until the SMTP session has ended.
  void sendResultMail(const RunPtr& run, model::LanguageType lang);
  // The "diagnosticInfo" push.
  void reportDiagnosticInfo(const RunPtr& run);
  void Unregister(const RunPtr& run);

  const DiagnosticsTimings timings_;
  Deps deps_;
  std::atomic<uint64_t> archiveLimit_{kDefaultArchiveLimit};
  std::atomic<uint64_t> archiveEntryLimit_{kDefaultArchiveEntryLimit};
  std::atomic<int64_t> converterTimeoutMs_{kDefaultConverterTimeout.count()};
  mutable std::mutex loggerMu_;
  vyx::LoggerPtr logger_;

  vyx::BoundedQueue<RunPtr> queue_{kRunQueueCapacity};
  bool started_ = false;

  // diagnosticsMap: the registered run of each screen; pending: the latest
  // queued run of each screen not registered yet.
  mutable std::mutex tableMu_;
  std::map<std::string, RunPtr> diagnosticsMap_;
  std::map<std::string, RunPtr> pending_;

  ScreenLocks handlingLocks_;
  std::mutex observerMu_;
  std::function<void(const RunView&)> handledObserver_;
  std::shared_ptr<monitor::TimerService> timers_;
  std::unique_ptr<ProgressTable> progress_;
};

}  // namespace pylora::diagnostics
