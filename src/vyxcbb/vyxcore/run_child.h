// Runs an outside program as a child process: by absolute path with an
// argument vector (no shell), in a process group of its own, holding none of
// our descriptors but its three standard ones. Its outputs come back through
// pipes that are read to the end or until it exits, with only a bounded part
// kept; a time-out or a stop request kills its whole group. The caller's
// thread waits (never an event-loop thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace vyx::platform {

// How much of an output without a sink a run keeps: its first bytes.
inline constexpr size_t kChildOutputKept = 64 * 1024;

// Where the child's standard error goes.
enum class ChildErrors {
  kPipe,    // a pipe of its own (onErrors, or kept in ChildOutcome::errors)
  kOutput,  // the pipe of standard output, interleaved as written
  kNull,    // /dev/null
};

struct ChildOptions {
  // Fed to standard input until it gives 0 or fails (the failure lands in
  // ChildOutcome::inputError); without it standard input is /dev/null.
  std::function<Result<size_t>(char* buffer, size_t size)> input;
  // Each piece of an output as it comes; without a sink the first `kept`
  // bytes are kept in the outcome and the rest is read and dropped.
  std::function<void(std::string_view)> onOutput;
  std::function<void(std::string_view)> onErrors;
  ChildErrors errors = ChildErrors::kPipe;
  size_t kept = kChildOutputKept;
  // The child's group is killed when it runs longer; zero is no limit.
  std::chrono::milliseconds timeout{0};
  // A stop request kills the child's group too.
  std::stop_token stop;
};

struct ChildOutcome {
  int status = 0;         // as waitpid gives it
  bool timedOut = false;  // killed at the time-out
  bool stopped = false;   // killed at a stop request
  std::string output;     // kept bytes of an output without a sink
  std::string errors;
  uint64_t outputBytes = 0;  // all bytes read from each output
  uint64_t errorBytes = 0;
  Error inputError;  // standard input could not be read to its end

  bool Exited() const;
  // The exit code, or 128 + the signal that ended it.
  int ExitCode() const;
};

// "exit status 3" or "signal: killed".
std::string ExitText(int status);

// The failed step of a run that started nothing: a descriptor could not be
// made, or the program could not be started. The error's own text names the
// step and the cause ("create stdout pipe: ...", "fork/exec <path>: ..."),
// its Cause() holds the cause alone.
const Error& ErrChildPipe();
const Error& ErrChildStart();

// Starts the program and waits until it has ended and is reaped. A sink or
// input that throws kills and reaps the child before the exception passes on.
// Once the child has ended, what its outputs hold then is read; a descendant
// that still holds them is not waited for.
Result<ChildOutcome> RunChild(const std::string& path, const std::vector<std::string>& args,
                              const ChildOptions& options = {});

}  // namespace vyx::platform
