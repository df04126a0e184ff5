// Origin-point export benchmark: command 102 of the diagnostics component
// over 50 simulated devices (in a child process, on 127.0.x.y) holding
// 8 MiB snapshots each, against the same fetches by a client of its own,
// one thread per device, each answer decoded from base64, and libzip
// zipping the buffers into a file. The rounds alternate.
//
// Goals: the command at most 1.5 x the fetches plus libzip; the command's
// peak RSS growth at most 2.5 x the snapshots' total.
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "common/request/device_exchange.h"
#include "common/request/device_http_client.h"
#include "common/request/device_io.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point.h"
#include "support/devicesim/origin_point_api.h"
#include "support/devicesim/sim_device.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace {

using namespace pylora;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 50;
constexpr size_t kSnapshotBytes = size_t{8} << 20;
constexpr int kRounds = 2;
constexpr const char* kScreen = benchtools::ScreenProject::kScreen;

using benchtools::CurrentRss;
using benchtools::Ms;

std::string Ip(int i) { return fmt::format("127.0.120.{}", 1 + i); }
std::string Serial(int i) { return fmt::format("SN-{:04}", i); }

// The devices live in a child; their buffers stay out of this process's
// figures.
benchtools::DeviceChild StartFleet() {
  std::vector<std::string> ips;
  for (int i = 0; i < kDevices; ++i) ips.push_back(Ip(i));
  return benchtools::StartDeviceChild<devicesim::SimOriginPointApi>(ips, [](size_t i, devicesim::SimDevice& d) {
    auto api = std::make_unique<devicesim::SimOriginPointApi>(d);
    // Bytes that do not compress, as settings snapshots of real devices
    // mostly do not either.
    api->SetSnapshot(benchtools::Noise(kSnapshotBytes, i + 1));
    return api;
  });
}

// The screen's devices, with a serial number each.
class BenchProject final : public benchtools::ScreenProject {
 public:
  std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string& key) override {
    auto it = std::find(Keys().begin(), Keys().end(), key);
    if (it == Keys().end()) return std::nullopt;
    model::DeviceInfo info;
    info.DeviceSN = Serial(static_cast<int>(it - Keys().begin()));
    info.DeviceCustomName = "controller";
    return info;
  }
};

// The fetches and libzip: every device at once on a thread of its own, each
// answer decoded as it arrives, then one archive of the buffers.
bool FetchAndZip(DeviceHttpClient& client, const std::vector<std::string>& keys, const std::string& path) {
  std::vector<std::string> snapshots(keys.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < keys.size(); ++i) {
    threads.emplace_back([&, i] {
      vyx::Result<DeviceHttpResponse> answer =
          client.Send("GET", "http://" + keys[i] + diagnostics::kOPDExportPath + kScreen,
                      {{"Content-Type", "application/json"}, {"Application-Id", "bench-app"}}, std::nullopt,
                      std::chrono::seconds(180));
      if (!answer.ok()) return;
      vyx::Result<std::string_view> data = EnvelopeDataView(answer.value().body);
      if (!data.ok()) return;
      snapshots[i] = diagnostics::DecodeSnapshotReply(data.value()).bytes;
    });
  }
  for (auto& t : threads) t.join();
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (snapshots[i].empty()) {
      zip_discard(za);
      return false;
    }
    zip_source_t* src = zip_source_buffer(za, snapshots[i].data(), snapshots[i].size(), 0);
    zip_int64_t idx = zip_file_add(za, Serial(static_cast<int>(i)).c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  }
  return zip_close(za) == 0;
}

}  // namespace

int main() {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("opdbench-{}", getpid());
  benchtools::DeviceChild fleet = StartFleet();
  benchtools::DiagnosticsServer server = benchtools::StartDiagnostics<BenchProject>(dir, fleet);
  if (!server.loader) return 1;
  std::shared_ptr<vyx::CommandDispatcher> commands = server.commands;

  const std::string exportPath = (dir / "export.opd").string();
  const std::string body = fmt::format(R"({{"screenId":"{}","exportPath":"{}"}})", kScreen, exportPath);
  const std::vector<uint8_t> bodyBytes(body.begin(), body.end());
  auto clientIo = std::make_shared<DeviceIo>(2);
  std::unique_ptr<DeviceHttpClient> client = NewDeviceHttpClient(clientIo);
  const double total = static_cast<double>(kSnapshotBytes) * kDevices;

  double bestBase = 1e30, bestCommand = 1e30;
  size_t worstGrowth = 0;
  std::vector<double> ratios;
  for (int round = 1; round <= kRounds; ++round) {
    Clock::time_point t0 = Clock::now();
    if (!FetchAndZip(*client, BenchProject::Keys(), (dir / "base.zip").string())) std::fprintf(stderr, "fetches failed\n");
    double baseMs = Ms(Clock::now() - t0);
    std::filesystem::remove(dir / "base.zip");

    size_t rssBefore = CurrentRss();
    benchtools::ResetPeakRss();
    t0 = Clock::now();
    vyx::HandleResult r = commands->SendCommand(commands->AllocCommand(model::CmdCodeExportOriginPointData, bodyBytes, "bench"));
    double commandMs = Ms(Clock::now() - t0);
    size_t peak = benchtools::PeakRssBytes();
    size_t growth = peak > rssBefore ? peak - rssBefore : 0;
    if (!r.value() || r.value()->GetCode() != 0) std::fprintf(stderr, "command 102 failed: %s\n", r.error().Text().c_str());
    std::filesystem::remove(exportPath);
    worstGrowth = std::max(worstGrowth, growth);
    bestBase = std::min(bestBase, baseMs);
    bestCommand = std::min(bestCommand, commandMs);
    ratios.push_back(commandMs / baseMs);
    std::printf("round %d: fetches + libzip %.0f ms, command 102 %.0f ms, ratio %.2f; command's peak RSS growth %.0f MiB"
                " (%.2f x the snapshots)\n",
                round, baseMs, commandMs, commandMs / baseMs, growth / 1048576.0, growth / total);
  }
  double worstRatio = *std::max_element(ratios.begin(), ratios.end());
  std::printf("export of %d x %zu MiB: command 102 / (fetches + libzip) = %.2f at worst (best %.0f / %.0f ms), goal <= 1.5:"
              " %s\n",
              kDevices, kSnapshotBytes >> 20, worstRatio, bestCommand, bestBase, worstRatio <= 1.5 ? "met" : "MISSED");
  std::printf("peak RSS growth %.0f MiB = %.2f x the snapshots' %.0f MiB, goal <= 2.5: %s\n", worstGrowth / 1048576.0,
              worstGrowth / total, total / 1048576.0, worstGrowth <= 2.5 * total ? "met" : "MISSED");

  (void)server.loader->Stop();
  benchtools::EndForked(fleet);
  std::filesystem::remove_all(dir);
  return 0;
}
