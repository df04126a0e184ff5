// Work that services start when a device comes online (reads of the device
// on the event loop) and that the bring-online waits for, holding no thread,
// before it announces the device: whoever acts on the announcement finds
// what that work filed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace pylora {

class OnlineWork {
 public:
  // One piece of work for a device; it ends at End() or when dropped.
  class Ticket {
   public:
    Ticket(OnlineWork& work, std::string deviceKey) : work_(work), key_(std::move(deviceKey)) {}
    ~Ticket() { End(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    void End();

   private:
    OnlineWork& work_;
    const std::string key_;
    std::once_flag ended_;
  };

  std::shared_ptr<Ticket> Begin(const std::string& deviceKey);
  // True when no work of the device is pending. Otherwise false, and `done`
  // runs on the thread that ends the last pending piece.
  bool Settled(const std::string& deviceKey, std::function<void()> done);
  // Pieces of work not yet ended, over all devices.
  size_t Pending() const;

  // The process-wide record; never destroyed.
  static OnlineWork& Shared();

 private:
  void End(const std::string& deviceKey);

  struct Device {
    size_t pending = 0;
    std::vector<std::function<void()>> waiters;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Device> devices_;
  size_t pending_ = 0;
};

}  // namespace pylora
