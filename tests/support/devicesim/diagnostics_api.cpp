#include "support/devicesim/diagnostics_api.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

namespace devicesim {

struct SimDiagnosticsApi::State {
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  int64_t startCode = 0;
  std::vector<std::string> starts;
  std::vector<std::chrono::steady_clock::time_point> startTimes;
  int64_t stateCode = 0;
  std::string stateData = "null";
  std::vector<std::string> stateTargets;
};

SimDiagnosticsApi::SimDiagnosticsApi(SimDevice& device) : device_(device), state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  device.Handle(
      "POST", kDiagnosticsStartPath,
      [weak](const RecordedRequest& r) {
        auto s = weak.lock();
        if (!s) return Answer::Envelope(3, "gone");
        std::lock_guard lock(s->mu);
        s->startTimes.push_back(std::chrono::steady_clock::now());
        s->starts.push_back(r.body);
        s->changed.notify_all();
        return s->startCode == 0 ? Answer::Envelope(0, "Success")
                                 : Answer::Envelope(s->startCode, "diagnosis refused");
      },
      true);
  device.Handle("GET", kDiagnosticsStatePath, [weak](const RecordedRequest& r) {
    auto s = weak.lock();
    if (!s) return Answer::Envelope(3, "gone");
    std::lock_guard lock(s->mu);
    s->stateTargets.push_back(r.target);
    return Answer::Envelope(s->stateCode, s->stateCode == 0 ? "Success" : "state failed", s->stateData);
  });
}

void SimDiagnosticsApi::SetStartCode(int64_t code) {
  std::lock_guard lock(state_->mu);
  state_->startCode = code;
}

std::vector<std::string> SimDiagnosticsApi::StartBodies() const {
  std::lock_guard lock(state_->mu);
  return state_->starts;
}

size_t SimDiagnosticsApi::Starts() const {
  std::lock_guard lock(state_->mu);
  return state_->starts.size();
}

bool SimDiagnosticsApi::WaitStarts(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->starts.size() >= count; });
}

std::vector<std::chrono::steady_clock::time_point> SimDiagnosticsApi::StartTimes() const {
  std::lock_guard lock(state_->mu);
  return state_->startTimes;
}

void SimDiagnosticsApi::SetState(int64_t code, std::string data) {
  std::lock_guard lock(state_->mu);
  state_->stateCode = code;
  state_->stateData = std::move(data);
}

std::vector<std::string> SimDiagnosticsApi::StateTargets() const {
  std::lock_guard lock(state_->mu);
  return state_->stateTargets;
}

namespace {
std::string Report(std::string_view type, std::string_view data) {
  return fmt::format(R"({{"eventSender":"diagnostics","eventType":"{}","eventData":{}}})", type, data);
}
}  // namespace

vyx::Error SimDiagnosticsApi::ReportResult(const std::string& result) const {
  return device_.SendFrame(Report("diagnosticsInfoChange", result));
}

vyx::Error SimDiagnosticsApi::ReportState(bool running, int64_t type) const {
  return device_.SendFrame(Report("diagnosisStateChange", fmt::format(R"({{"state":{},"type":{}}})", running, type)));
}

vyx::Error SimDiagnosticsApi::ReportProgress(const std::string& screenId, double progress, int64_t status) const {
  return device_.SendFrame(Report("diagnosisProgressChange", fmt::format(R"({{"screenId":"{}","progress":{},"status":{}}})",
                                                                         screenId, progress, status)));
}

std::string SimDiagnosticsApi::Result(const std::string& screenId, uint8_t level, bool running, const std::string& more) {
  return fmt::format(R"({{"screenId":"{}","type":[1,3],"time":1700000000,"isSendEmail":false,"diagnosticsType":0,)"
                     R"("isRunning":{},"diagnosticsResult":{}{}{}}})",
                     screenId, running, level, more.empty() ? "" : ",", more);
}

}  // namespace devicesim
