#include "common/request/online_work.h"

namespace pylora {

void OnlineWork::Ticket::End() {
  std::call_once(ended_, [this] { work_.End(key_); });
}

std::shared_ptr<OnlineWork::Ticket> OnlineWork::Begin(const std::string& deviceKey) {
  {
    std::lock_guard lock(mu_);
    ++devices_[deviceKey].pending;
    ++pending_;
  }
  return std::make_shared<Ticket>(*this, deviceKey);
}

bool OnlineWork::Settled(const std::string& deviceKey, std::function<void()> done) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(deviceKey);
  if (it == devices_.end()) return true;
  it->second.waiters.push_back(std::move(done));
  return false;
}

size_t OnlineWork::Pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

void OnlineWork::End(const std::string& deviceKey) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mu_);
    auto it = devices_.find(deviceKey);
    if (it == devices_.end()) return;
    --pending_;
    if (--it->second.pending > 0) return;
    waiters = std::move(it->second.waiters);
    devices_.erase(it);
  }
  for (auto& done : waiters) done();
}

OnlineWork& OnlineWork::Shared() {
  static auto* work = new OnlineWork();
  return *work;
}

}  // namespace pylora
