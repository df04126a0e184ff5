// Diagnosis start benchmark: a screen of 500 simulated devices (in a child
// process, on 127.0.x.y), started by command 98 of the diagnostics
// component, against the same 500 start requests sent by a test client with
// one thread per device, all at once. Each round measures from the send
// until the last device has its start request; the rounds alternate.
//
// Goals: the component's fan-out at most 1.5 x the parallel client; peak
// threads printed; RSS growth under 100 MB.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "diagnostics_server.h"
#include "common/model/diagnostics_records.h"
#include "common/request/device_http_client.h"
#include "common/request/device_io.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics.h"
#include "support/devicesim/diagnostics_api.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace {

using namespace pylora;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 500;
constexpr int kRounds = 5;
constexpr const char* kScreen = benchtools::ScreenProject::kScreen;

using benchtools::CurrentRss;
using benchtools::Ms;

size_t Threads() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Samples the thread count until stopped.
class ThreadWatch {
 public:
  ThreadWatch() : thread_([this] {
      while (!stop_) {
        size_t n = Threads();
        size_t p = peak_.load();
        while (n > p && !peak_.compare_exchange_weak(p, n)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }) {}
  ~ThreadWatch() {
    stop_ = true;
    thread_.join();
  }
  void Reset() { peak_ = 0; }
  size_t Peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{0};
  std::thread thread_;
};

std::string Ip(int i) { return fmt::format("127.0.{}.{}", 100 + i / 200, 1 + i % 200); }

// The devices live in a child. Asked with the number of start requests each
// device must have, the child answers with the arrival time of the last of
// them.
benchtools::DeviceChild StartFleet() {
  std::vector<std::string> ips;
  for (int i = 0; i < kDevices; ++i) ips.push_back(Ip(i));
  return benchtools::StartDeviceChild<devicesim::SimDiagnosticsApi>(
      ips, [](size_t, devicesim::SimDevice& d) { return std::make_unique<devicesim::SimDiagnosticsApi>(d); },
      [](int in, int out, std::vector<std::unique_ptr<devicesim::SimDiagnosticsApi>>& apis) {
        uint32_t want = 0;
        while (benchtools::ReadExactly(in, &want, sizeof want)) {
          Clock::time_point last{};
          for (auto& api : apis) {
            if (!api->WaitStarts(want, std::chrono::seconds(60))) _exit(4);
            last = std::max(last, api->StartTimes()[want - 1]);
          }
          int64_t ns = last.time_since_epoch().count();
          if (!benchtools::WriteExactly(out, &ns, sizeof ns)) _exit(5);
        }
      });
}

// When the last device had its start request number `want`.
Clock::time_point AllStarted(const benchtools::DeviceChild& f, uint32_t want) {
  if (!benchtools::WriteExactly(f.toChild, &want, sizeof want)) return {};
  int64_t ns = 0;
  if (!benchtools::ReadExactly(f.fromChild, &ns, sizeof ns)) return {};
  return Clock::time_point(Clock::duration(ns));
}

// The screen's devices, as the project index gives them.
using BenchProject = benchtools::ScreenProject;

std::string StartBody() {
  model::DiagnosticsInfoReq req;
  req.ScreenId = kScreen;
  req.Type = std::vector<int64_t>{1, 2, 3};
  req.StartTime = 1700000000;
  return json::Encode(req);
}

}  // namespace

int main() {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("diagbench-{}", getpid());
  benchtools::DeviceChild fleet = StartFleet();
  benchtools::DiagnosticsServer server = benchtools::StartDiagnostics<BenchProject>(dir, fleet);
  if (!server.loader) return 1;
  std::shared_ptr<vyx::CommandDispatcher> commands = server.commands;

  const std::string body = StartBody();
  const std::vector<uint8_t> bodyBytes(body.begin(), body.end());
  // The test client: a client of its own (no connections shared with the
  // component's), one thread per device.
  auto clientIo = std::make_shared<DeviceIo>(2);
  std::unique_ptr<DeviceHttpClient> client = NewDeviceHttpClient(clientIo);
  auto parallel = [&] {
    std::vector<std::thread> threads;
    threads.reserve(BenchProject::Keys().size());
    for (const std::string& key : BenchProject::Keys()) {
      threads.emplace_back([&, key] {
        (void)client->Send("POST", "http://" + key + devicesim::kDiagnosticsStartPath,
                           {{"Content-Type", "application/json"}, {"Application-Id", "bench-app"}, {"Need-Report-All", ""}},
                           body, std::chrono::seconds(30));
      });
    }
    for (auto& t : threads) t.join();
  };
  auto component = [&] {
    vyx::HandleResult r = commands->SendCommand(commands->AllocCommand(98, bodyBytes, "bench"));
    if (!r.value() || r.value()->GetCode() != 0) std::fprintf(stderr, "command 98 failed: %s\n", r.error().Text().c_str());
  };

  ThreadWatch watch;
  const size_t threadsBefore = Threads();
  const size_t rssBefore = CurrentRss();
  benchtools::ResetPeakRss();
  std::vector<double> ratios;
  double bestClient = 1e30, bestComponent = 1e30;
  uint32_t starts = 0;
  size_t peakThreads = 0;
  // One warm-up round each, then the measured ones.
  for (int round = 0; round <= kRounds; ++round) {
    Clock::time_point t0 = Clock::now();
    parallel();
    Clock::time_point clientEnd = AllStarted(fleet, ++starts);
    double clientMs = Ms(clientEnd - t0);

    watch.Reset();
    t0 = Clock::now();
    component();
    Clock::time_point componentEnd = AllStarted(fleet, ++starts);
    double componentMs = Ms(componentEnd - t0);
    peakThreads = std::max(peakThreads, watch.Peak());
    if (round == 0) continue;
    ratios.push_back(componentMs / clientMs);
    bestClient = std::min(bestClient, clientMs);
    bestComponent = std::min(bestComponent, componentMs);
    std::printf("round %d: parallel client %.1f ms, command 98 %.1f ms, ratio %.2f\n", round, clientMs, componentMs,
                componentMs / clientMs);
  }
  std::sort(ratios.begin(), ratios.end());
  double median = ratios[ratios.size() / 2];
  size_t rssGrowth = benchtools::PeakRssBytes() > rssBefore ? benchtools::PeakRssBytes() - rssBefore : 0;
  std::printf("start of %d devices: command 98 / parallel client = %.2f (median of %d rounds; best %.1f / %.1f ms)"
              " goal <= 1.5: %s\n",
              kDevices, median, kRounds, bestComponent, bestClient, median <= 1.5 ? "met" : "MISSED");
  std::printf("threads: %zu before, peak %zu during command 98 rounds\n", threadsBefore, peakThreads);
  std::printf("peak RSS growth %.1f MB, goal < 100 MB: %s\n", rssGrowth / 1048576.0,
              rssGrowth < (size_t{100} << 20) ? "met" : "MISSED");

  (void)server.loader->Stop();
  benchtools::EndForked(fleet);
  std::filesystem::remove_all(dir);
  return 0;
}
