// Push fan-out as a user sees it: web clients on the program's push endpoint,
// pushes posted to its push test route on kept-alive connections, against a
// minimal C epoll broadcaster (push_reference) under the same load in the
// same run. Every push carries its send time (CLOCK_MONOTONIC, which both
// processes read) and its number, so each client checks that it got every
// push in order and how long each took.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_tools.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Settings {
  int clients = 1000;
  int rate = 1000;  // pushes a second
  int seconds = 10;
  size_t size = 1024;
  int senders = 4;
  unsigned clientThreads = 4;
  std::string program;
  std::string reference;
};

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// ---- web clients ----------------------------------------------------------------

struct Client {
  int fd = -1;
  std::string buf;
  std::vector<int64_t> last;  // per sender, the number of its last push seen
  int64_t received = 0;
  int64_t misordered = 0;
};

bool Handshake(Client& c, uint16_t port, const std::string& path) {
  c.fd = benchtools::Connect(port);
  if (c.fd < 0) return false;
  const std::string req = fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      path, port);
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
  return true;
}

// The payload: {"t":<20 digits>,"n":<10 digits>,"p":"xxx..."}
constexpr size_t kTimeAt = 5, kNumberAt = 30;

std::string Payload(size_t size, int64_t number) {
  std::string p = fmt::format("{{\"t\":{:020d},\"n\":{:010d},\"p\":\"", NowNs(), number);
  if (p.size() + 2 < size) p.append(size - p.size() - 2, 'x');
  p += "\"}";
  return p;
}

int64_t Digits(const char* p, int n) {
  int64_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// Takes the whole frames from the buffer; latencies in microseconds.
// Each sender's pushes must come in the order it posted them (push n is
// sender n % senders's); the senders' pushes interleave as the server took them.
void Parse(Client& c, std::vector<uint32_t>& lat, int64_t now) {
  size_t at = 0;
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
    const char* body = c.buf.data() + at + head;
    if ((p[0] & 0x0F) == 0x1 && len > kNumberAt + 10) {
      const int64_t sent = Digits(body + kTimeAt, 20);
      const int64_t number = Digits(body + kNumberAt, 10);
      lat.push_back(static_cast<uint32_t>(std::clamp<int64_t>((now - sent) / 1000, 0, UINT32_MAX)));
      int64_t& last = c.last[static_cast<size_t>(number) % c.last.size()];
      if (number <= last) ++c.misordered;
      last = number;
      ++c.received;
    } else if ((p[0] & 0x0F) == 0x9) {
      // a masked pong with the ping's (empty) payload
      const unsigned char pong[6] = {0x8A, 0x80, 0, 0, 0, 0};
      (void)!send(c.fd, pong, sizeof pong, MSG_NOSIGNAL);
    }
    at += head + len;
  }
  c.buf.erase(0, at);
}

// ---- senders ----------------------------------------------------------------------

// One kept-alive connection posting its share of the pushes on schedule;
// returns the time each call took, in microseconds.
std::vector<uint32_t> Send(const Settings& s, uint16_t port, const std::string& path, int index, int64_t start,
                           std::atomic<int>& failed) {
  std::vector<uint32_t> took;
  int fd = benchtools::Connect(port);
  if (fd < 0) {
    failed += 1;
    return took;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int64_t total = int64_t{s.rate} * s.seconds;
  std::string in;
  char tmp[16384];
  for (int64_t n = index; n < total; n += s.senders) {
    const int64_t due = start + n * 1'000'000'000 / s.rate;
    const int64_t now = NowNs();
    if (due > now) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
    const std::string body = Payload(s.size, n);
    const std::string req = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", path,
        port, body.size(), body);
    const int64_t t0 = NowNs();
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) break;
    // The answer: a head with Content-Length and that many bytes.
    for (;;) {
      size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        std::string head = in.substr(0, end);
        for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (size_t cl = head.find("content-length:"); cl != std::string::npos) {
          length = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
        }
        if (in.size() >= end + 4 + length) {
          if (in.rfind("HTTP/1.1 200", 0) != 0) failed += 1;
          in.erase(0, end + 4 + length);
          break;
        }
      }
      ssize_t r = recv(fd, tmp, sizeof tmp, 0);
      if (r <= 0) {
        close(fd);
        failed += 1;
        return took;
      }
      in.append(tmp, static_cast<size_t>(r));
    }
    took.push_back(static_cast<uint32_t>((NowNs() - t0) / 1000));
  }
  close(fd);
  return took;
}

// ---- one run ------------------------------------------------------------------------

struct Figures {
  bool ok = false;
  int64_t deliveries = 0;
  int64_t expected = 0;
  int64_t leastPerClient = 0;
  int64_t misordered = 0;
  int failedPosts = 0;
  double seconds = 0;  // first push to last delivery
  double perSecond = 0;
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  double callMeanMs = 0, callP99Ms = 0;
  double postSeconds = 0;
};

double Pct(const std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))] / 1000.0;
}

Figures Run(const Settings& s, uint16_t port, const std::string& wsPath, const std::string& pushPath) {
  Figures f;
  std::vector<Client> clients(static_cast<size_t>(s.clients));
  for (auto& c : clients) {
    c.last.assign(static_cast<size_t>(s.senders), -1);
    if (!Handshake(c, port, wsPath)) {
      std::fprintf(stderr, "a client's handshake failed\n");
      return f;
    }
  }
  const int64_t total = int64_t{s.rate} * s.seconds;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> lastDelivery{0};
  const unsigned threads = std::max(1u, s.clientThreads);
  std::vector<std::vector<uint32_t>> lats(threads);
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < threads; ++t) {
    readers.emplace_back([&, t] {
      int ep = epoll_create1(0);
      for (size_t i = t; i < clients.size(); i += threads) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &ev);
      }
      std::vector<char> tmp(256 * 1024);
      epoll_event evs[128];
      auto& lat = lats[t];
      lat.reserve(static_cast<size_t>(total) * (clients.size() / threads + 1));
      while (!stop) {
        int n = epoll_wait(ep, evs, 128, 50);
        const int64_t now = NowNs();
        for (int k = 0; k < n; ++k) {
          Client& c = clients[evs[k].data.u64];
          for (;;) {
            ssize_t r = recv(c.fd, tmp.data(), tmp.size(), 0);
            if (r <= 0) break;
            c.buf.append(tmp.data(), static_cast<size_t>(r));
            if (static_cast<size_t>(r) < tmp.size()) break;
          }
          const int64_t before = c.received;
          Parse(c, lat, now);
          if (c.received != before) {
            int64_t seen = lastDelivery.load();
            while (seen < now && !lastDelivery.compare_exchange_weak(seen, now)) {
            }
          }
        }
      }
      close(ep);
    });
  }
  std::this_thread::sleep_for(300ms);  // the server has taken every client in

  const int64_t start = NowNs() + 50'000'000;
  std::atomic<int> failed{0};
  std::vector<std::vector<uint32_t>> calls(static_cast<size_t>(s.senders));
  std::vector<std::thread> senders;
  for (int i = 0; i < s.senders; ++i) {
    senders.emplace_back([&, i] { calls[static_cast<size_t>(i)] = Send(s, port, pushPath, i, start, failed); });
  }
  for (auto& t : senders) t.join();
  const int64_t posted = NowNs();
  f.postSeconds = (posted - start) / 1e9;
  // Until every client has every push, or nothing more came for 3 s.
  for (;;) {
    std::this_thread::sleep_for(20ms);
    bool all = true;
    for (const auto& c : clients) all = all && c.received >= total;
    const int64_t quietSince = std::max(posted, lastDelivery.load());
    if (all || NowNs() - quietSince > 3'000'000'000) break;
  }
  stop = true;
  for (auto& t : readers) t.join();

  std::vector<uint32_t> all;
  f.leastPerClient = INT64_MAX;
  for (auto& c : clients) {
    f.leastPerClient = std::min(f.leastPerClient, c.received);
    f.misordered += c.misordered;
    f.deliveries += c.received;
    close(c.fd);
  }
  for (auto& l : lats) {
    all.insert(all.end(), l.begin(), l.end());
    std::vector<uint32_t>().swap(l);
  }
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> took;
  for (auto& c : calls) took.insert(took.end(), c.begin(), c.end());
  std::sort(took.begin(), took.end());
  double sum = 0;
  for (uint32_t t : took) sum += t;
  f.expected = total * s.clients;
  f.failedPosts = failed.load();
  f.seconds = std::max(1e-9, (lastDelivery.load() - start) / 1e9);
  f.perSecond = f.deliveries / f.seconds;
  f.p50Ms = Pct(all, 0.5);
  f.p99Ms = Pct(all, 0.99);
  f.maxMs = Pct(all, 1.0);
  f.callMeanMs = took.empty() ? 0 : sum / took.size() / 1000.0;
  f.callP99Ms = Pct(took, 0.99);
  f.ok = f.deliveries == f.expected && f.misordered == 0 && f.failedPosts == 0;
  return f;
}

void Print(const char* name, const Figures& f) {
  std::printf("%-10s %10.0f deliveries/s  p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms  | %lld of %lld delivered, "
              "least per client %lld, %lld out of order, %d posts failed | posting took %.2f s, a call %.2f ms "
              "(p99 %.2f ms)\n",
              name, f.perSecond, f.p50Ms, f.p99Ms, f.maxMs, (long long)f.deliveries, (long long)f.expected,
              (long long)f.leastPerClient, (long long)f.misordered, f.failedPosts, f.postSeconds, f.callMeanMs,
              f.callP99Ms);
  std::fflush(stdout);
}

// ---- the two servers --------------------------------------------------------------

struct Proc {
  pid_t pid = -1;
  int stdinFd = -1;
};

// Starts `argv` with a pipe on its standard input (closing it ends the
// reference) and its standard output to `outFd` or a pipe whose first line is returned.
Proc Start(const std::vector<std::string>& args, int outFd, std::string* firstLine) {
  Proc p;
  int in[2], out[2] = {-1, -1};
  if (pipe(in) != 0) return p;
  if (outFd < 0 && pipe(out) != 0) return p;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outFd >= 0 ? outFd : out[1], STDOUT_FILENO);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  if (out[0] >= 0) posix_spawn_file_actions_addclose(&actions, out[0]);
  const int rc = posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (rc != 0) {
    p.pid = -1;
    close(in[1]);
    return p;
  }
  p.stdinFd = in[1];
  if (firstLine && out[0] >= 0) {
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') firstLine->push_back(ch);
  }
  if (out[0] >= 0) close(out[0]);
  return p;
}

void Stop(Proc& p) {
  if (p.pid <= 0) return;
  close(p.stdinFd);
  kill(p.pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(p.pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (waitpid(p.pid, &status, WNOHANG) == 0) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &status, 0);
  }
  p = Proc{};
}

size_t StatusKb(pid_t pid, const char* key) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::strlen(key)));
  }
  return 0;
}

int64_t TomlInt(const std::string& text, const std::string& key, int64_t fallback) {
  size_t at = text.find(key + " =");
  if (at == std::string::npos) return fallback;
  return std::strtoll(text.c_str() + at + key.size() + 2, nullptr, 10);
}

bool OnlyLoopback() {
  std::ifstream dev("/proc/net/dev");
  std::string line;
  int interfaces = 0;
  while (std::getline(dev, line)) {
    if (line.find(':') == std::string::npos) continue;
    ++interfaces;
    if (line.find("lo:") == std::string::npos) return false;
  }
  return interfaces == 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Settings s;
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  s.program = (here / "pylora").string();
  s.reference = (here / "push_reference").string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? argv[++i] : (std::exit(2), argv[0]); };
    if (a == "--clients") {
      s.clients = std::atoi(next());
    } else if (a == "--rate") {
      s.rate = std::atoi(next());
    } else if (a == "--seconds") {
      s.seconds = std::atoi(next());
    } else if (a == "--size") {
      s.size = static_cast<size_t>(std::atoi(next()));
    } else if (a == "--senders") {
      s.senders = std::max(1, std::atoi(next()));
    } else if (a == "--client-threads") {
      s.clientThreads = static_cast<unsigned>(std::atoi(next()));
    } else if (a == "--program") {
      s.program = next();
    } else if (a == "--reference") {
      s.reference = next();
    } else {
      std::puts("push_bench [--clients 1000] [--rate 1000] [--seconds 10] [--size 1024] [--senders 4] "
                "[--client-threads 4] [--program path/to/pylora] [--reference path/to/push_reference]");
      return a == "--help" ? 0 : 2;
    }
  }
  s.size = std::max<size_t>(s.size, 64);
  if (!OnlyLoopback()) {
    std::fprintf(stderr, "run this in a network namespace of its own: bench/run_push_bench.sh\n");
    return 2;
  }
  std::printf("push fan-out: %d web clients, %d pushes/s of %zu bytes for %d s on %d kept-alive connections; "
              "%u client threads; %u cores\n",
              s.clients, s.rate, s.size, s.seconds, s.senders, s.clientThreads, std::thread::hardware_concurrency());
  std::fflush(stdout);

  // The C broadcaster.
  std::string portLine;
  Proc reference = Start({s.reference, "0"}, -1, &portLine);
  if (reference.pid <= 0 || portLine.empty()) {
    std::fprintf(stderr, "could not start %s\n", s.reference.c_str());
    return 1;
  }
  const Figures theirs = Run(s, static_cast<uint16_t>(std::atoi(portLine.c_str())), "/", "/push");
  const size_t theirRss = StatusKb(reference.pid, "VmHWM:");
  Stop(reference);
  Print("reference", theirs);

  // The program, on its own configuration's port, with a data folder of its own.
  std::string runtime;
  {
    std::ifstream in(fs::path(s.program).parent_path() / "config/server/runtime.toml");
    std::stringstream ss;
    ss << in.rdbuf();
    runtime = ss.str();
  }
  const auto httpPort = static_cast<uint16_t>(TomlInt(runtime, "HttpPort", 19000));
  char tmpl[] = "/tmp/pylora-push-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ::setenv("PYLORA_DATA_DIR", dir.c_str(), 1);
  const int console = ::open((dir + "/console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Proc server = Start({s.program}, console, nullptr);
  ::close(console);
  if (server.pid <= 0) {
    std::fprintf(stderr, "could not start %s\n", s.program.c_str());
    return 1;
  }
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    Client probe;
    up = Handshake(probe, httpPort, "/api/v1/pylora/ws");
    if (probe.fd >= 0) close(probe.fd);
    if (!up) std::this_thread::sleep_for(100ms);
  }
  if (!up) {
    std::fprintf(stderr, "the program did not come up (see %s/console.log)\n", dir.c_str());
    Stop(server);
    return 1;
  }
  std::this_thread::sleep_for(1s);  // start-up settles before the baseline
  const size_t rssBefore = StatusKb(server.pid, "VmRSS:");
  const Figures ours = Run(s, httpPort, "/api/v1/pylora/ws", "/api/pylora/device/zqk/websocket/test");
  const size_t rssAfter = StatusKb(server.pid, "VmRSS:");
  const size_t rssPeak = StatusKb(server.pid, "VmHWM:");
  Stop(server);
  Print("pylora", ours);
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double ratio = theirs.perSecond > 0 ? ours.perSecond / theirs.perSecond : 0;
  const double p99Ratio = theirs.p99Ms > 0 ? ours.p99Ms / theirs.p99Ms : 0;
  std::printf("reference peak RSS %zu KiB\n", theirRss);
  std::printf("server RSS         %zu KiB before, %zu KiB after, peak %zu KiB   (goal: under 200 MB)\n", rssBefore,
              rssAfter, rssPeak);
  std::printf("deliveries/s       %.2fx the reference   (goal: >= 0.9x)\n", ratio);
  std::printf("p99                %.2fx the reference   (goal: <= 2x)\n", p99Ratio);
  std::printf("every push to every client, in order: %s\n", ours.ok ? "yes" : "NO");
  std::fflush(stdout);
  const bool met = ours.ok && ratio >= 0.9 && p99Ratio <= 2.0 && rssPeak < 200 * 1024;
  return met ? 0 : 1;
}
