#include "common/request/device_io.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "vyxcbb/vyxcore/event_loop.h"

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
      vyx::MarkEventLoopThread();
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

namespace {

class AsioTimer final : public DeviceTimer, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer(boost::asio::io_context& context, std::function<void()> fn)
      : strand_(boost::asio::make_strand(context)), timer_(strand_), fn_(std::move(fn)) {}

  // Everything that touches the timer runs on its strand.
  template <class F>
  void Post(F&& f) {
    boost::asio::post(strand_, std::forward<F>(f));
  }

  void Start(std::chrono::steady_clock::duration delay) {
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->cancelled_.load()) return;
      std::function<void()> fn = std::move(self->fn_);
      if (fn) fn();
    });
  }

  void Cancel() override {
    if (cancelled_.exchange(true)) return;
    // The timer object belongs to the I/O threads: cancelled there.
    Post([self = shared_from_this()] {
      self->timer_.cancel();
      self->fn_ = nullptr;
    });
  }

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;
  std::function<void()> fn_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::shared_ptr<DeviceTimer> DeviceIo::After(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  auto timer = std::make_shared<AsioTimer>(impl_->context, std::move(fn));
  // Started on the service's own threads: the timer is never touched by two at once.
  timer->Post([timer, delay] { timer->Start(delay); });
  return timer;
}

const std::shared_ptr<DeviceIo>& DeviceIo::Shared() {
  // Never destroyed: tasks that outlive static destruction may still use it.
  // Half the cores: a site's devices (channels, probes, liveness) keep that
  // many busy when they come online together. The web server's event loops
  // (one a core unless configured) share all the cores with these threads.
  static const auto* shared = new std::shared_ptr<DeviceIo>(
      std::make_shared<DeviceIo>(std::max(2u, std::thread::hardware_concurrency() / 2)));
  return *shared;
}

}  // namespace pylora
