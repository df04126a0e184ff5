#include "plugin/servicehandler/screen/diagnostics/progress.h"

#include <algorithm>

namespace pylora::diagnostics {

double NextProgress(double shown, double sum, int64_t clientNum) {
  double real = clientNum > 0 ? sum / static_cast<double>(clientNum) * 0.9 : 0;
  shown = shown > real ? shown + 0.5 : real;
  double ceiling = real < 90 ? 90 : 100;
  return std::min(shown, ceiling - 1);
}

ProgressTable::ProgressTable(std::shared_ptr<monitor::TimerService> timers, std::chrono::milliseconds tick, Push push)
    : timers_(std::move(timers)), tick_(tick), push_(std::make_shared<const Push>(std::move(push))) {}

ProgressTable::~ProgressTable() {
  std::lock_guard lock(mu_);
  for (const auto& [screen, node] : diagnosticsProgressMap_) timers_->Cancel(node->timer);
}

void ProgressTable::initProgress(const std::string& screenId, int64_t clientNum) {
  if (clientNum <= 0) return;
  std::lock_guard lock(mu_);
  if (diagnosticsProgressMap_.count(screenId) != 0) return;
  auto node = std::make_shared<ProgressNode>();
  node->screenId = screenId;
  node->clientNum = clientNum;
  // The timer holds the node and the push, not the table.
  node->timer = timers_->AddPeriodic(tick_, [node, push = push_] { Tick(*node, *push); });
  diagnosticsProgressMap_[screenId] = node;
}

void ProgressTable::Tick(ProgressNode& node, const Push& push) {
  std::lock_guard lock(node.mu);
  if (node.closed) return;
  double sum = 0;
  for (const auto& [key, progress] : node.tandrelProgressMap) sum += progress;
  node.shown = NextProgress(node.shown, sum, node.clientNum);
  push(node.screenId, node.shown, 0);
}

void ProgressTable::closeProgress(const std::string& screenId, int64_t status) {
  std::shared_ptr<ProgressNode> node;
  {
    std::lock_guard lock(mu_);
    auto it = diagnosticsProgressMap_.find(screenId);
    if (it == diagnosticsProgressMap_.end()) return;
    node = std::move(it->second);
    diagnosticsProgressMap_.erase(it);
  }
  timers_->Cancel(node->timer);
  std::lock_guard lock(node->mu);
  node->closed = true;
  node->state = status;
  (*push_)(node->screenId, 100, status);
}

bool ProgressTable::SetDeviceProgress(const std::string& screenId, const std::string& deviceKey, double progress) {
  std::shared_ptr<ProgressNode> node;
  {
    std::lock_guard lock(mu_);
    auto it = diagnosticsProgressMap_.find(screenId);
    if (it == diagnosticsProgressMap_.end()) return false;
    node = it->second;
  }
  std::lock_guard lock(node->mu);
  node->tandrelProgressMap[deviceKey] = progress;
  return true;
}

bool ProgressTable::IsOpen(const std::string& screenId) const {
  std::lock_guard lock(mu_);
  return diagnosticsProgressMap_.count(screenId) != 0;
}

size_t ProgressTable::Count() const {
  std::lock_guard lock(mu_);
  return diagnosticsProgressMap_.size();
}

}  // namespace pylora::diagnostics
