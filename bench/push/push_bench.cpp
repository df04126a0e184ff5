// Push fan-out: the server side (our HTTP engine and a WebSocket server
// object on its push route) broadcasts 1 KiB messages at a fixed rate; a
// second process holds the WebSocket clients and measures how long each
// message took to reach each client (both read CLOCK_MONOTONIC). Prints the
// delivery latencies, whether every client got every push, the server's CPU
// time and its resident memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/web_server.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/websocket/websocket.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Settings {
  int clients = 1000;
  int rate = 1000;  // broadcasts a second
  int seconds = 10;
  size_t size = 1024;
  unsigned ioThreads = 2;
  unsigned clientThreads = 2;
};

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

size_t StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string(key).size()));
  }
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- client process -----------------------------------------------------------
// Plain sockets and epoll: the clients must read far faster than the server
// writes, or they would be what is measured.

struct Conn {
  int fd = -1;
  std::string buf;
  bool open = false;  // handshake answered
  int64_t received = 0;
};

bool Handshake(Conn& c, uint16_t port) {
  c.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  const std::string req = fmt::format(
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      port);
  if (send(c.fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
  char tmp[4096];
  while (c.buf.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(c.fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    c.buf.append(tmp, static_cast<size_t>(n));
  }
  if (c.buf.rfind("HTTP/1.1 101", 0) != 0) return false;
  c.buf.erase(0, c.buf.find("\r\n\r\n") + 4);
  fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  c.open = true;
  return true;
}

// Takes every whole frame from the buffer; text frames carry the send time first.
void Parse(Conn& c, std::vector<int64_t>& lat) {
  size_t at = 0;
  const int64_t now = NowNs();
  for (;;) {
    if (c.buf.size() - at < 2) break;
    const auto* p = reinterpret_cast<const unsigned char*>(c.buf.data() + at);
    size_t len = p[1] & 0x7F, head = 2;
    if (len == 126) {
      if (c.buf.size() - at < 4) break;
      len = (size_t{p[2]} << 8) | p[3];
      head = 4;
    } else if (len == 127) {
      if (c.buf.size() - at < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
      head = 10;
    }
    if (c.buf.size() - at < head + len) break;
    if ((p[0] & 0x0F) == 0x1 && len >= 20) {
      lat.push_back(now - std::strtoll(std::string(c.buf.data() + at + head, 20).c_str(), nullptr, 10));
      ++c.received;
    } else if ((p[0] & 0x0F) == 0x9) {
      // answer the ping: a masked pong with the same (empty) payload
      const unsigned char pong[6] = {0x8A, 0x80, 0, 0, 0, 0};
      (void)!send(c.fd, pong, sizeof pong, MSG_NOSIGNAL);
    }
    at += head + len;
  }
  c.buf.erase(0, at);
}

int RunClients(const Settings& s, uint16_t port, int readyFd) {
  std::vector<Conn> conns(static_cast<size_t>(s.clients));
  for (auto& c : conns) {
    if (!Handshake(c, port)) {
      std::fprintf(stderr, "client handshake failed\n");
      return 2;
    }
  }
  const unsigned threads = std::max(1u, s.clientThreads);
  std::vector<std::vector<int64_t>> lats(threads);
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      int ep = epoll_create1(0);
      for (size_t i = t; i < conns.size(); i += threads) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
      }
      std::vector<char> tmp(256 * 1024);
      epoll_event evs[64];
      auto& lat = lats[t];
      lat.reserve(size_t(s.rate) * s.seconds * (conns.size() / threads + 1));
      while (!stop) {
        int n = epoll_wait(ep, evs, 64, 100);
        for (int k = 0; k < n; ++k) {
          Conn& c = conns[evs[k].data.u64];
          for (;;) {
            ssize_t r = recv(c.fd, tmp.data(), tmp.size(), 0);
            if (r <= 0) break;
            c.buf.append(tmp.data(), static_cast<size_t>(r));
            if (static_cast<size_t>(r) < tmp.size()) break;
          }
          Parse(c, lat);
        }
      }
      close(ep);
    });
  }
  char one = 1;
  (void)!write(readyFd, &one, 1);
  // Until the server has sent everything and a little longer.
  std::this_thread::sleep_for(std::chrono::seconds(s.seconds) + 3s);
  stop = true;
  for (auto& t : pool) t.join();

  std::vector<int64_t> all;
  int64_t least = INT64_MAX, most = 0;
  for (auto& c : conns) {
    least = std::min(least, c.received);
    most = std::max(most, c.received);
    close(c.fd);
  }
  for (auto& l : lats) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))] / 1e6; };
  const int64_t expected = int64_t{s.rate} * s.seconds;
  std::printf("deliveries: %zu (each client got %lld to %lld of %lld pushes)%s\n", all.size(), (long long)least,
              (long long)most, (long long)expected, least == expected ? ", all delivered" : ", SOME MISSING");
  std::printf("latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", pct(0.5), pct(0.99), pct(1.0));
  std::fflush(stdout);
  return least == expected ? 0 : 1;
}

// ---- server process -----------------------------------------------------------

int RunServer(const Settings& s, const char* self) {
  vyx::RegisterFrameworkPlugins();
  vyx::ws::RegisterWebSocketPlugin();
  auto ws = std::dynamic_pointer_cast<vyx::ws::WebSocket>(vyx::CreateObject(vyx::ws::kComponentId));
  vyx::ws::WebSocketConfig config;
  config.LinksLimit = s.clients + 16;
  config.OnConnected = [](const vyx::ws::ConnPtr&, const vyx::ws::HttpInfo&) {};
  (void)ws->Initializer(config);

  pylora::web::ServerOptions o;
  o.ioThreads = s.ioThreads;
  o.maxConnections = s.clients + 64;
  auto server = pylora::web::NewHttpServer(o);
  server->AddRouter("GET", "/ws", [ws](pylora::web::Ctx& c) { return ws->UpgradeWeb(c); });
  if (vyx::Error e = server->Listen("127.0.0.1:0")) {
    std::fprintf(stderr, "listen: %s\n", e.Text().c_str());
    return 2;
  }
  const uint16_t port = server->BoundPort();

  int fds[2];
  if (pipe(fds) != 0) return 2;
  std::string portArg = std::to_string(port), fdArg = std::to_string(fds[1]);
  std::string clientsArg = std::to_string(s.clients), secondsArg = std::to_string(s.seconds),
              rateArg = std::to_string(s.rate), threadsArg = std::to_string(s.clientThreads);
  std::vector<char*> argv = {const_cast<char*>(self),          const_cast<char*>("--client-process"),
                             portArg.data(),                   fdArg.data(),
                             const_cast<char*>("--clients"),   clientsArg.data(),
                             const_cast<char*>("--seconds"),   secondsArg.data(),
                             const_cast<char*>("--rate"),      rateArg.data(),
                             const_cast<char*>("--client-threads"), threadsArg.data(),
                             nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) != 0) return 2;
  close(fds[1]);
  char one = 0;
  if (read(fds[0], &one, 1) != 1) {
    std::fprintf(stderr, "the client process did not connect\n");
    return 2;
  }
  std::this_thread::sleep_for(200ms);
  std::printf("clients connected: %lld\n", (long long)ws->GetLinkCount());

  const double cpu0 = CpuSeconds();
  const size_t rss0 = StatusKb("VmRSS:");
  std::string payload(s.size, 'x');
  const int total = s.rate * s.seconds;
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(int64_t{1'000'000'000} * i / s.rate));
    const std::string stamp = fmt::format("{:020d}", NowNs());
    std::copy(stamp.begin(), stamp.end(), payload.begin());
    if (ws->Broadcast(payload)) ++failed;
  }
  const double sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status = 0;
  waitpid(child, &status, 0);
  const double cpu = CpuSeconds() - cpu0;
  std::printf("server: %d broadcasts in %.2f s (%d failed), CPU %.2f s (%.0f%% of one core), RSS %zu KiB before, %zu KiB "
              "now, peak %zu KiB\n",
              total, sendSeconds, failed, cpu, 100 * cpu / sendSeconds, rss0, StatusKb("VmRSS:"), StatusKb("VmHWM:"));
  (void)server->ShutdownWithTimeout(1s);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Settings s;
  bool clientProcess = false;
  uint16_t port = 0;
  int fd = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--client-process" && i + 2 < argc) {
      clientProcess = true;
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
      fd = std::atoi(argv[++i]);
    } else if (a == "--clients") {
      s.clients = next();
    } else if (a == "--rate") {
      s.rate = next();
    } else if (a == "--seconds") {
      s.seconds = next();
    } else if (a == "--size") {
      s.size = static_cast<size_t>(next());
    } else if (a == "--io-threads") {
      s.ioThreads = static_cast<unsigned>(next());
    } else if (a == "--client-threads") {
      s.clientThreads = static_cast<unsigned>(next());
    } else {
      std::printf("push_bench [--clients N] [--rate N] [--seconds N] [--size BYTES] [--io-threads N] "
                  "[--client-threads N]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  if (s.size < 32) s.size = 32;
  if (clientProcess) return RunClients(s, port, fd);
  std::printf("push fan-out: %d clients, %d broadcasts/s of %zu bytes for %d s, %u I/O threads\n", s.clients, s.rate,
              s.size, s.seconds, s.ioThreads);
  std::fflush(stdout);
  return RunServer(s, "/proc/self/exe");
}
