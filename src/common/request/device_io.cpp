#include "common/request/device_io.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace pylora {

namespace {
thread_local const DeviceIo* tCurrent = nullptr;
}  // namespace

struct DeviceIo::Impl {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::vector<std::thread> threads;
};

DeviceIo::DeviceIo(unsigned threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([this] {
      pthread_setname_np(pthread_self(), "device-io");
      tCurrent = this;
      for (;;) {
        try {
          impl_->context.run();
          return;
        } catch (...) {
          // A handler must not end the service for every device.
          std::fputs("device I/O handler failed with an exception\n", stderr);
        }
      }
    });
  }
}

DeviceIo::~DeviceIo() {
  impl_->work.reset();
  impl_->context.stop();
  for (std::thread& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

boost::asio::io_context& DeviceIo::Context() noexcept { return impl_->context; }

bool DeviceIo::OnIoThread() const noexcept { return tCurrent == this; }

const std::shared_ptr<DeviceIo>& DeviceIo::Shared() {
  // Never destroyed: tasks that outlive static destruction may still use it.
  static const auto* shared = new std::shared_ptr<DeviceIo>(std::make_shared<DeviceIo>(2));
  return *shared;
}

}  // namespace pylora
