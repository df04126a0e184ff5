#include "common/request/device_leaving.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/request/async_device_client.h"
#include "common/request/device_http_client.h"

namespace pylora {

namespace {

class Watches {
 public:
  uint64_t Add(std::string key, std::function<void()> end) {
    std::lock_guard lock(mu_);
    const uint64_t id = ++last_;
    byKey_[std::move(key)].emplace(id, std::move(end));
    return id;
  }
  // Called with the key the id was added under.
  void Remove(const std::string& key, uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) byKey_.erase(it);
  }
  void Left(std::string_view key) {
    std::map<uint64_t, std::function<void()>> ends;
    {
      std::lock_guard lock(mu_);
      auto it = byKey_.find(std::string(key));
      if (it == byKey_.end()) return;
      ends = std::move(it->second);
      byKey_.erase(it);
    }
    for (auto& [id, end] : ends) end();
  }

 private:
  std::mutex mu_;
  uint64_t last_ = 0;
  std::unordered_map<std::string, std::map<uint64_t, std::function<void()>>> byKey_;
};

Watches& AllWatches() {
  static Watches* watches = new Watches();  // handles may go while the process ends
  return *watches;
}

}  // namespace

std::shared_ptr<void> WatchDeviceLeaving(std::string deviceKey, std::function<void()> end) {
  struct Handle {
    std::string key;
    uint64_t id = 0;
    ~Handle() { AllWatches().Remove(key, id); }
  };
  auto handle = std::make_shared<Handle>();
  handle->key = deviceKey;
  handle->id = AllWatches().Add(std::move(deviceKey), std::move(end));
  return handle;
}

void EndDeviceExchanges(std::string_view deviceKey) {
  SharedDeviceHttpClient().CancelDevice(deviceKey);
  SharedAsyncDeviceHttpClient().CancelDevice(deviceKey);
  AllWatches().Left(deviceKey);
}

}  // namespace pylora
