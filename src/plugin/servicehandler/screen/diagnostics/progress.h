// The progress bars of the screens: one tracker per screen while a run or a
// comparison of it goes on, fed by the devices' progress reports, pushing a
// smoothed percentage once a tick and a final 100 when its owner closes it.
// The ticks of every tracker run on one timer service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugin/servicehandler/monitor/timer_service.h"

namespace pylora::diagnostics {

// Closing statuses; the ticks carry 0.
inline constexpr int64_t diagnosticsFinish = 1;
inline constexpr int64_t diagnosticsFailed = 2;

class ProgressTable {
 public:
  using Push = std::function<void(const std::string& screenId, double progress, int64_t status)>;

  ProgressTable(std::shared_ptr<monitor::TimerService> timers, std::chrono::milliseconds tick, Push push);
  ~ProgressTable();
  ProgressTable(const ProgressTable&) = delete;
  ProgressTable& operator=(const ProgressTable&) = delete;

  // `initProgress`: opens the screen's tracker; nothing for 0 devices or
  // when the screen has one already (the first keeps its device count).
  void initProgress(const std::string& screenId, int64_t clientNum);
  // `closeProgress`: takes the screen's tracker out, stores the status and
  // sends the final push; nothing when the screen has none.
  void closeProgress(const std::string& screenId, int64_t status);
  bool IsOpen(const std::string& screenId) const;
  size_t Count() const;

 private:
  struct ProgressNode {
    std::string screenId;
    int64_t clientNum = 0;
    std::mutex mu;
    int64_t state = 0;
  };

  std::shared_ptr<monitor::TimerService> timers_;
  const std::chrono::milliseconds tick_;
  const Push push_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ProgressNode>> diagnosticsProgressMap_;
};

}  // namespace pylora::diagnostics
