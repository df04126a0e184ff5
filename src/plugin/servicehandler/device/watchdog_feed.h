// Feeding the system watchdog: one run of the outside program and the check
// of the status line it prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::watchdog {

inline constexpr const char* kWatchdogProgram = "watch_dog";
inline constexpr const char* kStatusMarker = "ERR_CODE";
// The longest one feed may take before the program is killed.
inline constexpr std::chrono::milliseconds kFeedTimeout = std::chrono::seconds(10);
// How much of the program's standard output is kept; the rest is dropped.
inline constexpr size_t kOutputKept = 64 * 1024;

// What a run killed at its time-out fails with (wrapped).
const vyx::Error& ErrFeedTimedOut();

// "--feed" and "pid=<process id>".
std::vector<std::string> FeedArgs(long pid);

// Passes when every line holding the marker ends, after the marker, in a
// blank-separated "0"; otherwise "internal error:<the first failing line>".
vyx::Error CheckError(std::string_view output);

// Runs the program at the absolute `path` with `args` (no shell), reads its
// standard output (the first kOutputKept bytes kept) and waits for it;
// standard error is dropped and the exit status is not looked at. Each
// failing step is logged through `logError` before it is returned. A stop
// request kills the program; so does the time-out, which fails the run with
// an error that Is(ErrFeedTimedOut()).
vyx::Result<std::string> ExecCommand(const std::string& path, const std::vector<std::string>& args,
                                     const std::function<void(const std::string&)>& logError,
                                     std::stop_token stop = {}, std::chrono::milliseconds timeout = kFeedTimeout);

}  // namespace pylora::watchdog
