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

// One tick of a bar: the devices' mean (`sum` over `clientNum` devices,
// silent ones counting 0) scaled to 90 is the real figure; the bar never
// goes back, creeps by 0.5 while above the real figure, and stays below 90
// until every device is done, below 100 until the tracker closes.
double NextProgress(double shown, double sum, int64_t clientNum);

class ProgressTable {
 public:
  using Push = std::function<void(const std::string& screenId, double progress, int64_t status)>;

  ProgressTable(std::shared_ptr<monitor::TimerService> timers, std::chrono::milliseconds tick, Push push);
  // Open trackers stop ticking without a final push.
  ~ProgressTable();
  ProgressTable(const ProgressTable&) = delete;
  ProgressTable& operator=(const ProgressTable&) = delete;

  // `initProgress`: opens the screen's tracker; nothing for 0 devices or
  // when the screen has one already (the first keeps its device count).
  void initProgress(const std::string& screenId, int64_t clientNum);
  // `closeProgress`: takes the screen's tracker out, stores the status and
  // sends the final push; nothing when the screen has none.
  void closeProgress(const std::string& screenId, int64_t status);
  // A device's last progress, kept while the screen has a tracker; false
  // (and dropped) when it has none.
  bool SetDeviceProgress(const std::string& screenId, const std::string& deviceKey, double progress);
  bool IsOpen(const std::string& screenId) const;
  size_t Count() const;

 private:
  struct ProgressNode {
    std::string screenId;
    int64_t clientNum = 0;
    monitor::TimerService::Id timer = 0;
    // Ticks and the final push are sent under it, so none follows the final.
    std::mutex mu;
    bool closed = false;
    int64_t state = 0;
    double shown = 0;
    std::map<std::string, double> tandrelProgressMap;
  };
  static void Tick(ProgressNode& node, const Push& push);

  std::shared_ptr<monitor::TimerService> timers_;
  const std::chrono::milliseconds tick_;
  const std::shared_ptr<const Push> push_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ProgressNode>> diagnosticsProgressMap_;
};

}  // namespace pylora::diagnostics
