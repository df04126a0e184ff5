// The device proxy on its hot path: GET of a 2 KiB device answer through our
// proxy (the server's components, behind its request id and access log),
// through nginx's proxy_pass with kept-alive upstream connections, and
// straight to the device, each loaded by wrk in one run, at 64 and at 256
// connections. Then one 1 GiB PUT and one 1 GiB GET read slowly through our
// proxy, each with this process's peak memory growth. The device runs in a
// child process of its own, so its memory is not counted.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/web_server.h"
#include "proxy_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDeviceIp = "127.0.0.5";
constexpr const char* kPath = "/api/v1/device/info";
constexpr const char* kBlobPath = "/api/v1/device/blob";
constexpr size_t kBigBody = size_t{1} << 30;

struct Settings {
  benchtools::WrkSettings wrk;
  std::vector<int> connections = {64, 256};
  int rounds = 2;
  unsigned ioThreads = 2;
  unsigned serverLoops = 0;  // the server's event loops; 0: as shipped, one per core
  std::string nginx = "/usr/sbin/nginx";
};

// The device: a 2 KiB answer to GET, a short one to a PUT of any size (read
// as it comes, never held), and a body of any size made as it is sent.
int RunDevice() {
  std::string answer = R"({"code":0,"message":"Success","data":{"pad":")";
  answer.append(2048 - answer.size() - 4, 'd');
  answer += R"("}})";
  pylora::web::ServerOptions o;
  o.ioThreads = 2;
  o.bodyLimit = kBigBody + 1024;
  auto server = pylora::web::NewHttpServer(o);
  // A fast device answers on its I/O threads, with no hop to a worker: the
  // work per request the proxy adds is then what the comparison shows.
  auto fast = server->AddGroupRouter("/api/v1/device");
  fast->Get("/info", [answer](pylora::web::Ctx& c) { return c.SendJson(answer); });
  fast->RunInlineWhen([](const pylora::web::Ctx& c) { return c.Method() == "GET"; });
  server->AddRouter("PUT", kPath, [](pylora::web::Ctx& c) {
    uint64_t size = 0;
    if (auto source = c.TakeBodySource()) {
      std::vector<char> piece(64 * 1024);
      for (;;) {
        auto n = source->read(piece.data(), piece.size());
        if (!n.ok() || n.value() == 0) break;
        size += n.value();
      }
    } else {
      size = c.RawBody().size();
    }
    return c.SendJson(fmt::format(R"({{"code":0,"message":"Success","data":{}}})", size));
  });
  server->AddRouter("GET", kBlobPath, [](pylora::web::Ctx& c) {
    auto sent = std::make_shared<uint64_t>(0);
    pylora::web::Ctx::AnswerSource source;
    source.length = kBigBody;
    source.read = [sent](std::string& out) -> vyx::Result<size_t> {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(64 * 1024, kBigBody - *sent));
      out.append(n, 'g');
      *sent += n;
      return n;
    };
    source.cancel = [] {};
    c.ReplaceAnswerStream(200, {}, {}, std::move(source));
    return vyx::Error();
  });
  if (server->Listen(fmt::format("{}:0", kDeviceIp))) return 2;
  std::printf("%u\n", server->BoundPort());
  std::fflush(stdout);
  benchtools::WaitForClose(STDIN_FILENO);
  return 0;
}

std::string NginxConf(uint16_t port, const std::string& dir, const void* arg) {
  const auto* a = static_cast<const std::pair<unsigned, uint16_t>*>(arg);
  return fmt::format(
      "worker_processes {};\n"
      "daemon off;\n"
      "pid {}/nginx.pid;\n"
      "error_log {}/error.log;\n"
      "events {{ worker_connections 4096; }}\n"
      "http {{\n"
      "  access_log off;\n"
      "  client_body_temp_path {}/body;\n"
      "  upstream device {{ server {}:{}; keepalive 256; }}\n"
      "  server {{\n"
      "    listen 127.0.0.1:{};\n"
      "    location / {{ proxy_pass http://device; proxy_http_version 1.1; proxy_set_header Connection \"\"; }}\n"
      "  }}\n"
      "}}\n",
      a->first, dir, dir, dir, kDeviceIp, a->second, port);
}

// One PUT of `size` bytes through the proxy; the status line of the answer.
std::string BigPut(uint16_t port, const std::string& key, size_t size) {
  int fd = benchtools::Connect(port);
  if (fd < 0) return "no connection";
  const std::string head = fmt::format("PUT {} HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\nContent-Length: {}\r\n\r\n",
                                       kPath, key, size);
  (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string chunk(1024 * 1024, 'b');
  for (size_t sent = 0; sent < size; sent += chunk.size()) {
    (void)!send(fd, chunk.data(), std::min(chunk.size(), size - sent), MSG_NOSIGNAL);
  }
  std::string answer;
  char buf[4096];
  for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// One GET of the device's large body through the proxy, read by a client
// that pauses 1 ms after each MiB; the status line and the body bytes read.
std::pair<std::string, uint64_t> BigGet(uint16_t port, const std::string& key) {
  int fd = benchtools::Connect(port);
  if (fd < 0) return {"no connection", 0};
  const std::string head = fmt::format("GET {} HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\n\r\n", kBlobPath, key);
  (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string answer;
  std::vector<char> buf(64 * 1024);
  uint64_t body = 0;
  uint64_t sincePause = 0;
  bool headDone = false;
  for (ssize_t n; body < kBigBody && (n = recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    if (!headDone) {
      answer.append(buf.data(), static_cast<size_t>(n));
      const size_t end = answer.find("\r\n\r\n");
      if (end != std::string::npos) {
        headDone = true;
        body += answer.size() - end - 4;
      }
    } else {
      body += static_cast<uint64_t>(n);
    }
    sincePause += static_cast<uint64_t>(n);
    if (sincePause >= (1 << 20)) {
      sincePause = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  close(fd);
  return {answer.substr(0, answer.find("\r\n")), body};
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--device") return RunDevice();
    if (a == "--connections") {
      s.connections = {next()};
    } else if (a == "--seconds") {
      s.wrk.seconds = next();
    } else if (a == "--rounds") {
      s.rounds = std::max(1, next());
    } else if (a == "--io-threads") {
      s.ioThreads = static_cast<unsigned>(next());
    } else if (a == "--server-loops") {
      s.serverLoops = static_cast<unsigned>(next());
    } else if (a == "--verbose") {
      s.wrk.verbose = true;
    } else {
      std::printf("proxy_bench [--connections N (default: 64, then 256)] [--seconds N] [--rounds N] [--io-threads N] [--server-loops N]"
                  " [--verbose]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  if (!fs::exists(s.nginx) || !fs::exists(s.wrk.wrk)) {
    std::printf("needs %s and %s (bench/run_proxy_bench.sh installs them)\n", s.nginx.c_str(), s.wrk.wrk.c_str());
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("proxy-bench-{}", getpid());

  // The device, in a child process; it stops when its standard input closes.
  benchtools::Child device = benchtools::SpawnSelf({"--device"});
  if (device.pid < 0) {
    std::printf("the device did not start\n");
    return 1;
  }
  const uint16_t devicePort = device.port;
  const std::string key = fmt::format("{}:{}", kDeviceIp, devicePort);

  // Our proxy: the server's own components, as the program configures them.
  const uint16_t ourPort = benchtools::FreePort();
  auto loader =
      benchtools::StartProxyServer(dir, ourPort, 1100, std::nullopt, "", kDeviceIp, devicePort, static_cast<int>(s.serverLoops));
  if (!loader) return 1;

  const std::pair<unsigned, uint16_t> nginxArgs{s.ioThreads, devicePort};
  uint16_t nginxPort = 0;
  const pid_t nginx = benchtools::StartNginx(s.nginx, dir.string(), kPath, NginxConf, &nginxArgs, &nginxPort);
  if (nginx < 0) {
    std::printf("nginx did not start; see %s/error.log\n", dir.string().c_str());
    return 1;
  }

  const std::vector<std::string> headers = {"Device-Key: " + key};
  struct Row {
    int connections;
    benchtools::Figures ours, theirs, direct;
  };
  std::vector<Row> rows;
  for (int connections : s.connections) {
    benchtools::WrkSettings wrk = s.wrk;
    wrk.connections = connections;
    std::printf("GET %s (2 KiB answer), wrk -c%d -t%d -d%ds --latency, %d alternating round(s), best of each kept\n",
                kPath, wrk.connections, wrk.threads, wrk.seconds, s.rounds);
    std::optional<benchtools::Figures> ours, theirs, direct;
    for (int round = 0; round < s.rounds; ++round) {
      benchtools::KeepBest(ours, benchtools::Measure(wrk, "pylora", fmt::format("http://127.0.0.1:{}{}", ourPort, kPath),
                                                     headers, round));
      benchtools::KeepBest(theirs, benchtools::Measure(wrk, "nginx",
                                                       fmt::format("http://127.0.0.1:{}{}", nginxPort, kPath), headers,
                                                       round));
      benchtools::KeepBest(direct, benchtools::Measure(wrk, "direct", fmt::format("http://{}{}", key, kPath), {}, round));
    }
    if (!ours || !theirs || !direct) return 1;
    rows.push_back(Row{connections, *ours, *theirs, *direct});
  }
  benchtools::StopNginx(nginx);

  benchtools::ResetPeakRss();
  size_t before = benchtools::PeakRssBytes();
  const std::string putStatus = BigPut(ourPort, key, kBigBody);
  const size_t putGrowth = benchtools::PeakRssBytes() - before;

  benchtools::ResetPeakRss();
  before = benchtools::PeakRssBytes();
  const auto [getStatus, getBytes] = BigGet(ourPort, key);
  const size_t getGrowth = benchtools::PeakRssBytes() - before;

  (void)loader->Stop();
  benchtools::StopChild(device);
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir, ec);

  for (const Row& r : rows) {
    std::printf("\n%d connections\n%-8s %14s %12s\n", r.connections, "path", "requests/s", "p99");
    for (const auto& [name, f] : {std::pair{"pylora", r.ours}, std::pair{"nginx", r.theirs}, std::pair{"direct", r.direct}}) {
      std::printf("%-8s %14.0f %10.0fus\n", name, f.requestsPerSecond, f.p99Micros);
    }
    const double throughput = r.ours.requestsPerSecond / r.theirs.requestsPerSecond;
    const double p99 = r.ours.p99Micros / r.theirs.p99Micros;
    std::printf("against nginx: throughput ratio %.2f (goal >= 1.00), p99 ratio %.2f (goal <= 1.00): %s\n", throughput,
                p99, throughput >= 1.0 && p99 <= 1.0 ? "goal met" : "goal NOT met");
    std::printf("against the device itself: throughput ratio %.2f\n", r.ours.requestsPerSecond / r.direct.requestsPerSecond);
  }
  constexpr size_t kMemoryGoal = 32 * 1024 * 1024;
  std::printf("\n1 GiB PUT: \"%s\", peak memory growth %.1f MiB (goal < 32): %s\n", putStatus.c_str(),
              putGrowth / 1048576.0, putGrowth < kMemoryGoal ? "goal met" : "goal NOT met");
  std::printf("1 GiB GET read slowly: \"%s\", %llu body bytes, peak memory growth %.1f MiB (goal < 32): %s\n",
              getStatus.c_str(), static_cast<unsigned long long>(getBytes), getGrowth / 1048576.0,
              getGrowth < kMemoryGoal && getBytes == kBigBody ? "goal met" : "goal NOT met");
  return 0;
}
