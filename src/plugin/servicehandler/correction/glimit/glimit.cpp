#include "plugin/servicehandler/correction/glimit/glimit.h"

#include <algorithm>

#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::correction {

GLimit::GLimit(size_t n) : n_(std::max<size_t>(n, 1)) {}

GLimit::~GLimit() { Wait(); }

void GLimit::Run(std::function<void()> body) {
  {
    std::unique_lock lock(mu_);
    ++pending_;
    slotFree_.wait(lock, [&] { return running_ < n_; });
    ++running_;
  }
  std::function<void()> job = [this, body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
      vyx::DefaultLogger()->Info("GLimit task panic: {}\n{}", vyx::PanicValue(std::current_exception()),
                                 vyx::platform::StackText());
    }
    // What the body holds goes before Wait can return.
    body = nullptr;
    Finish();
  };
  // The submitter waits for its bodies: at the pool's bound it runs this one itself.
  if (!vyx::WorkerPool::Shared().TrySubmit(job)) job();
}

void GLimit::Finish() {
  std::lock_guard lock(mu_);
  --running_;
  --pending_;
  slotFree_.notify_one();
  if (pending_ == 0) allDone_.notify_all();
}

void GLimit::Wait() {
  std::unique_lock lock(mu_);
  allDone_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace pylora::correction
