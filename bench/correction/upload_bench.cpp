// Screen upload benchmark: a synthetic 3840 x 2160 chroma screen database
// uploaded by the transfer engine to 4 simulated devices (in a child process,
// on 127.0.0.x, answering and discarding every packet), against a direct loop
// in the same run that makes the same tile reads and the same bodies, one
// thread per device. Also: the cut against memcpy of the same bytes, and the
// peak resident memory the engine's upload adds.
//
// Goals: cut throughput >= 0.5 of memcpy; engine upload <= 1.5 x the direct
// loop; peak RSS growth <= 5 x the largest tile per device running.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "coefvaultV4.h"
#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/correction/text.h"
#include "common/model/device_record.h"
#include "common/request/device_http_client.h"
#include "common/request/request.h"
#include "fixture/coefvault_fixture.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/correction/intermedia.h"
#include "support/devicesim/coefficient_api.h"
#include "support/devicesim/sim_device.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace {

using namespace pylora;
using Clock = std::chrono::steady_clock;
using correction::CabinetTemp;

constexpr int kDevices = 4;
constexpr int kScreenW = 3840, kScreenH = 2160;
constexpr int kTileW = 1920, kTileH = 1080;
constexpr int kCabW = 480, kCabH = 270;
constexpr int kRounds = 3;

using benchtools::CurrentRss;
using benchtools::Ms;

std::string Ip(int i) { return fmt::format("127.0.0.{}", 41 + i); }

// The simulated devices, in a child, answer and discard every packet.
benchtools::DeviceChild StartDevices() {
  std::vector<std::string> ips;
  for (int i = 0; i < kDevices; ++i) ips.push_back(Ip(i));
  return benchtools::StartDeviceChild<devicesim::SimCoefficientApi>(ips, [](size_t, devicesim::SimDevice& device) {
    return std::make_unique<devicesim::SimCoefficientApi>(device, devicesim::SimCoefficientApi::Options{false});
  });
}

// Device i covers quadrant i with 4 x 4 cabinets.
std::vector<CabinetTemp> CabinetsOf(int i) {
  std::vector<CabinetTemp> out;
  int x0 = (i % 2) * kTileW, y0 = (i / 2) * kTileH;
  uint64_t id = static_cast<uint64_t>(i) * 100;
  for (int y = 0; y < kTileH; y += kCabH) {
    for (int x = 0; x < kTileW; x += kCabW) out.push_back({++id, {x0 + x, y0 + y, kCabW, kCabH}, {}});
  }
  return out;
}

struct Stages {
  double read = 0, cut = 0, base64 = 0, encode = 0, send = 0;
};

// The same tile reads (one shared splitter, as the engine's operation has)
// and the same bodies, without the engine.
Stages DirectUpload(splitV4::DBSplitter& v4, int fd, int device, const std::string& key) {
  Stages s;
  std::vector<CabinetTemp> cabinets = CabinetsOf(device);
  tandrel::Rect tile{(device % 2) * kTileW, (device / 2) * kTileH, kTileW, kTileH};
  auto t = Clock::now();
  correction::Bytes area = v4.SplitTargetAreaCoefficient(fd, correction::ChromaCoefficientType, tile).value();
  s.read += Ms(Clock::now() - t);
  tandrel::cabinet::CabinetsCoefficient packet;
  for (const CabinetTemp& c : cabinets) {
    int x1 = c.Rect.x - tile.x, y1 = c.Rect.y - tile.y;
    t = Clock::now();
    char* out = nullptr;
    int outLength = 0;
    cutZoneInfoCoefData(area.data(), static_cast<int>(area.size()), x1, y1, x1 + c.Rect.width - 1,
                        y1 + c.Rect.height - 1, 1, kTileW, kTileH, 1, &out, &outLength);
    s.cut += Ms(Clock::now() - t);
    t = Clock::now();
    tandrel::cabinet::RegionCoefficient region;
    region.Region = {{static_cast<uint32_t>(c.Rect.width), static_cast<uint32_t>(c.Rect.height)}, {0, 0}};
    region.CoefficientBase64 = correction::Base64Encode(std::string_view(out, outLength));
    freeMemory(&out);
    packet.push_back({c.CabinetId, std::vector<tandrel::cabinet::RegionCoefficient>{std::move(region)}});
    s.base64 += Ms(Clock::now() - t);
  }
  area = correction::Bytes();
  t = Clock::now();
  std::string body = json::Encode(packet);
  packet.clear();
  s.encode += Ms(Clock::now() - t);
  t = Clock::now();
  DeviceHttpRequest request;
  request.method = "PUT";
  request.url = "http://" + key + correction::GetCoefficientUrl(correction::ChromaCoefficientType);
  request.headers = {{"Content-Type", "application/json"}, {"Application-Id", "bench"}, {"Need-Report-All", ""}};
  request.borrowedBody = body;
  request.timeout = std::chrono::seconds(120);
  vyx::Result<DeviceHttpResponse> answer = SharedDeviceHttpClient().Do(std::move(request));
  if (!answer.ok() || answer.value().body.find("\"code\":0") == std::string::npos) {
    std::fprintf(stderr, "direct send failed: %s\n", answer.error().Text().c_str());
  }
  s.send += Ms(Clock::now() - t);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string level = "DEBUG";  // the shipped configuration's default logger level
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--log-level=", 0) == 0) {
      level = a.substr(12);
    } else {
      std::printf("usage: %s [--log-level=DEBUG|INFO|WARN]\n", argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  benchtools::DeviceChild devices = StartDevices();
  if (devices.pid < 0) {
    std::fprintf(stderr, "simulated devices did not start\n");
    return 1;
  }
  const std::vector<std::string>& keys = devices.keys;

  char dirTemplate[] = "/tmp/pylora-upload-bench-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  vyx::RegisterFrameworkPlugins();
  RegisterDataCenterPlugin();
  SetDataCenterFiles({dir + "/runtime.toml", dir + "/UserConfig"});
  auto loader = benchtools::StartLoader(benchtools::LoaderConfig(dir + "/bench.log", level, "{}"));
  if (!loader) return 1;
  auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
  (void)dc->SetData(DataCenterMemDataDeviceAppID, std::string("bench"));
  for (int i = 0; i < kDevices; ++i) benchtools::PutDevice(*dc, Ip(i), devices.ports[i]);

  coefvault::fixture::Plan plan;
  plan.version = 4;
  plan.seed = 3;
  plan.screen = coefvault::fixture::Screen{"S", kScreenW, kScreenH, {}};
  plan.types = {1};
  std::string db = dir + "/screen.db";
  if (std::string e = coefvault::fixture::Make(plan, db); !e.empty()) {
    std::fprintf(stderr, "fixture: %s\n", e.c_str());
    return 1;
  }

  correction::Intermedia engine(nullptr, vyx::DefaultLogger(), nullptr, dc, nullptr);
  correction::ScreenInfos screen;
  screen.ScreenID = "S";
  screen.RectSize = {kScreenW, kScreenH};
  engine.ScreenInfoMap.ForceReplace("S", screen);
  const double tileBytes = double(kTileW) * kTileH * 18;

  // ---- the cut against memcpy of the same bytes, on a task of its own as
  // the engine's device tasks cut
  double cutMs = 1e18, copyMs = 1e18, md5Ms = 1e18, cutBytes = 0;
  std::thread([&] {
    splitV4::DBSplitter v4;
    int fd = v4.OpenDB(db).value();
    correction::Bytes area =
        v4.SplitTargetAreaCoefficient(fd, correction::ChromaCoefficientType, {0, 0, kTileW, kTileH}).value();
    std::vector<CabinetTemp> cabinets = CabinetsOf(0);
    std::string sink(static_cast<size_t>(kCabW) * kCabH * 18, '\0');
    for (int round = 0; round < 5; ++round) {
      auto t = Clock::now();
      cutBytes = 0;
      for (const CabinetTemp& c : cabinets) {
        correction::Bytes piece =
            v4.CutTargetAreaCoefficient(area, c.Rect, correction::ChromaCoefficientType, 1, {kTileW, kTileH}).value();
        cutBytes += static_cast<double>(piece.size());
      }
      cutMs = std::min(cutMs, Ms(Clock::now() - t));
      t = Clock::now();
      for (const CabinetTemp& c : cabinets) {
        size_t row = static_cast<size_t>(c.Rect.width) * 18;
        for (int y = 0; y < c.Rect.height; ++y) {
          std::memcpy(sink.data() + y * row, area.data() + ((size_t(c.Rect.y) + y) * kTileW + c.Rect.x) * 18, row);
        }
        asm volatile("" : : "r"(sink.data()) : "memory");
      }
      copyMs = std::min(copyMs, Ms(Clock::now() - t));
      // The digest the cut's INFO line carries, alone.
      t = Clock::now();
      for (const CabinetTemp& c : cabinets) {
        size_t row = static_cast<size_t>(c.Rect.width) * 18;
        for (int y = 0; y < c.Rect.height; ++y) {
          std::memcpy(sink.data() + y * row, area.data() + ((size_t(c.Rect.y) + y) * kTileW + c.Rect.x) * 18, row);
        }
        std::string digest = correction::Md5Text(sink);
        asm volatile("" : : "r"(digest.data()) : "memory");
      }
      md5Ms = std::min(md5Ms, Ms(Clock::now() - t) - copyMs);
    }
    (void)v4.CloseDB(fd);
  }).join();

  // ---- engine against the direct loop, best of rounds
  double engineMs = 1e18, directMs = 1e18;
  Stages best;
  size_t rssGrowth = 0;
  for (int round = 0; round <= kRounds; ++round) {  // round 0 warms up
    {
      splitV4::DBSplitter v4;
      splitV2::DBSplitter v2;
      int fd = v4.OpenDB(db).value();
      engine.Progress.Reset(correction::Upload);
      engine.Progress.SetFileDeviceKeyList(keys);
      vyx::SyncLogs();
      size_t before = CurrentRss();
      benchtools::ResetPeakRss();
      auto t = Clock::now();
      std::vector<std::thread> tasks;
      for (int i = 0; i < kDevices; ++i) {
        tasks.emplace_back([&, i] {
          engine.UploadScreenCorrectionData("S", fd, v4, v2, keys[i], correction::V4Version,
                                            correction::ChromaCoefficientType, 18, 1, CabinetsOf(i));
        });
      }
      for (auto& task : tasks) task.join();
      double ms = Ms(Clock::now() - t);
      size_t peak = benchtools::PeakRssBytes();
      if (engine.Progress.Status() != correction::Doing || !engine.Progress.FileDeviceKeyList()->empty()) {
        std::fprintf(stderr, "engine upload failed\n");
        return 1;
      }
      (void)v4.CloseDB(fd);
      if (round > 0) {
        engineMs = std::min(engineMs, ms);
        rssGrowth = std::max(rssGrowth, peak > before ? peak - before : 0);
      }
    }
    {
      splitV4::DBSplitter v4;
      int fd = v4.OpenDB(db).value();
      std::vector<Stages> stages(kDevices);
      auto t = Clock::now();
      std::vector<std::thread> tasks;
      for (int i = 0; i < kDevices; ++i) {
        tasks.emplace_back([&, i] { stages[i] = DirectUpload(v4, fd, i, keys[i]); });
      }
      for (auto& task : tasks) task.join();
      double ms = Ms(Clock::now() - t);
      (void)v4.CloseDB(fd);
      if (round > 0 && ms < directMs) {
        directMs = ms;
        best = {};
        for (const Stages& s : stages) {
          best.read += s.read;
          best.cut += s.cut;
          best.base64 += s.base64;
          best.encode += s.encode;
          best.send += s.send;
        }
      }
    }
  }

  double cutRatio = copyMs / cutMs;
  double uploadRatio = engineMs / directMs;
  double rssBudget = 5 * tileBytes * kDevices;
  std::printf("screen %dx%d chroma, %d devices, %d cabinets each, tile %.1f MB, log level %s\n", kScreenW, kScreenH,
              kDevices, static_cast<int>(CabinetsOf(0).size()), tileBytes / 1e6, level.c_str());
  std::printf("direct loop stages (summed over devices, ms): read %.1f  cut %.1f  base64 %.1f  encode %.1f  send %.1f\n",
              best.read, best.cut, best.base64, best.encode, best.send);
  std::printf("cut: %.1f MB in %.2f ms, memcpy of the same bytes %.2f ms: throughput ratio %.2f (goal >= 0.5) %s\n",
              cutBytes / 1e6, cutMs, copyMs, cutRatio, cutRatio >= 0.5 ? "MET" : "MISSED");
  std::printf("  of the cut: MD5 of the pieces for its INFO line %.2f ms (%s at log level %s); without it ratio %.2f\n",
              md5Ms, level == "DEBUG" || level == "INFO" ? "paid" : "not paid", level.c_str(),
              copyMs / std::max(0.01, level == "DEBUG" || level == "INFO" ? cutMs - md5Ms : cutMs));
  std::printf("upload: engine %.1f ms, direct loop %.1f ms: ratio %.2f (goal <= 1.5) %s\n", engineMs, directMs,
              uploadRatio, uploadRatio <= 1.5 ? "MET" : "MISSED");
  std::printf("peak RSS growth during the engine's upload: %.1f MB, budget 5 x %.1f MB x %d devices = %.1f MB %s\n",
              rssGrowth / 1e6, tileBytes / 1e6, kDevices, rssBudget / 1e6,
              static_cast<double>(rssGrowth) <= rssBudget ? "MET" : "MISSED");

  (void)loader->Stop();
  benchtools::EndForked(devices);
  std::filesystem::remove_all(dir);
  return 0;
}
