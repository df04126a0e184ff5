// Process-level support of the service shell: the plain process log and its
// fatal path, the runtime information file, the working folder, standard
// error into a file, and address reuse on listening sockets.
#pragma once

#include <string>
#include <string_view>

#include "bootstrap/config/program_path.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// The fatal path: one plain log line, then exit status 1 (no log flush).
[[noreturn]] void FatalExit(std::string_view message);

inline constexpr const char* kRuntimeInfoPath = "config/runtime_info.env";
// Writes "config/runtime_info.env" under the working folder.
vyx::Error WriteRuntimeInfo(const ProgramPath& paths);
// The same, into `path`, with the given start time text and process id.
vyx::Error WriteRuntimeInfoTo(const std::string& path, const ProgramPath& paths, const std::string& startTime, int pid);
// "2025-09-23 20:03:19.082" in local time.
std::string RuntimeInfoTime();

// Makes the executable's folder the working folder.
vyx::Error Chdir();

enum RedirectKind { StdErr = 0, StdOut = 1 };
// Sends standard error or standard output to the file (opened for appending).
vyx::Error RedirectFile(const std::string& path, RedirectKind kind);

// Sets SO_REUSEADDR on a socket before it is bound.
vyx::Error ReusePortContorl(int fd);

}  // namespace pylora
