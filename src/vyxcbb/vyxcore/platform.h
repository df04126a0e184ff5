// Process facilities of the platform layer: who we run as, where our data
// folder is, where our executable lives.
#pragma once

#include <string>

#include "vyxcbb/vyxapi/error.h"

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

}  // namespace vyx::platform
