// Packet library benchmark, one run:
// - AddVyxInfo of 1,000 records (base64 JSON rows, one transaction) against
//   a bare prepared INSERT of the same rows in one transaction on a second
//   file. Goal: at most 1.5 times the bare insert.
// - The import of one 200 MiB packet (an incompressible firmware entry):
//   peak RSS growth during the import at most 2.5 times the packet.
#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/zip_archive.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "common/json/json.h"

namespace {

using namespace pylora::cabinetpacket;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kOuter = "bench-Outer#1";
constexpr const char* kInner = "bench-Inner%2";

using benchtools::Ms;
using benchtools::Noise;
using benchtools::ResetPeakRss;
using benchtools::StatusBytes;

class NullLogger : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return false; }
  void Write(vyx::Level, const vyx::SourceLocation&, std::string) override {}
};

std::string TempFolder() {
  std::string tmpl = (fs::temp_directory_path() / "pylora-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  return tmpl;
}

VYXInfo Record(int i) {
  VYXInfo info;
  VyxBaseInfo& b = info.BaseInfo;
  b.FormatVersion = 3;
  b.PackName = fmt::format("Pack{}", i);
  b.CreatTime = "20240102030405";
  VyxFileInfo& f = info.FileInfo;
  f.FormatVersion = 3;
  f.PackName = b.PackName;
  f.CreatTime = b.CreatTime;
  f.VyxFilePath = "/data/vyx/origin/" + b.PackName + b.CreatTime + ".vyx";
  f.VyxDirPath = "/data/vyx/unpack/" + b.PackName + b.CreatTime;
  for (int c = 0; c < 2; ++c) {
    CabinetConfigInfo cfg;
    cfg.FileParam = {"Maker", fmt::format("Cab{}", c), "CardA", "Release", "1.0.0", 1};
    cfg.Width = 500;
    cfg.Height = 500;
    cfg.PointInterval = "3.9";
    cfg.MaxFrameRate = "120";
    for (uint8_t m = 1; m <= 3; ++m) {
      MultiModeInfo mode;
      mode.ModeId = m;
      mode.ModeName = fmt::format("Mode{}", m);
      cfg.ModeInfo.push_back(mode);
    }
    b.CabinetConfigInfos.push_back(cfg);
    CfgFileInfo file;
    file.CabinetName = cfg.FileParam.CabinetName;
    file.DefaultBinPath = f.VyxDirPath + "/" + file.CabinetName + "_/default.bin";
    file.FirmwareFilePath = f.VyxDirPath + "/fw.zip";
    file.ModeZipFilePath = f.VyxDirPath + "/" + file.CabinetName + "_/Mode.zip";
    f.CfgFiles.push_back(file);
  }
  return info;
}

std::string B64(const std::string& text) {
  return pylora::json::detail::Base64Encode(std::vector<uint8_t>(text.begin(), text.end()));
}

double BareInsert(const std::string& path, const std::vector<VYXInfo>& records) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS VyxInfoTable (id INTEGER PRIMARY KEY AUTOINCREMENT, packName VARCHAR, "
               "creatTime VARCHAR, baseInfo VARCHAR, fileInfo VARCHAR)",
               nullptr, nullptr, nullptr);
  // The same rows, their texts made beforehand.
  std::vector<std::pair<std::string, std::string>> texts;
  for (const VYXInfo& r : records) {
    texts.emplace_back(B64(pylora::json::Encode(r.BaseInfo)), B64(pylora::json::Encode(r.FileInfo)));
  }
  auto t0 = Clock::now();
  sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO VyxInfoTable (packName, creatTime, baseInfo, fileInfo) VALUES (?, ?, ?, ?)",
                     -1, &stmt, nullptr);
  for (size_t i = 0; i < records.size(); ++i) {
    sqlite3_bind_text(stmt, 1, records[i].BaseInfo.PackName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, records[i].BaseInfo.CreatTime.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, texts[i].first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, texts[i].second.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("bare insert");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  auto t1 = Clock::now();
  sqlite3_close(db);
  return Ms(t1 - t0);
}

void AddBench(int rounds) {
  std::vector<VYXInfo> records;
  for (int i = 0; i < 1000; ++i) records.push_back(Record(i));
  auto log = std::make_shared<NullLogger>();
  std::vector<double> ours, bare;
  for (int r = 0; r < rounds; ++r) {
    std::string dir = TempFolder();
    DbManager db([log] { return log; });
    db.Init(dir);
    auto t0 = Clock::now();
    if (db.GetVyxInfoTable().AddVyxInfo(records)) throw std::runtime_error("AddVyxInfo failed");
    ours.push_back(Ms(Clock::now() - t0));
    bare.push_back(BareInsert(dir + "/bare.db", records));
    fs::remove_all(dir);
  }
  std::sort(ours.begin(), ours.end());
  std::sort(bare.begin(), bare.end());
  double o = ours[ours.size() / 2], b = bare[bare.size() / 2];
  std::printf("AddVyxInfo 1000 records: %.2f ms, bare prepared INSERT: %.2f ms (medians of %d), ratio %.2f "
              "(goal <= 1.5)\n",
              o, b, rounds, o / b);
}

std::string Packet(size_t firmware) {
  std::string vyx;
  {
    ZipWriter inner(kInner);
    inner.Reserve(firmware + (1 << 20));
    (void)inner.Add("manifest.json",
                    std::string(R"({"formatVersion":3,"cabinetPackage":{"description":{"packName":"Bench",)"
                                R"("date":"20240102030405"}}})"));
    (void)inner.Add("manufacturer.json", std::string(R"({"manufacturers":[{"id":"0x01","name":"Maker"}]})"));
    (void)inner.Add("Bench_fw.zip", Noise(firmware, 7));
    std::string package = inner.Finish().value();
    ZipWriter outer(kOuter);
    outer.Reserve(package.size() + (1 << 20));
    (void)outer.Add("package", package);
    vyx = outer.Finish().value();
  }
  return vyx;
}

void ImportBench() {
  std::map<std::string, Bytes> files;
  files["bench.vyx"] = Packet(200u << 20);
  const double packet = static_cast<double>(files["bench.vyx"].size());
  std::string dir = TempFolder();
  PacketSettings settings;
  settings.outerPassword = Secret(kOuter);
  settings.innerPassword = Secret(kInner);
  CabinetContext ctx(std::move(settings));
  ctx.SetLogger(std::make_shared<NullLogger>());
  ctx.SetConfig(Config{"exception", dir, 100000});
  ctx.Db().Init(dir);
  (void)ctx.Vyx().readAllVyxInfo();
  ctx.SetReady();

  malloc_trim(0);
  ResetPeakRss();
  size_t before = StatusBytes("VmRSS:");
  auto t0 = Clock::now();
  auto stored = ctx.Vyx().ImportVyxFiles(files);
  double ms = Ms(Clock::now() - t0);
  size_t peak = StatusBytes("VmHWM:");
  if (!stored.ok()) throw std::runtime_error("import failed: " + stored.error().Text());
  double growth = static_cast<double>(peak - std::min(peak, before));
  std::printf("import of a %.1f MiB packet: %.0f ms, peak RSS growth %.1f MiB = %.2f x the packet (goal <= 2.5)\n",
              packet / 1048576.0, ms, growth / 1048576.0, growth / packet);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  ImportBench();
  AddBench(rounds);
  return 0;
}
