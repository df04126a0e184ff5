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

struct Figures {
  double requestsPerSecond = 0;
  double p99Micros = 0;
  std::string raw;
};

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

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether nginx answers on `port`: the port may have been taken by someone
// else between choosing it and nginx binding it.
bool NginxAnswers(uint16_t port) {
  int fd = Connect(port);
  if (fd < 0) return false;
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  static constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size())) {
    char buf[1024];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer.find("\r\nServer: nginx") != std::string::npos;
}

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Microseconds from a wrk latency such as "812.00us", "1.23ms" or "2.01s".
double Micros(const std::string& text) {
  double value = std::atof(text.c_str());
  if (text.ends_with("us")) return value;
  if (text.ends_with("ms")) return value * 1e3;
  if (text.ends_with("s")) return value * 1e6;
  return value;
}

std::optional<Figures> RunWrk(const Settings& s, uint16_t port, int seconds) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = Spawn({s.wrk, fmt::format("-c{}", s.connections), fmt::format("-t{}", s.wrkThreads),
                     fmt::format("-d{}s", seconds), "--latency", fmt::format("http://127.0.0.1:{}/health", port)},
                    fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  Figures f;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) f.raw.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  size_t pos = f.raw.find("Requests/sec:");
  if (pos == std::string::npos) return std::nullopt;
  f.requestsPerSecond = std::atof(f.raw.c_str() + pos + 13);
  pos = f.raw.find(" 99%");
  if (pos == std::string::npos) return std::nullopt;
  size_t start = f.raw.find_first_not_of(' ', pos + 4);
  size_t end = f.raw.find_first_of(" \n", start);
  f.p99Micros = Micros(f.raw.substr(start, end - start));
  return f;
}

std::optional<Figures> Measure(const Settings& s, const char* name, uint16_t port, int round) {
  if (round == 0 && s.warmupSeconds > 0) (void)RunWrk(s, port, s.warmupSeconds);
  auto f = RunWrk(s, port, s.seconds);
  if (!f) {
    std::printf("round %d %-7s wrk failed\n", round + 1, name);
  } else {
    std::printf("round %d %-7s %10.0f requests/s  p99 %8.0fus\n", round + 1, name, f->requestsPerSecond, f->p99Micros);
    if (s.verbose) std::printf("%s\n", f->raw.c_str());
  }
  std::fflush(stdout);
  return f;
}

// The best figures over the rounds: most requests per second, lowest p99.
void KeepBest(std::optional<Figures>& best, const std::optional<Figures>& f) {
  if (!f) return;
  if (!best) {
    best = f;
    return;
  }
  best->requestsPerSecond = std::max(best->requestsPerSecond, f->requestsPerSecond);
  best->p99Micros = std::min(best->p99Micros, f->p99Micros);
}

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

  // nginx with the same answer and as many workers as we have I/O threads. The
  // port is chosen before nginx binds it, so another process may take it
  // meanwhile: then nginx fails to bind (or someone else answers) and a new
  // port is tried.
  pid_t nginx = -1;
  uint16_t nginxPort = 0;
  for (int attempt = 0; attempt < 5 && nginx < 0; ++attempt) {
    nginxPort = FreePort();
    {
      std::ofstream conf(dir / "nginx.conf");
      conf << fmt::format(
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
          s.ioThreads, dir.string(), dir.string(), dir.string(), nginxPort, HealthBody());
    }
    pid_t pid = Spawn({s.nginx, "-p", dir.string(), "-e", (dir / "error.log").string(), "-c",
                       (dir / "nginx.conf").string()});
    if (pid < 0) break;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;  // e.g. bind() failed: the port was taken
        break;
      }
      if (NginxAnswers(nginxPort)) break;
      std::this_thread::sleep_for(20ms);
    }
    if (!exited && NginxAnswers(nginxPort)) {
      nginx = pid;
    } else if (!exited) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  if (nginx < 0) {
    std::printf("nginx did not start; see %s/error.log\n", dir.string().c_str());
    return 1;
  }

  std::printf("GET /health (ours %s), wrk -c%d -t%d -d%ds --latency, "
              "%d alternating round(s), best of each kept; our I/O threads and nginx workers: %u\n",
              s.bare ? "bare" : "behind request id and access log", s.connections, s.wrkThreads, s.seconds, s.rounds,
              s.ioThreads);
  std::optional<Figures> ours, theirs;
  for (int round = 0; round < s.rounds; ++round) {
    KeepBest(ours, Measure(s, "pylora", ourPort, round));
    KeepBest(theirs, Measure(s, "nginx", nginxPort, round));
  }

  kill(nginx, SIGQUIT);  // graceful stop of master and workers
  int status = 0;
  waitpid(nginx, &status, 0);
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
