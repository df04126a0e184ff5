#include "plugin/servicehandler/screen/diagnostics/run.h"

#include <algorithm>

namespace pylora::diagnostics {

DiagnosticsInfo::DiagnosticsInfo(model::DiagnosticsInfoReq request, std::vector<std::string> devices,
                                 std::chrono::milliseconds maxWaitTime)
    : screenId_(request.ScreenId),
      devices_(std::move(devices)),
      maxWaitTime_(maxWaitTime),
      request_(std::move(request)) {
  for (const std::string& key : devices_) states_[key] = StateInProcess;
}

RunView DiagnosticsInfo::View() const {
  std::lock_guard lock(mu_);
  RunView v;
  v.Request = request_;
  v.Devices = devices_;
  v.PDFPath = pdfPath_;
  v.OriginPointPath = originPointPath_;
  v.InterruptMsg = interruptMsg_;
  v.States = states_;
  v.TaskState = taskState_;
  v.EndTime = endTime_;
  return v;
}

model::DiagnosticsInfoReq DiagnosticsInfo::Request() const {
  std::lock_guard lock(mu_);
  return request_;
}

State DiagnosticsInfo::TaskState() const {
  std::lock_guard lock(mu_);
  return taskState_;
}

bool DiagnosticsInfo::IsSendEmail() const {
  std::lock_guard lock(mu_);
  return request_.IsSendEmail;
}

bool DiagnosticsInfo::StoreResult(const std::string& deviceKey, const DeviceResult& result, Hook* wake) {
  std::lock_guard lock(mu_);
  if (taskState_ != StateInProcess) return false;
  request_.IsRunning = result.IsRunning;
  interruptMsg_[deviceKey] = result;
  states_[deviceKey] = StateSuccess;
  RefreshLocked(wake);
  return true;
}

void DiagnosticsInfo::StoreFirstResult(const std::string& deviceKey, const DeviceResult& result) {
  std::lock_guard lock(mu_);
  interruptMsg_[deviceKey] = result;
  states_[deviceKey] = StateSuccess;
  request_.IsRunning = result.IsRunning;
}

void DiagnosticsInfo::SetDeviceState(const std::string& deviceKey, State state, Hook* wake) {
  std::lock_guard lock(mu_);
  states_[deviceKey] = state;
  RefreshLocked(wake);
}

void DiagnosticsInfo::Refresh(Hook* wake) {
  std::lock_guard lock(mu_);
  RefreshLocked(wake);
}

void DiagnosticsInfo::RefreshLocked(Hook* wake) {
  bool failed = false;
  for (const auto& [key, state] : states_) {
    if (state == StateInProcess) return;
    failed = failed || state == StateFail;
  }
  taskState_ = failed ? StateFail : StateSuccess;
  if (cancelFunc_ && wake != nullptr) *wake = std::exchange(cancelFunc_, nullptr);
}

bool DiagnosticsInfo::ArmWait(Hook hook) {
  std::lock_guard lock(mu_);
  if (taskState_ != StateInProcess) return false;
  cancelFunc_ = std::move(hook);
  return true;
}

DiagnosticsInfo::Hook DiagnosticsInfo::TakeHook() {
  std::lock_guard lock(mu_);
  return std::exchange(cancelFunc_, nullptr);
}

std::vector<std::string> DiagnosticsInfo::TimeOut() {
  std::lock_guard lock(mu_);
  std::vector<std::string> late;
  for (auto& [key, state] : states_) {
    if (state != StateInProcess) continue;
    late.push_back(key);
    state = StateFail;
  }
  taskState_ = StateFail;
  request_.IsRunning = false;
  return late;
}

void DiagnosticsInfo::BeginHandling(std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mu_);
  endTime_ = now;
  uint8_t level = 0;
  for (const auto& [key, result] : interruptMsg_) level = std::max(level, result.DiagnosticsResult);
  request_.Result = level;
}

void DiagnosticsInfo::SetReportPaths(std::string pdfPath, std::string originPointPath) {
  std::lock_guard lock(mu_);
  pdfPath_ = std::move(pdfPath);
  originPointPath_ = std::move(originPointPath);
}

void DiagnosticsInfo::SetTypes(tandrel::List<int64_t> types) {
  std::lock_guard lock(mu_);
  request_.Type = std::move(types);
}

}  // namespace pylora::diagnostics
