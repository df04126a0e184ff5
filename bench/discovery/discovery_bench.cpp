// Discovery of a site powering up: N simulated devices announce themselves
// at once, in one burst and never again, to the real program with its
// shipped configuration. Each device answers the project calls as a site's
// devices do (its project, two screens with canvases, its whole device
// information), so the program files every one in its project index.
// Measures the time until every device is online (its online push reached a
// web client), the program's CPU time and most threads meanwhile, the
// announcements the kernel dropped at the listener (its drop counter), and
// the program's resident memory per online device. Then most of the devices
// leave at once while a client checks /health every 50 ms: how long the
// checks took, and whether any failed, until every one that left is pushed
// offline. With --scale, the online phase runs again at each of the given
// fleet sizes, each against a new program: the CPU per device at the largest
// against that at the smallest shows whether the cost grows linearly.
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
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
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
  bool projects = true;
  // Fleet sizes of the scaling runs; none: no scaling runs.
  std::vector<int> scale{500, 4000};
  std::string program;
};

// Goals at the full size.
constexpr double kOnlineGoalSeconds = 5;
constexpr double kCpuGoalSeconds = 10;
constexpr size_t kThreadGoal = 200;
constexpr double kOfflineGoalSeconds = 2;
constexpr double kHealthP99GoalMs = 100;
constexpr double kRssPerDeviceGoalKb = 200;
// CPU per device at the largest scaling size over that at the smallest.
constexpr double kScaleGoalRatio = 1.3;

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

// The figures of one run.
struct Run {
  size_t devices = 0;
  int notSent = 0;
  double sendMs = 0;
  size_t online = 0;
  double allOnline = 0;
  double cpuOnline = 0;
  size_t threadsBefore = 0;
  size_t threadsPeak = 0;
  uint64_t drops = 0;
  size_t rssBefore = 0, rssOnline = 0, rssSettled = 0;
  double rssPerDevice = 0;
  int offlineWhileSettling = 0;
  int greeted = 0;
  // The leaving phase; leaving 0 when it did not run.
  int leaving = 0;
  int pushedOffline = 0;
  double allOffline = 0;
  std::vector<double> checks;  // sorted, ms
  int checksFailed = 0;

  bool AllOnline() const { return online == devices && devices > 0; }
  double CpuPerDeviceMs() const { return online > 0 ? cpuOnline * 1000 / static_cast<double>(online) : 0; }
  double Quantile(double q) const {
    if (checks.empty()) return 0.0;
    return checks[std::min(checks.size() - 1, static_cast<size_t>(q * static_cast<double>(checks.size())))];
  }
};

void StopProgram(pid_t server) {
  ::kill(server, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(server, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (::waitpid(server, &status, WNOHANG) == 0) {
    ::kill(server, SIGKILL);
    ::waitpid(server, &status, 0);
  }
}

// Starts `devices` simulated devices and a new program, announces them all
// at once and waits until every one is online; with `leavePhase`, then lets
// most of them leave. Gives nothing when the devices or the program did not
// start.
std::optional<Run> RunFleet(const Settings& s, int devices, bool leavePhase, uint16_t httpPort, uint16_t udpPort) {
  std::string error;
  auto fleet = benchfleet::StartFleet(
      {.count = devices, .firstIp = "127.0.1.1", .pingInterval = 1000ms, .projects = s.projects}, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "starting the devices failed: %s\n", error.c_str());
    return std::nullopt;
  }

  char tmpl[] = "/tmp/pylora-discovery-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ::setenv("PYLORA_DATA_DIR", dir.c_str(), 1);
  int out = ::open((dir + "/console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t server = benchtools::Spawn({s.program}, out);
  if (out >= 0) ::close(out);
  if (server <= 0) {
    std::fprintf(stderr, "could not start %s\n", s.program.c_str());
    return std::nullopt;
  }

  Run run;
  run.devices = fleet.size();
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
    ::waitpid(server, nullptr, 0);
    return std::nullopt;
  }
  std::this_thread::sleep_for(1s);  // let start-up finish before the baseline
  run.rssBefore = RssKb(server);
  uint64_t dropsBefore = 0;
  UdpDrops(udpPort, &dropsBefore);

  run.threadsBefore = Threads(server);
  const double cpuBefore = CpuSeconds(server);
  Clock::time_point burst;
  run.notSent = benchfleet::AnnounceAll(fleet, udpPort, /*multicast=*/true, &burst);
  run.sendMs = std::chrono::duration<double, std::milli>(Clock::now() - burst).count();

  const auto end = burst + std::chrono::seconds(s.timeoutSeconds);
  run.threadsPeak = run.threadsBefore;
  while (Clock::now() < end) {
    {
      std::lock_guard lock(mu);
      run.online = online.size();
    }
    run.threadsPeak = std::max(run.threadsPeak, Threads(server));
    if (run.online >= fleet.size()) break;
    std::this_thread::sleep_for(5ms);
  }
  run.cpuOnline = CpuSeconds(server) - cpuBefore;
  {
    std::lock_guard lock(mu);
    run.allOnline = std::chrono::duration<double>(lastOnline - burst).count();
  }
  UdpDrops(udpPort, &drops);
  run.drops = drops - dropsBefore;
  run.rssOnline = RssKb(server);
  if (leavePhase) {
    std::this_thread::sleep_for(std::chrono::seconds(s.settleSeconds));  // liveness checks running
    run.rssSettled = RssKb(server);
    run.rssPerDevice = run.online > 0 ? (static_cast<double>(run.rssSettled) - static_cast<double>(run.rssBefore)) /
                                            static_cast<double>(run.online)
                                      : 0;
    {
      std::lock_guard lock(mu);
      run.offlineWhileSettling = offline;
    }
    run.greeted = benchfleet::Greeted(fleet);

    // Most of the devices leave at once; /health is checked every 50 ms
    // until every one of them is pushed offline.
    run.leaving = std::min<int>(s.leave, static_cast<int>(fleet.size()));
    std::atomic<bool> leftAll{false};
    std::thread poller([&] {
      auto next = Clock::now();
      while (!leftAll.load()) {
        double ms = HealthCheck(httpPort, 5000ms);
        if (ms < 0) {
          ++run.checksFailed;
        } else {
          run.checks.push_back(ms);
        }
        next += 50ms;
        std::this_thread::sleep_until(std::max(next, Clock::now()));
      }
    });
    const auto leaveStart = Clock::now();
    for (int i = 0; i < run.leaving; ++i) fleet[static_cast<size_t>(i)]->Stop();
    const auto leaveEnd = leaveStart + std::chrono::seconds(s.timeoutSeconds);
    while (Clock::now() < leaveEnd) {
      {
        std::lock_guard lock(mu);
        run.pushedOffline = offline - run.offlineWhileSettling;
      }
      if (run.pushedOffline >= run.leaving) break;
      std::this_thread::sleep_for(5ms);
    }
    run.allOffline = std::chrono::duration<double>(Clock::now() - leaveStart).count();
    leftAll = true;
    poller.join();
    std::sort(run.checks.begin(), run.checks.end());
  }

  client.reset();
  StopProgram(server);
  for (auto& d : fleet) d->Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return run;
}

void PrintFull(const Run& r) {
  std::printf("devices            %zu announced in one burst (%.1f ms to send, %d not sent)\n", r.devices, r.sendMs,
              r.notSent);
  std::printf("online             %zu of %zu%s\n", r.online, r.devices, r.AllOnline() ? "" : " (TIMED OUT)");
  std::printf("time to all online %.2f s   (goal: under %.0f s)\n", r.allOnline, kOnlineGoalSeconds);
  std::printf("server CPU         %.2f s for the online phase, %.2f ms per device   (goal: under %.0f s)\n",
              r.cpuOnline, r.CpuPerDeviceMs(), kCpuGoalSeconds);
  std::printf("server threads     %zu before, %zu at most while coming online   (goal: at most %zu)\n",
              r.threadsBefore, r.threadsPeak, kThreadGoal);
  std::printf("kernel drops       %llu at the listener   (goal: none)\n", static_cast<unsigned long long>(r.drops));
  std::printf("server RSS         %zu KiB before, %zu KiB all online, %zu KiB settled\n", r.rssBefore, r.rssOnline,
              r.rssSettled);
  std::printf("RSS per device     %.1f KiB   (goal: under %.0f KiB)\n", r.rssPerDevice, kRssPerDeviceGoalKb);
  std::printf("offline pushes     %d while settling\n", r.offlineWhileSettling);
  std::printf("greeted channels   %d\n", r.greeted);
  std::printf("leaving            %d devices left, %d pushed offline in %.2f s   (goal: under %.0f s)\n", r.leaving,
              r.pushedOffline, r.allOffline, kOfflineGoalSeconds);
  std::printf("/health meanwhile  %zu checks, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d failed   (goal: p99 under "
              "%.0f ms, none failed)\n",
              r.checks.size(), r.Quantile(0.5), r.Quantile(0.99), r.checks.empty() ? 0.0 : r.checks.back(),
              r.checksFailed, kHealthP99GoalMs);
  std::fflush(stdout);
}

bool FullGoalsMet(const Run& r) {
  return r.AllOnline() && r.allOnline < kOnlineGoalSeconds && r.cpuOnline < kCpuGoalSeconds &&
         r.threadsPeak <= kThreadGoal && r.drops == 0 && r.rssPerDevice < kRssPerDeviceGoalKb &&
         r.pushedOffline >= r.leaving && r.allOffline < kOfflineGoalSeconds && r.Quantile(0.99) < kHealthP99GoalMs &&
         r.checksFailed == 0;
}

std::vector<int> Sizes(const std::string& text) {
  std::vector<int> sizes;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (int n = std::atoi(item.c_str()); n > 0) sizes.push_back(n);
  }
  return sizes;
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
    } else if (a == "--scale") {
      s.scale = Sizes(next());
    } else if (a == "--no-projects") {
      s.projects = false;
    } else if (a == "--program") {
      s.program = next();
    } else {
      std::puts(
          "discovery_bench [--devices 2000] [--leave 1900] [--timeout 60] [--settle 5] [--scale 500,4000]\n"
          "                [--no-projects] [--program path/to/pylora]\n"
          "  --devices 0 skips the full run; --scale runs the online phase again at each size\n"
          "  (--scale 0: not at all);\n"
          "  --no-projects: the devices answer the project calls 404, as devices without a project");
      return a == "--help" ? 0 : 2;
    }
  }
  // Thousands of devices and their channels, here and in the program.
  if (rlimit r{}; ::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &r);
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
  std::printf("devices with projects: %s\n", s.projects ? "yes" : "no (project calls answered 404)");

  bool met = true;
  if (s.devices > 0) {
    std::optional<Run> full = RunFleet(s, s.devices, /*leavePhase=*/true, httpPort, udpPort);
    if (!full) return 1;
    PrintFull(*full);
    met = FullGoalsMet(*full);
  }
  if (s.scale.size() >= 2) {
    std::vector<Run> runs;
    for (int n : s.scale) {
      std::optional<Run> r = RunFleet(s, n, /*leavePhase=*/false, httpPort, udpPort);
      if (!r) return 1;
      std::printf("scale %5d        %zu online in %.2f s%s, server CPU %.2f s, %.3f ms per device, threads at most %zu\n",
                  n, r->online, r->allOnline, r->AllOnline() ? "" : " (TIMED OUT)", r->cpuOnline, r->CpuPerDeviceMs(),
                  r->threadsPeak);
      std::fflush(stdout);
      met = met && r->AllOnline();
      runs.push_back(std::move(*r));
    }
    const double small = runs.front().CpuPerDeviceMs();
    const double ratio = small > 0 ? runs.back().CpuPerDeviceMs() / small : 0;
    std::printf("CPU per device     %.2fx at %d devices against %d   (goal: within %.1fx)\n", ratio, s.scale.back(),
                s.scale.front(), kScaleGoalRatio);
    met = met && ratio > 0 && ratio <= kScaleGoalRatio;
  }
  std::fflush(stdout);
  return met ? 0 : 1;
}
