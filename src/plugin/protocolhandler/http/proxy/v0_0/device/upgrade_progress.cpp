#include "plugin/protocolhandler/http/proxy/v0_0/device/upgrade_progress.h"

#include <condition_variable>
#include <mutex>

#include "common/model/text_form.h"

namespace pylora::proxy::v0_0 {

namespace dev = modelv0_0::device;

void UpgradeProgress::Run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + timings_.limit;
  Clock::time_point tick = start + timings_.interval;
  int32_t previous = dev::UpgradeStatusUpgrading;

  std::mutex mu;
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock lock(mu);
      // Nothing notifies: only the time or a stop request end the wait.
      (void)wake.wait_until(lock, stop, std::min(tick, deadline), [] { return false; });
      if (stop.stop_requested()) return;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      log_->Error("device is {}, upgradeTimeoutTicker", key_);
      Send(dev::UpgradeStatus{0, dev::UpgradeStatusFailed, "device upgradeTimeoutTicker"});
      return;
    }
    if (now < tick) continue;
    // The next tick after this one; those that pass during the poll give one.
    while (tick <= now) tick += timings_.interval;

    vyx::Result<dev::UpgradeStatus> status = poll_();
    if (Clock::now() >= tick) tick = Clock::now();
    if (!status.ok()) {
      log_->Error("firmware request failed: {}, deviceKey:{}", status.error(), key_);
      continue;
    }
    if (previous == dev::UpgradeStatusRestart && status->Status == dev::UpgradeStatusRestart) continue;
    if (log_->Enabled(vyx::Level::Info)) {
      log_->Info("upgradeProcessChange: [{}], deviceKey:{}", ToText(status.value()), key_);
    }
    Send(status.value());
    log_->Info("checkUpgradeComplete: [{}]", ToText(status.value()));
    switch (status->Status) {
      case dev::UpgradeStatusSuccess:
      case dev::UpgradeFileDownloadFailed:
      case dev::UpgradeStatusFailed:
        return;
      default:
        previous = status->Status;
    }
  }
}

void UpgradeProgress::Send(const dev::UpgradeStatus& status) {
  tandrel::device::UpgradeProcess process;
  process.ProcessRate = status.ProcessRate;
  process.Status = status.Status;
  process.FailedInfo = status.FailedInfo;
  if (vyx::Error e = push_(process)) log_->Error("reportMessage error :{}, deviceKey:{}", e, key_);
}

}  // namespace pylora::proxy::v0_0
