// Download benchmark: one simulated device (in a child process) answers a
// cabinet export packet whose one line is about 120 MB; the engine saves it,
// parses it and writes the object into a new V4 database. Its parse-and-write
// time (the export less a plain download of the same packet in the same run)
// is set against base64 decoding of the same text alone, and the peak
// resident memory the export adds against the line's size.
//
// Goals: parse-and-write <= 2 x base64 decoding alone; peak RSS growth
// during download and parse <= 3 x the line.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/correction/text.h"
#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/correction/intermedia.h"
#include "plugin/servicehandler/correction/packet_line.h"
#include "support/devicesim/coefficient_api.h"
#include "support/devicesim/sim_device.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace {

using namespace pylora;
using Clock = std::chrono::steady_clock;

// About 120 MB of base64: 2500 x 2000 pixels of 18 bytes.
constexpr uint32_t kW = 2500, kH = 2000;
constexpr uint64_t kCabinet = 7;
constexpr const char* kDeviceIp = "127.0.0.45";

using benchtools::CurrentRss;
using benchtools::Ms;

// No screen is known: one parser task.
class NoProject final : public benchtools::StubProject {
 public:
  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string&) override {
    return vyx::Error::New("none");
  }
  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string&, model::CabinetInfoType,
                                                model::CabinetInfoType) override {
    return vyx::Error::New("none");
  }
};

// The device, in a child, answers every download with one answer made
// beforehand, so that downloads take the same time.
benchtools::DeviceChild StartDevice() {
  return benchtools::StartDeviceChild<devicesim::SimCoefficientApi>(
      {kDeviceIp}, [](size_t, devicesim::SimDevice& device) {
        auto api = std::make_unique<devicesim::SimCoefficientApi>(device);
        tandrel::cabinet::CabinetsCoefficient answer;
        answer.push_back({kCabinet, std::vector<tandrel::cabinet::RegionCoefficient>{
                                        {{{kW, kH}, {0, 0}},
                                         correction::Base64Encode(devicesim::SimCoefficientApi::PixelBytes(
                                             0, kCabinet, 0, 0, kW, kH, 18))}}});
        api->SetDownloadAnswer(200, json::Encode(answer) + "\n");
        return api;
      });
}

}  // namespace

int main() {
  benchtools::DeviceChild device = StartDevice();
  if (device.pid < 0) {
    std::fprintf(stderr, "simulated device did not start\n");
    return 1;
  }
  const std::string key = device.keys[0];
  char dirTemplate[] = "/tmp/pylora-download-bench-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  vyx::RegisterFrameworkPlugins();
  RegisterDataCenterPlugin();
  SetDataCenterFiles({dir + "/runtime.toml", dir + "/UserConfig"});
  auto loader = benchtools::StartLoader(benchtools::LoaderConfig(dir + "/bench.log", "DEBUG", "{}"));
  if (!loader) return 1;
  auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
  benchtools::PutDevice(*dc, kDeviceIp, device.ports[0]);

  correction::EngineOptions options;
  options.downloadRoot = dir + "/Download/coefficient";
  options.downloadSpacing = std::chrono::nanoseconds(0);
  correction::Intermedia engine(std::make_shared<NoProject>(), vyx::DefaultLogger(), nullptr, dc, nullptr, options);

  correction::ObjCorrectionParams objects;
  objects.MaxSize = int64_t{kW} * kH;
  objects.ObjParams.push_back(
      {"BIG", "", {kCabinet, std::vector<tandrel::cabinet::RegionCoefficient>{{{{kW, kH}, {0, 0}}, ""}}}});
  tandrel::cabinet::CabinetsCoefficient request;
  request.push_back({kCabinet, std::vector<tandrel::cabinet::RegionCoefficient>{{{{kW, kH}, {0, 0}}, ""}}});

  // The line's base64 text, decoded alone in every round beside the export.
  const std::string text =
      correction::Base64Encode(devicesim::SimCoefficientApi::PixelBytes(0, kCabinet, 0, 0, kW, kH, 18));
  const size_t lineBytes = text.size();
  // Medians of the rounds: the host may be busy with other work.
  constexpr int kRounds = 5;
  std::vector<double> decodes, downloads, exports, parses;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };

  size_t growth = 0;
  for (int round = 0; round < kRounds; ++round) {
    {
      std::string out;
      auto t = Clock::now();
      correction::Base64Decode(text, &out);
      decodes.push_back(Ms(Clock::now() - t));
    }
    auto t = Clock::now();
    if (vyx::Error e = engine.SendDownloadRequest(key, correction::GetCoefficientUrl(correction::ChromaCoefficientType),
                                                  dir + "/plain.json", json::Encode(request),
                                                  std::chrono::seconds(300))) {
      std::fprintf(stderr, "download: %s\n", e.Text().c_str());
      return 1;
    }
    downloads.push_back(Ms(Clock::now() - t));
    if (round == 0) {
      // The stages of parse-and-write, one by one, on the saved packet.
      std::string saved;
      {
        std::ifstream in(dir + "/plain.json", std::ios::binary);
        saved.assign(std::istreambuf_iterator<char>(in), {});
      }
      while (!saved.empty() && saved.back() == '\n') saved.pop_back();
      auto s0 = Clock::now();
      tandrel::cabinet::CabinetsCoefficient list;
      correction::PacketLineDecoder decoder;
      (void)decoder.Decode(saved, &list);
      auto s1 = Clock::now();
      correction::ObjCorrectionData record{"STAGE", {}, {kW, kH}};
      correction::Base64Decode(decoder.Text(list[0].CoefficientList->at(0)), &record.Data);
      auto s2 = Clock::now();
      std::string stageDb = dir + "/stage.db";
      { std::ofstream(stageDb).flush(); }
      splitV4::DBSplitter v4;
      int fd = v4.OpenDB(stageDb).value();
      auto s3 = Clock::now();
      (void)v4.WriteTargetObjCoefficient(fd, correction::CabinetType, correction::ChromaCoefficientType, {record}, {});
      auto s4 = Clock::now();
      (void)v4.CloseDB(fd);
      std::printf("parse-and-write stages (ms): line decoding %.1f  base64 decoding %.1f  database write %.1f\n",
                  Ms(s1 - s0), Ms(s2 - s1), Ms(s4 - s3));
    }
    std::filesystem::remove(dir + "/plain.json");

    std::string db = dir + "/export.db";
    std::filesystem::remove(db);
    { std::ofstream(db).flush(); }
    splitV4::DBSplitter v4;
    int fd = v4.OpenDB(db).value();
    (void)v4.WriteDBInfo(fd, correction::CabinetType);
    engine.Progress.Reset(correction::Export);
    engine.Progress.SetFileDeviceKeyList({key});
    vyx::SyncLogs();
    size_t before = CurrentRss();
    benchtools::ResetPeakRss();
    t = Clock::now();
    engine.ExportCabinetCorrectionData("S", fd, correction::CabinetType, v4, objects, key,
                                       correction::ChromaCoefficientType, {});
    double ms = Ms(Clock::now() - t);
    size_t peak = benchtools::PeakRssBytes();
    if (engine.Progress.Status() != correction::Doing || !engine.Progress.FileDeviceKeyList()->empty()) {
      std::fprintf(stderr, "export failed\n");
      return 1;
    }
    (void)v4.CloseDB(fd);
    exports.push_back(ms);
    parses.push_back(ms - downloads.back());
    growth = std::max(growth, peak > before ? peak - before : 0);
  }

  const double decodeMs = median(decodes), downloadMs = median(downloads), exportMs = median(exports);
  const double parseMs = median(parses);
  const double ratio = parseMs / decodeMs;
  std::printf("one line of %.1f MB (an object of %ux%u chroma pixels)\n", lineBytes / 1e6, kW, kH);
  std::printf("medians of %d rounds: export %.1f ms, download alone %.1f ms, parse-and-write (export less its "
              "round's download) %.1f ms; base64 decoding alone %.1f ms\n",
              kRounds, exportMs, downloadMs, parseMs, decodeMs);
  std::printf("parse-and-write / base64 decoding: %.2f (goal <= 2) %s\n", ratio, ratio <= 2 ? "MET" : "MISSED");
  std::printf("peak RSS growth during download and parse: %.1f MB, budget 3 x %.1f MB = %.1f MB %s\n",
              growth / 1e6, lineBytes / 1e6, 3 * lineBytes / 1e6,
              static_cast<double>(growth) <= 3.0 * static_cast<double>(lineBytes) ? "MET" : "MISSED");
  (void)loader->Stop();
  benchtools::EndForked(device);
  std::filesystem::remove_all(dir);
  return 0;
}
