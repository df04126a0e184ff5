#include "plugin/servicehandler/screen/diagnostics/progress.h"

namespace pylora::diagnostics {

ProgressTable::ProgressTable(std::shared_ptr<monitor::TimerService> timers, std::chrono::milliseconds tick, Push push)
    : timers_(std::move(timers)), tick_(tick), push_(std::move(push)) {}

ProgressTable::~ProgressTable() = default;

void ProgressTable::initProgress(const std::string& screenId, int64_t clientNum) {
  if (clientNum <= 0) return;
  std::lock_guard lock(mu_);
  if (diagnosticsProgressMap_.count(screenId) != 0) return;
  auto node = std::make_shared<ProgressNode>();
  node->screenId = screenId;
  node->clientNum = clientNum;
  diagnosticsProgressMap_[screenId] = node;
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
  std::lock_guard lock(node->mu);
  node->state = status;
  push_(node->screenId, 100, status);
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
