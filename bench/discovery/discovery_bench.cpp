// Discovery of a site powering up: N simulated devices announce themselves
// at once, in one burst and never again, to the real program. Measures the
// time until every device is online (its online push reached a web client),
// the program's CPU time and most threads meanwhile, the announcements the
// kernel dropped at the listener (its drop counter), and the program's
// resident memory per online device. Then most of the devices leave at once
// while a client checks /health every 50 ms: how long the checks took, and
// whether any failed, until every one that left is pushed offline.
//
// It runs the program and the devices in a network namespace of their own
// (bench/run_discovery_bench.sh), so the group membership stays on loopback.
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <fmt/format.h>

#include "bench_tools.h"
#include "push_client.h"
#include "sim_fleet.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
  int devices = 2000;
  int leave = 1900;
  int timeoutSeconds = 60;
  int settleSeconds = 5;
  std::string program;
};

// The program's CPU time so far (user and system), in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream f(text.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && f >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

size_t Threads(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// One GET /health on a new connection: its duration in milliseconds, or a
// negative value when it failed or took over `timeout`.
double HealthCheck(uint16_t port, std::chrono::milliseconds timeout) {
  const auto start = Clock::now();
  int fd = benchtools::Connect(port);
  if (fd < 0) return -1;
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string answer;
  char buf[4096];
  while (ok) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok || answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int64_t TomlInt(const std::string& text, const std::string& key, int64_t fallback) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t k = line.find(key);
    if (k == std::string::npos) continue;
    size_t eq = line.find('=', k);
    if (eq == std::string::npos) continue;
    return std::atoll(line.c_str() + eq + 1);
  }
  return fallback;
}

size_t RssKb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// The listener's line in /proc/net/udp: whether it exists, and its drops.
bool UdpDrops(uint16_t port, uint64_t* drops) {
  std::ifstream udp("/proc/net/udp");
  std::string line;
  std::getline(udp, line);  // header
  std::string want = fmt::format(":{:04X}", port);
  bool found = false;
  *drops = 0;
  while (std::getline(udp, line)) {
    std::istringstream f(line);
    std::string sl, local;
    f >> sl >> local;
    if (local.size() < 5 || local.substr(local.size() - 5) != want) continue;
    std::string last, field;
    while (f >> field) last = field;
    *drops += std::strtoull(last.c_str(), nullptr, 10);
    found = true;
  }
  return found;
}

// The interfaces of this network namespace (not /sys, which may show another's).
bool OnlyLoopback() {
  struct if_nameindex* list = ::if_nameindex();
  if (list == nullptr) return false;
  bool only = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i) only = only && std::string(i->if_name) == "lo";
  ::if_freenameindex(list);
  return only;
}

std::string Between(const std::string& text, const std::string& before, char end) {
  size_t at = text.find(before);
  if (at == std::string::npos) return {};
  at += before.size();
  return text.substr(at, text.find(end, at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  s.program = (fs::read_symlink("/proc/self/exe").parent_path() / "pylora").string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? argv[++i] : (std::exit(2), argv[0]); };
    if (a == "--devices") {
      s.devices = std::atoi(next());
    } else if (a == "--leave") {
      s.leave = std::atoi(next());
    } else if (a == "--timeout") {
      s.timeoutSeconds = std::atoi(next());
    } else if (a == "--settle") {
      s.settleSeconds = std::atoi(next());
    } else if (a == "--program") {
      s.program = next();
    } else {
      std::puts("discovery_bench [--devices 2000] [--leave 1900] [--timeout 60] [--settle 5] [--program path/to/pylora]");
      return a == "--help" ? 0 : 2;
    }
  }
  if (!OnlyLoopback()) {
    std::fprintf(stderr, "run this in a network namespace of its own: bench/run_discovery_bench.sh\n");
    return 2;
  }

  std::string runtime;
  {
    std::ifstream in(fs::path(s.program).parent_path() / "config/server/runtime.toml");
    std::stringstream ss;
    ss << in.rdbuf();
    runtime = ss.str();
  }
  const auto httpPort = static_cast<uint16_t>(TomlInt(runtime, "HttpPort", 19000));
  const auto udpPort = static_cast<uint16_t>(TomlInt(runtime, "DiscoveryPort", 54622));

  std::string error;
  auto fleet = benchfleet::StartFleet({.count = s.devices, .firstIp = "127.0.1.1", .pingInterval = 1000ms}, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "starting the devices failed: %s\n", error.c_str());
    return 1;
  }

  char tmpl[] = "/tmp/pylora-discovery-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ::setenv("PYLORA_DATA_DIR", dir.c_str(), 1);
  int out = ::open((dir + "/console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t server = benchtools::Spawn({s.program}, out);
  if (server <= 0) {
    std::fprintf(stderr, "could not start %s\n", s.program.c_str());
    return 1;
  }

  std::mutex mu;
  std::set<std::string> online;
  int offline = 0;
  Clock::time_point lastOnline;
  std::unique_ptr<benchfleet::PushClient> client;
  auto deadline = Clock::now() + 30s;
  uint64_t drops = 0;
  while (Clock::now() < deadline) {
    client = benchfleet::PushClient::Connect(
        httpPort,
        [&](const std::string& push) {
          if (push.find("\"eventType\":\"DeviceOnlineChange\"") == std::string::npos) return;
          std::string ip = Between(push, "\"ip\":\"", '"');
          std::lock_guard lock(mu);
          if (push.find("\"onlineStatus\":1") != std::string::npos) {
            if (online.insert(ip).second) lastOnline = Clock::now();
          } else {
            ++offline;
          }
        },
        &error);
    if (client && UdpDrops(udpPort, &drops)) break;
    client.reset();
    std::this_thread::sleep_for(100ms);
  }
  if (!client) {
    std::fprintf(stderr, "the program did not come up: %s (see %s/console.log)\n", error.c_str(), dir.c_str());
    ::kill(server, SIGKILL);
    return 1;
  }
  std::this_thread::sleep_for(1s);  // let start-up finish before the baseline
  const size_t rssBefore = RssKb(server);
  uint64_t dropsBefore = 0;
  UdpDrops(udpPort, &dropsBefore);

  const size_t threadsBefore = Threads(server);
  const double cpuBefore = CpuSeconds(server);
  Clock::time_point burst;
  const int failed = benchfleet::AnnounceAll(fleet, udpPort, /*multicast=*/true, &burst);
  const double sendMs = std::chrono::duration<double, std::milli>(Clock::now() - burst).count();

  const auto end = burst + std::chrono::seconds(s.timeoutSeconds);
  size_t count = 0;
  size_t threadsPeak = threadsBefore;
  while (Clock::now() < end) {
    {
      std::lock_guard lock(mu);
      count = online.size();
    }
    threadsPeak = std::max(threadsPeak, Threads(server));
    if (count >= fleet.size()) break;
    std::this_thread::sleep_for(5ms);
  }
  const double cpuOnline = CpuSeconds(server) - cpuBefore;
  double allOnline = 0;
  {
    std::lock_guard lock(mu);
    allOnline = std::chrono::duration<double>(lastOnline - burst).count();
  }
  UdpDrops(udpPort, &drops);
  const size_t rssOnline = RssKb(server);
  std::this_thread::sleep_for(std::chrono::seconds(s.settleSeconds));  // liveness checks running
  const size_t rssSettled = RssKb(server);
  int offlineSeen = 0;
  {
    std::lock_guard lock(mu);
    offlineSeen = offline;
  }

  // Most of the devices leave at once; /health is checked every 50 ms until
  // every one of them is pushed offline.
  const int leaving = std::min<int>(s.leave, static_cast<int>(fleet.size()));
  std::vector<double> checks;
  int checksFailed = 0;
  std::atomic<bool> leftAll{false};
  std::thread poller([&] {
    auto next = Clock::now();
    while (!leftAll.load()) {
      double ms = HealthCheck(httpPort, 5000ms);
      if (ms < 0) {
        ++checksFailed;
      } else {
        checks.push_back(ms);
      }
      next += 50ms;
      std::this_thread::sleep_until(std::max(next, Clock::now()));
    }
  });
  const auto leaveStart = Clock::now();
  for (int i = 0; i < leaving; ++i) fleet[static_cast<size_t>(i)]->Stop();
  const auto leaveEnd = leaveStart + std::chrono::seconds(s.timeoutSeconds);
  int offlineNow = 0;
  while (Clock::now() < leaveEnd) {
    {
      std::lock_guard lock(mu);
      offlineNow = offline - offlineSeen;
    }
    if (offlineNow >= leaving) break;
    std::this_thread::sleep_for(5ms);
  }
  const double allOffline = std::chrono::duration<double>(Clock::now() - leaveStart).count();
  leftAll = true;
  poller.join();
  std::sort(checks.begin(), checks.end());
  auto quantile = [&](double q) {
    if (checks.empty()) return 0.0;
    return checks[std::min(checks.size() - 1, static_cast<size_t>(q * static_cast<double>(checks.size())))];
  };

  const double perDevice = count > 0 ? (static_cast<double>(rssSettled) - static_cast<double>(rssBefore)) / count : 0;
  std::printf("devices            %zu announced in one burst (%.1f ms to send, %d not sent)\n", fleet.size(), sendMs,
              failed);
  std::printf("online             %zu of %zu%s\n", count, fleet.size(), count < fleet.size() ? " (TIMED OUT)" : "");
  std::printf("time to all online %.2f s   (goal: under 5 s)\n", allOnline);
  std::printf("server CPU         %.2f s for the online phase   (goal: under 20 s)\n", cpuOnline);
  std::printf("server threads     %zu before, %zu at most while coming online   (goal: at most 200)\n", threadsBefore,
              threadsPeak);
  std::printf("kernel drops       %llu at the listener   (goal: none)\n",
              static_cast<unsigned long long>(drops - dropsBefore));
  std::printf("server RSS         %zu KiB before, %zu KiB all online, %zu KiB after %d s more\n", rssBefore, rssOnline,
              rssSettled, s.settleSeconds);
  std::printf("RSS per device     %.1f KiB   (goal: under 200 KiB)\n", perDevice);
  std::printf("offline pushes     %d while settling\n", offlineSeen);
  std::printf("greeted channels   %d\n", benchfleet::Greeted(fleet));
  std::printf("leaving            %d devices left, %d pushed offline in %.2f s\n", leaving, offlineNow, allOffline);
  std::printf("/health meanwhile  %zu checks, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d failed   (goal: p99 under 100 ms, "
              "none failed)\n",
              checks.size(), quantile(0.5), quantile(0.99), checks.empty() ? 0.0 : checks.back(), checksFailed);
  std::fflush(stdout);

  client.reset();
  ::kill(server, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(server, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (::waitpid(server, &status, WNOHANG) == 0) {
    ::kill(server, SIGKILL);
    ::waitpid(server, &status, 0);
  }
  for (auto& d : fleet) d->Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  bool met = count == fleet.size() && allOnline < 5 && cpuOnline < 20 && threadsPeak <= 200 && drops == dropsBefore &&
             perDevice < 200 && offlineNow >= leaving && quantile(0.99) < 100 && checksFailed == 0;
  return met ? 0 : 1;
}
