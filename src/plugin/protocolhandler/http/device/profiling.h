// The run-time status listener of the profiling route: a small HTTP listener
// of its own on the loopback address, serving the process's memory figures,
// thread count and uptime at "/". Once open it serves until the process ends.
#pragma once

#include <cstdint>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::httphandler {

// Never every interface: the figures are for an operator on this host.
inline constexpr const char* kProfilingHost = "127.0.0.1";

// The allocator's figures, in bytes.
struct MemoryStatus {
  uint64_t Arena = 0;       // taken from the system other than by mmap
  uint64_t Mmap = 0;        // in mmap'ed blocks
  uint64_t InUse = 0;       // handed out
  uint64_t Free = 0;        // free in the arena
  uint64_t Releasable = 0;  // free at the top, could go back to the system
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("arena", &MemoryStatus::Arena), json::Field("mmap", &MemoryStatus::Mmap),
                        json::Field("inUse", &MemoryStatus::InUse), json::Field("free", &MemoryStatus::Free),
                        json::Field("releasable", &MemoryStatus::Releasable));
  }
};

struct ProfilingStatus {
  double UptimeSeconds = 0;
  uint64_t Threads = 0;
  MemoryStatus Memory;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("uptimeSeconds", &ProfilingStatus::UptimeSeconds),
                        json::Field("threads", &ProfilingStatus::Threads),
                        json::Field("memory", &ProfilingStatus::Memory));
  }
};

ProfilingStatus ReadProfilingStatus();

// Opens the listener on kProfilingHost:port in a task of its own and returns
// at once. A port that is taken (by an earlier listener) or out of range
// ends the task with a debug line only.
void StartProfilingListener(int64_t port, vyx::LoggerPtr log);

}  // namespace pylora::httphandler
