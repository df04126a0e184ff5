#include "plugin/servicehandler/screen/diagnostics/diagnostics_service.h"

#include <atomic>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "common/json/json.h"
#include "common/model/diagnostics_event.h"
#include "common/model/orvik_error.h"
#include "common/request/request.h"
#include "plugin/servicehandler/screen/diagnostics/push.h"
#include "plugin/servicehandler/screen/diagnostics/result_mail.h"
#include "plugin/servicehandler/screen/diagnostics/state_merge.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::diagnostics {

namespace {

constexpr const char* kNoDevice = "at least one device is online below the screen, screenID:{}";

std::string_view BodyText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// ---- screen locks -----------------------------------------------------------

DiagnosticsService::ScreenLocks::Guard::Guard(ScreenLocks* owner, std::string screen, std::shared_ptr<std::mutex> mu)
    : owner_(owner), screen_(std::move(screen)), mu_(std::move(mu)) {
  mu_->lock();
}

DiagnosticsService::ScreenLocks::Guard::~Guard() {
  mu_->unlock();
  std::lock_guard lock(owner_->mu_);
  auto it = owner_->locks_.find(screen_);
  if (it != owner_->locks_.end() && --it->second.second == 0) owner_->locks_.erase(it);
}

DiagnosticsService::ScreenLocks::Guard DiagnosticsService::ScreenLocks::Lock(const std::string& screen) {
  std::shared_ptr<std::mutex> mu;
  {
    std::lock_guard lock(mu_);
    auto& entry = locks_[screen];
    if (!entry.first) entry.first = std::make_shared<std::mutex>();
    ++entry.second;
    mu = entry.first;
  }
  vyx::ScopedBlocking blocking;
  return Guard(this, screen, std::move(mu));
}

// ---- life -------------------------------------------------------------------

DiagnosticsService::DiagnosticsService(DiagnosticsTimings timings)
    : timings_(timings), timers_(std::make_shared<monitor::TimerService>()) {}

DiagnosticsService::~DiagnosticsService() { queue_.Close(); }

void DiagnosticsService::SetDeps(Deps deps) {
  deps_ = std::move(deps);
  std::shared_ptr<WebSocket> ws = deps_.webSocket;
  progress_ = std::make_unique<ProgressTable>(
      timers_, timings_.progressTick, [ws](const std::string& screenId, double progress, int64_t status) {
        (void)reportMessage(ws.get(), kDiagnosticProgress, DiagnosticsProgressPush{"", {screenId, progress, status}});
      });
}

void DiagnosticsService::SetLogger(vyx::LoggerPtr logger) {
  std::lock_guard lock(loggerMu_);
  logger_ = std::move(logger);
}

vyx::LoggerPtr DiagnosticsService::Log() const {
  std::lock_guard lock(loggerMu_);
  return logger_ ? logger_ : vyx::DefaultLogger();
}

void DiagnosticsService::Start() {
  if (started_) return;
  started_ = true;
  // It waits for runs as long as the service lives: not on the runs' own pool.
  Spawn("queue consumer", [self = shared_from_this()] { self->Consume(); }, vyx::Purpose::General);
}

void DiagnosticsService::Stop() { queue_.Close(); }

void DiagnosticsService::Spawn(const char* name, std::function<void()> task, vyx::Purpose purpose) {
  if (deps_.startTask) {
    deps_.startTask(name, purpose, std::move(task));
    return;
  }
  // Without an exception manager the task still runs guarded by its own catch.
  vyx::LoggerPtr log = Log();
  vyx::WorkerPool::For(purpose).Submit([task = std::move(task), log, name] {
    try {
      task();
    } catch (...) {
      log->Error("diagnostics task {} failed: {}", name, vyx::PanicValue(std::current_exception()));
    }
  });
}

DiagnosticsService::RunPtr DiagnosticsService::RegisteredRun(const std::string& screenId) const {
  std::lock_guard lock(tableMu_);
  auto it = diagnosticsMap_.find(screenId);
  return it == diagnosticsMap_.end() ? nullptr : it->second;
}

// ---- command 98 -------------------------------------------------------------

vyx::HandleResult DiagnosticsService::CreateMonitorDiagnostics(const std::any& data) {
  const auto* bytes = std::any_cast<std::vector<uint8_t>>(&data);
  if (bytes == nullptr) {
    return WarpFastMessage(InternalErr, std::vector<uint8_t>{},
                           vyx::Error::New(fmt::format("InvalidParam :{}", vyx::FormatAny(data))));
  }
  model::DiagnosticsInfoReq req;
  if (vyx::Error e = json::Decode(BodyText(*bytes), &req)) return WarpFastMessage(InvalidParam, *bytes, e);
  std::vector<std::string> keys = deps_.project ? deps_.project->GetDeviceListInScreen(req.ScreenId)
                                                : std::vector<std::string>{};
  if (keys.empty()) {
    return WarpFastMessage(InvalidParam, *bytes, vyx::Error::New(fmt::format(kNoDevice, req.ScreenId)));
  }

  RunPtr old;
  {
    std::lock_guard lock(tableMu_);
    auto it = diagnosticsMap_.find(req.ScreenId);
    if (it != diagnosticsMap_.end()) {
      old = std::move(it->second);
      diagnosticsMap_.erase(it);
    }
  }
  if (old) {
    // The old run is handled at once with what it has.
    Log()->Info("Diagnostics is diagnosing, info: {}", json::Encode(old->Request()));
    if (DiagnosticsInfo::Hook hook = old->TakeHook()) hook();
  }

  req.DiagnosticsType = model::DiagnosticsTypeManual;
  auto run = std::make_shared<DiagnosticsInfo>(req, keys, timings_.maxWaitTime);
  for (const std::string& key : keys) Log()->Info("Diagnostics initDeviceState:{};{}", key, int(StateInProcess));

  model::DiagnosticsInfoReq deviceBody;
  deviceBody.ScreenId = req.ScreenId;
  deviceBody.Type = req.Type;
  deviceBody.StartTime = req.StartTime;
  deviceBody.IsSendEmail = req.IsSendEmail;
  std::string body = json::Encode(deviceBody);
  // The bar opens before the starts go out: a start that fails at once must
  // find it to end it with the failure.
  initProgress(req.ScreenId, static_cast<int64_t>(keys.size()));
  Spawn("start diagnostics", [self = shared_from_this(), run, body = std::move(body)] { self->StartDevices(run, body); });
  if (!Enqueue(run)) return WarpFastMessage(InternalErr, *bytes, vyx::Error::New("diagnostics service stopped"));
  return WarpFastMessage(Success, json::RawMessage{"{}"});
}

void DiagnosticsService::StartDevices(const RunPtr& run, const std::string& body) {
  FanOutResult result = doRequest("POST", kDiagnosticsStartPath, run->Devices(), body);
  for (const auto& [key, err] : result.errors) {
    closeProgress(run->ScreenId(), diagnosticsFailed);
    DiagnosticsInfo::Hook wake;
    run->SetDeviceState(key, StateFail, &wake);
    if (wake) wake();
    Log()->Error("Diagnostics CreateMonitorDiagnostics doRequest devicekey: {} fail\xEF\xBC\x9A{}", key, err);
  }
}

FanOutResult DiagnosticsService::doRequest(const std::string& method, const std::string& path,
                                           const std::vector<std::string>& keys, const std::string& body) {
  FanOutOptions options;
  options.timeout = timings_.requestTimeout;
  options.limit = kFanOutLimit;
  return DoRequest(method, path, keys, body, options, Log());
}

// ---- the queue --------------------------------------------------------------

bool DiagnosticsService::Enqueue(const RunPtr& run) {
  {
    std::lock_guard lock(tableMu_);
    pending_[run->ScreenId()] = run;
  }
  if (queue_.Push(run)) return true;
  std::lock_guard lock(tableMu_);
  auto it = pending_.find(run->ScreenId());
  if (it != pending_.end() && it->second == run) pending_.erase(it);
  return false;
}

void DiagnosticsService::Consume() {
  while (std::optional<RunPtr> next = queue_.Pop()) {
    const RunPtr& run = *next;
    const std::string& screen = run->ScreenId();
    Log()->Info("Diagnostics waitCollected screen:{}", screen);
    DiagnosticsInfo::Hook hook = PrepareWait(run);
    bool stored = false;
    bool armed = false;
    {
      // Registered and armed at once: a command 98 that takes the run over
      // always finds its hook.
      std::lock_guard lock(tableMu_);
      auto it = pending_.find(screen);
      if (it != pending_.end() && it->second == run) pending_.erase(it);
      // Another registered run keeps its place; this one is still waited for.
      stored = diagnosticsMap_.emplace(screen, run).second;
      DiagnosticsInfo::Hook none;
      run->Refresh(&none);
      armed = run->ArmWait(hook);
    }
    if (stored) Log()->Info("Diagnostics waitDiagnosticsResult diagnosticsMap Store: {}", screen);
    // A run that is complete already is handled at once.
    if (!armed) hook();
  }
}

DiagnosticsInfo::Hook DiagnosticsService::PrepareWait(const RunPtr& run) {
  std::weak_ptr<DiagnosticsService> weak = weak_from_this();
  auto claimed = std::make_shared<std::atomic<bool>>(false);
  monitor::TimerService::Id timer = timers_->AddOneShot(run->MaxWaitTime(), [weak, run, claimed] {
    if (claimed->exchange(true)) return;
    (void)run->TakeHook();
    if (auto self = weak.lock()) self->StartHandling(run, true);
  });
  // The hook lives in the run: it holds the run weakly (the timer holds it
  // until the hook cancels it).
  std::weak_ptr<DiagnosticsInfo> weakRun = run;
  return [weak, weakRun, claimed, timer] {
    if (claimed->exchange(true)) return;
    auto self = weak.lock();
    auto run = weakRun.lock();
    if (!self || !run) return;
    self->timers_->Cancel(timer);
    self->StartHandling(run, false);
  };
}

void DiagnosticsService::StartHandling(const RunPtr& run, bool timedOut) {
  Spawn("handle diagnostic result", [self = shared_from_this(), run, timedOut] {
    if (timedOut) self->stopDiagnostic(run);
    self->handleDiagnosticResult(run);
  });
}

// ---- device results ---------------------------------------------------------

vyx::HandleResult DiagnosticsService::HandleDiagnosticsChangeMsg(const std::any& data) {
  const auto* info = std::any_cast<model::HandleDiagnosticsInfo>(&data);
  if (info == nullptr) {
    vyx::Error err = vyx::Error::New("assert message to HandleDiagnosticsChangeMsg failed");
    Log()->Error("{}", err);
    return WarpFastMessage(InternalErr, std::any(), err);
  }
  const std::string& screen = info->Data.ScreenId;
  Log()->Info("screen {} report DiagnosticsChange", screen);
  RunPtr run;
  {
    std::lock_guard lock(tableMu_);
    auto it = diagnosticsMap_.find(screen);
    if (it != diagnosticsMap_.end()) {
      run = it->second;
    } else if (auto p = pending_.find(screen); p != pending_.end()) {
      // A run still in the queue takes the result as a registered one would.
      run = p->second;
    }
  }
  if (!run) {
    OpenDeviceRun(info->DeviceKey, info->Data);
    return vyx::HandleResult();
  }
  DiagnosticsInfo::Hook wake;
  if (!run->StoreResult(info->DeviceKey, info->Data, &wake)) {
    return OrvikErr(InvalidParam, fmt::format("diagnostic timeout, screenID:{}, deviceKey:{}", screen, info->DeviceKey));
  }
  if (wake) wake();
  return vyx::HandleResult();
}

void DiagnosticsService::OpenDeviceRun(const std::string& deviceKey, const DeviceResult& result) {
  std::vector<std::string> keys = deps_.project ? deps_.project->GetDeviceListInScreen(result.ScreenId)
                                                : std::vector<std::string>{};
  if (keys.empty()) {
    Log()->Error(kNoDevice, result.ScreenId);
    return;
  }
  model::DiagnosticsInfoReq req;
  req.ScreenId = result.ScreenId;
  req.Type = result.DiagnosisItem;
  req.StartTime = result.Time;
  req.IsSendEmail = result.IsSendEmail;
  req.DiagnosticsType = result.DiagnosticsType;
  auto run = std::make_shared<DiagnosticsInfo>(req, std::move(keys), timings_.maxWaitTime);
  run->StoreFirstResult(deviceKey, result);
  RunPtr other;
  {
    std::lock_guard lock(tableMu_);
    auto it = diagnosticsMap_.find(req.ScreenId);
    if (it != diagnosticsMap_.end()) {
      other = it->second;
    } else if (auto p = pending_.find(req.ScreenId); p != pending_.end()) {
      other = p->second;
    } else {
      pending_[req.ScreenId] = run;
    }
  }
  if (other) {
    // Another report of the screen opened a run meanwhile: join it.
    DiagnosticsInfo::Hook wake;
    if (other->StoreResult(deviceKey, result, &wake) && wake) wake();
    return;
  }
  if (!queue_.Push(run)) {
    std::lock_guard lock(tableMu_);
    auto it = pending_.find(req.ScreenId);
    if (it != pending_.end() && it->second == run) pending_.erase(it);
  }
}

vyx::HandleResult DiagnosticsService::HandleDiagnosticsStateChangeMsg(const std::any& data) {
  const auto* state = std::any_cast<model::HandleDiagnosticsState>(&data);
  if (state == nullptr) {
    vyx::Error err = vyx::Error::New("assert message to HandleDiagnosticsStateChangeMsg failed");
    Log()->Error("{}", err);
    return WarpFastMessage(InternalErr, std::any(), err);
  }
  Log()->Info("Diagnostics HandleDiagnosticsStateChangeMsg info:{{DeviceKey:{} Data:{{IsRunning:{} DiagnosticsType:{}}}}}",
              state->DeviceKey, state->Data.IsRunning, state->Data.DiagnosticsType);
  return vyx::HandleResult();
}

vyx::HandleResult DiagnosticsService::HandleDiagnosticsProgressMsg(const std::any& data) {
  const auto* info = std::any_cast<model::HandleDiagnosticsProgressInfo>(&data);
  if (info == nullptr) {
    vyx::Error err = vyx::Error::New("assert message to HandleDiagnosticsProgressMsg failed");
    Log()->Error("{}", err);
    return WarpFastMessage(InternalErr, std::any(), err);
  }
  // The report's own status is not used; a screen without a bar drops it.
  if (progress_) (void)progress_->SetDeviceProgress(info->Data.ScreenId, info->DeviceKey, info->Data.Progress);
  return vyx::HandleResult();
}

// ---- the end of a run -------------------------------------------------------

void DiagnosticsService::stopDiagnostic(const RunPtr& run) {
  for (const std::string& key : run->TimeOut()) Log()->Error("Diagnostics waitDiagnosticsResult overTime:{}", key);
}

void DiagnosticsService::handleDiagnosticResult(const RunPtr& run) {
  // One screen's runs end one after another.
  ScreenLocks::Guard guard = handlingLocks_.Lock(run->ScreenId());
  run->BeginHandling(std::chrono::system_clock::now());
  model::LanguageType lang = deps_.emailAlarm ? deps_.emailAlarm->GetLangType() : model::English;
  if (vyx::Error e = genPdf(run, lang)) Log()->Error("Diagnostics handleDiagnosticResult GenPdf Fail:{}", e);
  closeProgress(run->ScreenId(), diagnosticsFinish);
  if (run->IsSendEmail()) sendResultMail(run, lang);
  reportDiagnosticInfo(run);
  Unregister(run);
  std::function<void(const RunView&)> observer;
  {
    std::lock_guard lock(observerMu_);
    observer = handledObserver_;
  }
  if (observer) observer(run->View());
}

void DiagnosticsService::SetHandledObserver(std::function<void(const RunView&)> observer) {
  std::lock_guard lock(observerMu_);
  handledObserver_ = std::move(observer);
}

vyx::Error DiagnosticsService::genPdf(const RunPtr& run, model::LanguageType lang) {
  ReportOptions options;
  options.diagnosticFolder = JoinPath({ProgramPath::Instance().ProgramNamePath(), kReportFolderName});
  options.converterTimeout = ConverterTimeout();
  ReportPdf report(std::move(options), ReportData::Deps{deps_.emailAlarm, deps_.originCompare}, Log());
  RunView view = run->View();
  vyx::Error err = report.genPdf(view, lang);
  run->SetTypes(view.Request.Type);
  run->SetReportPaths(view.PDFPath, view.OriginPointPath);
  return err;
}

void DiagnosticsService::SetConverterTimeout(std::chrono::milliseconds timeout) {
  converterTimeoutMs_ = timeout.count();
}

std::chrono::milliseconds DiagnosticsService::ConverterTimeout() const {
  return std::chrono::milliseconds(converterTimeoutMs_.load());
}

void DiagnosticsService::sendResultMail(const RunPtr& run, model::LanguageType lang) {
  ResultMail(deps_.emailAlarm, Log()).SendEmail(run->View(), lang);
}

void DiagnosticsService::reportDiagnosticInfo(const RunPtr& run) {
  DiagnosticInfo info = MakeDiagnosticInfo(run->View());
  if (vyx::Error e = reportMessage(deps_.webSocket.get(), kDiagnosticInfo, info)) {
    Log()->Error("Diagnostics reportDiagnosticInfo reportMessage fail:{},data:{}", e, json::Encode(info));
    return;
  }
  Log()->Info("Diagnostics reportDiagnosticInfo reportMessage success,data:{}", json::Encode(info));
}

void DiagnosticsService::Unregister(const RunPtr& run) {
  std::lock_guard lock(tableMu_);
  auto it = diagnosticsMap_.find(run->ScreenId());
  if (it != diagnosticsMap_.end() && it->second == run) diagnosticsMap_.erase(it);
}

// ---- command 99 -------------------------------------------------------------

vyx::HandleResult DiagnosticsService::GetMonitorDiagnosticsState(const std::any& data) {
  const auto* screen = std::any_cast<std::string>(&data);
  if (screen == nullptr) return WarpFastMessage(InternalErr, std::string());
  std::vector<std::string> keys = deps_.project ? deps_.project->GetDeviceListInScreen(*screen)
                                                : std::vector<std::string>{};
  if (keys.empty()) return WarpFastMessage(InvalidParam, *screen, vyx::Error::New(fmt::format(kNoDevice, *screen)));

  FanOutResult result = doRequest("GET", kDiagnosticsStatePath + QueryEscape(*screen), keys, "");
  if (result.replies.empty()) {
    vyx::Error err = vyx::Error::New(fmt::format("screen GetMonitorDiagnosticsState fail, screenID:{}", *screen));
    Log()->Error("{}", err);
    return WarpFastMessage(InvalidParam, *screen, err);
  }
  std::vector<vyx::Error> failures;
  model::GetDiagnosticsStateReplyInfo merged = MergeStateReplies(*screen, result.replies, &failures);
  for (const vyx::Error& e : failures) {
    Log()->Error("screen GetMonitorDiagnosticsState Unmarshal GetDiagnosticsStateReply fail:{}", e);
  }
  return WarpFastMessage(Success, merged);
}

// ---- progress ---------------------------------------------------------------

void DiagnosticsService::initProgress(const std::string& screenId, int64_t clientNum) {
  if (progress_) progress_->initProgress(screenId, clientNum);
}

void DiagnosticsService::closeProgress(const std::string& screenId, int64_t status) {
  if (progress_) progress_->closeProgress(screenId, status);
}

}  // namespace pylora::diagnostics
