// Process facilities of the platform layer: who we run as, where our data
// folder is, where our executable lives.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxcore/run_child.h"

namespace vyx::platform {

// The environment variable that names the data folder outright (tests, development).
inline constexpr const char* kDataDirEnv = "PYLORA_DATA_DIR";

// Root counts as the local system account.
bool IsRunningAsSystem();
// $PYLORA_DATA_DIR, else /var/lib for root, else $XDG_CONFIG_HOME or ~/.config.
Result<std::string> DataFolder();
// The absolute path of the running executable (from /proc/self/exe).
Result<std::string> ExecutablePath();
// The last element of the executable's path.
std::string ExecutableName();

// The log folder for dumps written before the program paths are known;
// the program paths set it once they are made.
void SetDefaultLogFolder(std::string folder);
std::string DefaultLogFolder();

// Writes all of text to the descriptor, retrying short writes.
bool WriteAll(int fd, std::string_view text);
// The process's plain log: one line on standard error, "2006/01/02 15:04:05 message".
void PlainLog(std::string_view message);

// The stack of the calling task, one frame a line, at most `limit` bytes.
std::string StackText(size_t limit = 102400);

// Runs a program by absolute path with an argument vector (no shell), waits
// for it and gives its exit status and the first `kept` bytes it printed on
// both outputs. Past `timeout` it is killed and the run fails.
struct ProcessOutcome {
  int status = -1;
  std::string output;
};
inline constexpr std::chrono::milliseconds kProcessTimeout = std::chrono::minutes(5);
Result<ProcessOutcome> RunProcess(const std::string& path, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout = kProcessTimeout,
                                  size_t kept = kChildOutputKept);

}  // namespace vyx::platform
