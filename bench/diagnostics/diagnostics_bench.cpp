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

#include "bench_tools.h"
#include "common/model/diagnostics_records.h"
#include "common/request/device_http_client.h"
#include "common/request/device_io.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics.h"
#include "support/devicesim/diagnostics_api.h"
#include "support/devicesim/sim_device.h"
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
constexpr const char* kScreen = "bench-screen";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

size_t CurrentRss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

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

// The devices live in a child: their threads and buffers stay out of this
// process's figures. Asked with the number of start requests each device
// must have, the child answers with the arrival time of the last of them.
struct Fleet {
  pid_t pid = -1;
  int toChild = -1, fromChild = -1;
  std::vector<std::string> keys;
};

Fleet StartFleet() {
  int up[2], down[2];
  Fleet f;
  if (pipe(up) != 0 || pipe(down) != 0) return f;
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    std::vector<std::unique_ptr<devicesim::SimDevice>> devices;
    std::vector<std::unique_ptr<devicesim::SimDiagnosticsApi>> apis;
    for (int i = 0; i < kDevices; ++i) {
      devices.push_back(std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{Ip(i)}));
      if (devices.back()->Start()) _exit(2);
      apis.push_back(std::make_unique<devicesim::SimDiagnosticsApi>(*devices.back()));
      uint16_t port = devices.back()->Port();
      if (write(up[1], &port, sizeof port) != sizeof port) _exit(3);
    }
    uint32_t want = 0;
    while (read(down[0], &want, sizeof want) == sizeof want) {
      Clock::time_point last{};
      for (auto& api : apis) {
        if (!api->WaitStarts(want, std::chrono::seconds(60))) _exit(4);
        last = std::max(last, api->StartTimes()[want - 1]);
      }
      int64_t ns = last.time_since_epoch().count();
      if (write(up[1], &ns, sizeof ns) != sizeof ns) _exit(5);
    }
    apis.clear();
    devices.clear();
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  for (int i = 0; i < kDevices; ++i) {
    uint16_t port = 0;
    if (read(up[0], &port, sizeof port) != sizeof port) return f;
    f.keys.push_back(fmt::format("{}:{}", Ip(i), port));
  }
  f.pid = pid;
  f.toChild = down[1];
  f.fromChild = up[0];
  return f;
}

// When the last device had its start request number `want`.
Clock::time_point AllStarted(const Fleet& f, uint32_t want) {
  if (write(f.toChild, &want, sizeof want) != sizeof want) return {};
  int64_t ns = 0;
  if (read(f.fromChild, &ns, sizeof ns) != sizeof ns) return {};
  return Clock::time_point(Clock::duration(ns));
}

// The screen's devices, as the project index gives them.
class BenchProject final : public vyx::Component, public IProject {
 public:
  static constexpr const char* kComponentId = "go.bench.diagproject";
  BenchProject() : vyx::Component(kComponentId) {}
  static std::vector<std::string>& Keys() {
    static std::vector<std::string> keys;
    return keys;
  }
  std::vector<std::string> GetDeviceListInScreen(const std::string& screenId) override {
    return screenId == kScreen ? Keys() : std::vector<std::string>{};
  }
  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string&) override {
    return tandrel::device::DeviceInfo{};
  }
  std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string&) override { return std::nullopt; }
  vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string&) override { return std::string(); }
  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string&, model::CabinetInfoType,
                                                model::CabinetInfoType) override {
    return model::ScreensInfo{};
  }
  std::vector<std::string> GetScreenListInProject(const std::string&) override { return {}; }
  std::map<std::string, std::vector<std::string>> GetScreenMap() override { return {}; }
  vyx::Error SaveProjectDocData(const std::string&, const std::string&) override { return {}; }
  correction::ScreenInfos ScreenTopologyCabinets(const std::string&) override { return {}; }
  correction::ScreenInfos SortScreenCanvasRect(const std::string&) override { return {}; }
  vyx::Error UpdateProjectDocData(const std::string&, const std::vector<std::string>&, bool) override { return {}; }
};

std::string StartBody() {
  model::DiagnosticsInfoReq req;
  req.ScreenId = kScreen;
  req.Type = std::vector<int64_t>{1, 2, 3};
  req.StartTime = 1700000000;
  return json::Encode(req);
}

}  // namespace

int main() {
  // A program folder of its own: the component reads the runtime file and
  // writes under the data folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("diagbench-{}", getpid());
  std::filesystem::create_directories(dir / "config/server");
  std::ofstream(dir / "config/server/runtime.toml") << "[PyloraPath]\n  ProgramName = \"pylora\"\n";
  ::setenv("PYLORA_DATA_DIR", (dir / "data").c_str(), 1);
  std::filesystem::current_path(dir);

  Fleet fleet = StartFleet();
  if (fleet.pid < 0) {
    std::fprintf(stderr, "simulated devices did not start\n");
    return 1;
  }
  BenchProject::Keys() = fleet.keys;

  vyx::RegisterFrameworkPlugins();
  RegisterDataCenterPlugin();
  diagnostics::RegisterDiagnosticsPlugin();
  vyx::PluginInfo p{"go.bench.diagfakes", "1.0.0",
                    {{BenchProject::kComponentId, "1.0.0", vyx::MakeCreator<BenchProject>(), ""}}};
  (void)vyx::RegisterPlugin(p);
  SetDataCenterFiles({(dir / "runtime.toml").string(), (dir / "UserConfig").string()});
  std::ofstream(dir / "runtime.toml") << "[Protocol]\n  Version = \"V1.1\"\n";
  auto loader = std::dynamic_pointer_cast<vyx::IVYXApplication>(vyx::CreateObject(vyx::kApplicationId));
  std::string config = fmt::format(R"(
[[logger]]
group = ""
minlevel = "ERROR"
maxlevel = "FATAL"
[[objects.object]]
componentID = "go.vyx.vyxexcep"
objectName = "exception"
initParm = '{{"logRootPath":"{}","taskRecover":true}}'
[[objects.object]]
componentID = "go.vyx.commandDispatcher"
objectName = "commandDispatcher"
[[objects.object]]
componentID = "go.vyx.eventDispatcher"
objectName = "eventDispatcher"
[[objects.object]]
componentID = "go.pylora.datacenter"
objectName = "datacenter"
[[objects.object]]
componentID = "{}"
objectName = "servicehandler.project"
[[objects.object]]
componentID = "go.pylora.servicehandler.screen.diagnostics"
objectName = "servicehandler.diagnostics"
)",
                                   (dir / "exception").string(), BenchProject::kComponentId);
  if (!loader || loader->Start(config)) {
    std::fprintf(stderr, "loader did not start\n");
    return 1;
  }
  auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
  auto commands = std::dynamic_pointer_cast<vyx::CommandDispatcher>(vyx::FindObject("commandDispatcher"));
  (void)dc->SetData(DataCenterMemDataDeviceAppID, std::string("bench-app"));

  const std::string body = StartBody();
  const std::vector<uint8_t> bodyBytes(body.begin(), body.end());
  // The test client: a client of its own (no connections shared with the
  // component's), one thread per device.
  auto clientIo = std::make_shared<DeviceIo>(2);
  std::unique_ptr<DeviceHttpClient> client = NewDeviceHttpClient(clientIo);
  auto parallel = [&] {
    std::vector<std::thread> threads;
    threads.reserve(fleet.keys.size());
    for (const std::string& key : fleet.keys) {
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

  (void)loader->Stop();
  close(fleet.toChild);
  int status = 0;
  waitpid(fleet.pid, &status, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
