// The I/O service of the device side: one io_context with a couple of
// threads, shared by the device HTTP client and, later, the device channels
// and discovery. Its threads only move bytes: nothing that waits for a device
// runs on them.
#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace pylora {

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

  // The process-wide service; it runs until the process ends.
  static const std::shared_ptr<DeviceIo>& Shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pylora
