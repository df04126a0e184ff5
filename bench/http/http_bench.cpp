// GET /health through our HTTP engine and through nginx on loopback, both
// driven by wrk in one run; prints requests/s, p99 latency and the ratios.
// Our side runs what the server runs before /health: the request id and the
// access log (two lines per request through a queued sink into the rotating
// file writer, in a temporary folder). Always exits 0 once both were
// measured: the figures are the result.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/middleware.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "vyxcbb/logwritefile/file_writer.h"
#include "bench_tools.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Settings {
  unsigned ioThreads = 2;
  int connections = 64;
  int wrkThreads = 2;
  int seconds = 10;
  int warmupSeconds = 2;
  int rounds = 2;  // alternating, so that a noisy neighbour hurts both alike
  bool bare = false;  // /health alone, without the request id and access log (to tell their cost)
  bool verbose = false;  // wrk's own report of each round
  std::string nginx = "/usr/sbin/nginx";
  std::string wrk = "/usr/bin/wrk";
};

using benchtools::Figures;

// As the server's /health makes it: local time, worked out once per second and thread.
std::string HealthTimestamp() {
  thread_local std::time_t lastSecond = -1;
  thread_local std::string last;
  const std::time_t now = std::time(nullptr);
  if (now != lastSecond) {
    std::tm tm{};
    localtime_r(&now, &tm);
    char ts[32];
    std::strftime(ts, sizeof ts, "%Y-%m-%d %H:%M:%S", &tm);
    last = ts;
    lastSecond = now;
  }
  return last;
}

// The answer the server's /health gives, encoded the same way.
std::string HealthBody() { return pylora::json::Encode(pylora::HealthResponse{0, HealthTimestamp()}); }

void Usage() {
  std::printf(
      "http_bench [--io-threads N] [--connections N] [--wrk-threads N] [--seconds N] [--warmup N] [--rounds N]\n"
      "           [--bare] [--verbose] [--nginx PATH] [--wrk PATH]\n");
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--io-threads") {
      s.ioThreads = static_cast<unsigned>(std::atoi(next().c_str()));
    } else if (a == "--connections") {
      s.connections = std::atoi(next().c_str());
    } else if (a == "--wrk-threads") {
      s.wrkThreads = std::atoi(next().c_str());
    } else if (a == "--seconds") {
      s.seconds = std::atoi(next().c_str());
    } else if (a == "--warmup") {
      s.warmupSeconds = std::atoi(next().c_str());
    } else if (a == "--rounds") {
      s.rounds = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--bare") {
      s.bare = true;
    } else if (a == "--verbose") {
      s.verbose = true;
    } else if (a == "--nginx") {
      s.nginx = next();
    } else if (a == "--wrk") {
      s.wrk = next();
    } else {
      Usage();
      return a == "--help" ? 0 : 2;
    }
  }
  if (!fs::exists(s.nginx) || !fs::exists(s.wrk)) {
    std::printf("needs %s and %s (bench/run_http_bench.sh installs them)\n", s.nginx.c_str(), s.wrk.c_str());
    return 1;
  }

  const fs::path dir = fs::temp_directory_path() / fmt::format("http-bench-{}", getpid());
  fs::create_directories(dir);

  // Our engine, the way the server's component builds it: the same settings,
  // request id, access log into a rotating file, then GET /health.
  auto writer = std::make_shared<vyx::FileWriter>();
  (void)writer->SetFileName((dir / "web.log").string());
  (void)writer->SetCycle(true);
  (void)writer->SetCycleSize(pylora::kWebLogMaxSize);
  (void)writer->SetCycleMaxBackup(pylora::kWebLogMaxBackups);
  (void)writer->SetMaxAge(std::chrono::hours(24 * pylora::kWebLogMaxAgeDays));
  (void)writer->SetCompress(true);
  auto sink = std::make_shared<pylora::web::QueuedLineSink>(
      [writer](std::string_view lines) { (void)writer->Write(lines); }, pylora::web::QueuedLineSink::kDefaultMaxQueued,
      pylora::web::QueuedLineSink::kFileJoinBytes);
  pylora::web::ServerOptions options;
  options.ioThreads = s.ioThreads;
  options.readTimeout = 3s;
  options.writeTimeout = 3s;
  options.shutdownGrace = 3s;
  auto server = pylora::web::NewHttpServer(options);
  if (!s.bare) {
    server->AddMiddleware("/", pylora::web::NewRequestIdMiddleware());
    server->AddMiddleware("/", pylora::web::NewAccessLogMiddleware(sink));
  }
  server->AddRouter("GET", "/health", [](pylora::web::Ctx& c) { return c.SendJson(HealthBody()); });
  if (vyx::Error err = server->Listen("127.0.0.1:0")) {
    std::printf("listen: %s\n", err.Text().c_str());
    return 1;
  }
  const uint16_t ourPort = server->BoundPort();

  // nginx with the same answer and as many workers as we have I/O threads.
  struct NginxArgs {
    unsigned workers;
    std::string body;
  } nginxArgs{s.ioThreads, HealthBody()};
  uint16_t nginxPort = 0;
  const pid_t nginx = benchtools::StartNginx(
      s.nginx, dir.string(), "/health",
      [](uint16_t port, const std::string& d, const void* arg) {
        const auto* a = static_cast<const NginxArgs*>(arg);
        return fmt::format(
            "worker_processes {};\n"
            "daemon off;\n"
            "pid {}/nginx.pid;\n"
            "error_log {}/error.log;\n"
            "events {{ worker_connections 4096; }}\n"
            "http {{\n"
            "  access_log off;\n"
            "  client_body_temp_path {}/body;\n"
            "  server {{\n"
            "    listen 127.0.0.1:{};\n"
            "    location / {{ default_type application/json; return 200 '{}'; }}\n"
            "  }}\n"
            "}}\n",
            a->workers, d, d, d, port, a->body);
      },
      &nginxArgs, &nginxPort);
  if (nginx < 0) {
    std::printf("nginx did not start; see %s/error.log\n", dir.string().c_str());
    return 1;
  }

  std::printf("GET /health (ours %s), wrk -c%d -t%d -d%ds --latency, "
              "%d alternating round(s), best of each kept; our I/O threads and nginx workers: %u\n",
              s.bare ? "bare" : "behind request id and access log", s.connections, s.wrkThreads, s.seconds, s.rounds,
              s.ioThreads);
  std::optional<Figures> ours, theirs;
  const benchtools::WrkSettings w{s.connections, s.wrkThreads, s.seconds, s.warmupSeconds, s.verbose, s.wrk};
  for (int round = 0; round < s.rounds; ++round) {
    benchtools::KeepBest(ours, benchtools::Measure(w, "pylora", fmt::format("http://127.0.0.1:{}/health", ourPort), {}, round));
    benchtools::KeepBest(theirs, benchtools::Measure(w, "nginx", fmt::format("http://127.0.0.1:{}/health", nginxPort), {}, round));
  }

  benchtools::StopNginx(nginx);
  (void)server->Shutdown();
  sink->Flush();
  writer->Flush();
  uintmax_t logBytes = 0;
  int logFiles = 0;
  std::error_code sizeError;
  for (const auto& entry : fs::directory_iterator(dir, sizeError)) {
    if (!entry.path().filename().string().starts_with("web")) continue;
    logBytes += entry.file_size(sizeError);
    ++logFiles;
  }
  std::printf("access log: %d file(s), %ju bytes (rotated ones compressed); %zu line(s) dropped by the queued sink\n",
              logFiles, logBytes, sink->Dropped());
  server.reset();
  sink.reset();
  (void)writer->Close();
  std::error_code ec;
  fs::remove_all(dir, ec);

  if (!ours || !theirs) return 1;
  const double throughput = ours->requestsPerSecond / theirs->requestsPerSecond;
  const double p99 = ours->p99Micros / theirs->p99Micros;
  std::printf("\n%-8s %14s %12s\n", "server", "requests/s", "p99");
  std::printf("%-8s %14.0f %10.0fus\n", "pylora", ours->requestsPerSecond, ours->p99Micros);
  std::printf("%-8s %14.0f %10.0fus\n", "nginx", theirs->requestsPerSecond, theirs->p99Micros);
  std::printf("\nthroughput ratio %.2f (goal >= 0.70), p99 ratio %.2f (goal <= 2.00): %s\n", throughput, p99,
              throughput >= 0.7 && p99 <= 2.0 ? "goal met" : "goal NOT met");
  return 0;
}
