#include "plugin/protocolhandler/http/device/profiling.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/web_server.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::httphandler {

namespace {

// Seconds since the process started: the machine's uptime less the process's
// start tick (field 22 of /proc/self/stat).
double ProcessUptime() {
  double machine = 0;
  {
    std::ifstream in("/proc/uptime");
    if (!(in >> machine)) return 0;
  }
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: fields count from the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i < 22) continue;
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return 0;
    double started = std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
    return machine > started ? machine - started : 0;
  }
  return 0;
}

uint64_t ThreadCount() {
  std::error_code ec;
  uint64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Listeners that opened; they serve until the process ends, like the shared
// worker pool their answers run on, so they are never destroyed.
void Keep(std::unique_ptr<web::HttpServer> server) {
  static auto* mu = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<web::HttpServer>>;
  std::lock_guard lock(*mu);
  kept->push_back(std::move(server));
}

void RunProfilingListener(int64_t port, const vyx::LoggerPtr& log) {
  if (port <= 0 || port > 65535) {
    log->Debug("profiling listener not started: no port ({})", port);
    return;
  }
  web::ServerOptions options;
  options.ioThreads = 1;
  options.maxConnections = 16;
  std::unique_ptr<web::HttpServer> server = web::NewHttpServer(options);
  server->AddRouter("GET", "/", [](web::Ctx& c) { return c.SendJson(json::Encode(ReadProfilingStatus())); });
  const std::string address = fmt::format("{}:{}", kProfilingHost, port);
  if (vyx::Error e = server->Listen(address)) {
    log->Debug("profiling listener not started: {}", e);
    return;
  }
  log->Info("profiling listener on {}", address);
  Keep(std::move(server));
}

}  // namespace

ProfilingStatus ReadProfilingStatus() {
  ProfilingStatus s;
  struct mallinfo2 m = mallinfo2();
  s.Memory.Arena = m.arena;
  s.Memory.Mmap = m.hblkhd;
  s.Memory.InUse = m.uordblks;
  s.Memory.Free = m.fordblks;
  s.Memory.Releasable = m.keepcost;
  s.Threads = ThreadCount();
  s.UptimeSeconds = ProcessUptime();
  return s;
}

void StartProfilingListener(int64_t port, vyx::LoggerPtr log) {
  vyx::WorkerPool::Shared().Submit([port, log = std::move(log)] {
    try {
      RunProfilingListener(port, log);
    } catch (...) {
      log->Error("handlePanic ***recv panic\n *** debug {}\n{}", vyx::PanicValue(std::current_exception()),
                 vyx::platform::StackText());
    }
  });
}

}  // namespace pylora::httphandler
