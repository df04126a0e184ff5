// The watchdog feeder: from the run step on it runs the outside program
// watch_dog every 500 ms with "--feed pid=<process id>" and checks the
// status line it prints.
#pragma once

#include <chrono>
#include <string>

#include "plugin/servicehandler/device/watchdog_feed.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/object.h"

namespace pylora {

inline constexpr const char* kWatchdogId = "go.pylora.servicehandler.watchdog";
inline constexpr const char* kWatchdogObject = "servicehandler.watchdog";

struct WatchdogOptions {
  // The pause between the end of one feed and the start of the next.
  std::chrono::milliseconds period{500};
  // The longest one feed may take; past it the program is killed, the
  // time-out is logged and the feeding goes on with the next period.
  std::chrono::milliseconds timeout = watchdog::kFeedTimeout;
};
// For objects made after the call (tests shorten the period).
void SetWatchdogOptions(WatchdogOptions options);

// The program comes from the object's parameter {"program": "<absolute
// path>"}; without one it is "watch_dog" in the executable's folder. It is
// never looked up through PATH.
vyx::Result<std::string> WatchdogProgramPath(const std::string& initParm);

// The feeder's component entry; the device plug-in registers it.
vyx::ComponentInfo WatchdogComponent();

}  // namespace pylora
