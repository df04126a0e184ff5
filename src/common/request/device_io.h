// The I/O service of the device side: one io_context run by a few threads
// (half the cores), shared by the device HTTP client, the device channels
// and discovery. Its threads only move bytes: nothing that waits for a device
// runs on them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace pylora {

// A callback waiting on the device I/O service's clock.
class DeviceTimer {
 public:
  virtual ~DeviceTimer() = default;
  // Drops the callback unless it has started already.
  virtual void Cancel() = 0;
};

class DeviceIo {
 public:
  explicit DeviceIo(unsigned threads = 2);
  // Stops the context and joins its threads; handlers still pending are
  // destroyed with the context.
  ~DeviceIo();
  DeviceIo(const DeviceIo&) = delete;
  DeviceIo& operator=(const DeviceIo&) = delete;

  boost::asio::io_context& Context() noexcept;
  // True on one of this service's own threads, where blocking is not allowed.
  bool OnIoThread() const noexcept;

  // Runs `fn` on one of the service's threads after `delay`; it must not
  // block. Waits of many devices cost no thread this way.
  std::shared_ptr<DeviceTimer> After(std::chrono::steady_clock::duration delay, std::function<void()> fn);

  // The process-wide service; it runs until the process ends.
  static const std::shared_ptr<DeviceIo>& Shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pylora
