// vyx packet benchmark: one packet (a 64 MiB firmware, half of it
// incompressible, and 20 ".cfg" entries) written and read through our two
// encrypted layers and through libzip's traditional PKWARE encryption on the
// same entries, in one run, both deflating at level 6. Peak resident memory
// of our write and read is set against the unpacked size.
//
// Goals: at most 1.3 times libzip's time each way; peak RSS growth at most 3
// times the unpacked size.
//
// Then a split of one packet (a 64 MiB firmware and 10 ".cfg" entries) into
// 10 packets: peak RSS growth at most 1.5 times the input, its unpacked
// entries and the returned packets together (the firmware held once).
#include <fmt/format.h>
#include <malloc.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "cabinetpacket/api/model/vyx_info.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_packer.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "cabinetpacket/internal/common/zip_archive.h"
#include "cabinetpacket/internal/common/zip_helper.h"

namespace {

using namespace pylora::cabinetpacket;
using Clock = std::chrono::steady_clock;
using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kOuter = "bench-Outer#1";
constexpr const char* kInner = "bench-Inner%2";
constexpr int kLevel = 6;

using benchtools::Ms;
using benchtools::Noise;
using benchtools::ResetPeakRss;
using benchtools::StatusBytes;

// Text-like bytes that deflate well.
std::string Compressible(size_t size) {
  std::string out;
  out.reserve(size);
  for (size_t i = 0; out.size() < size; ++i)
    out += fmt::format("line {} of the firmware image, register {:04x}\n", i, i % 4096);
  out.resize(size);
  return out;
}

Entries MakeEntries() {
  Entries e;
  e.emplace_back("manifest.json",
                 std::string(R"({"formatVersion":3,"cabinetPackage":{"description":{"packName":"Bench"}}})"));
  e.emplace_back("manufacturer.json", std::string(R"({"manufacturers":[{"id":"0x01","name":"Maker"}]})"));
  e.emplace_back("Panel_fw.zip", Noise(32 << 20, 1) + Compressible(32 << 20));
  for (int i = 0; i < 20; ++i) {
    ZipHelper cfg;
    (void)cfg.Add("config.json", fmt::format(R"({{"files":[],"baseInfo":{{"name":"Cab{}"}}}})", i));
    (void)cfg.Add(fmt::format("Cab{}.bin", i), Noise(48 << 10, 100 + i));
    (void)cfg.Add("Mode.zip", Compressible(64 << 10));
    e.emplace_back(fmt::format("Cab{}.cfg", i), cfg.Compress().value());
  }
  return e;
}

size_t Total(const Entries& e) {
  size_t n = 0;
  for (const auto& [name, data] : e) n += data.size();
  return n;
}

// ---- ours ----

std::string WriteOurs(const Entries& entries) {
  ZipWriter inner(kInner);
  inner.Reserve(Total(entries) + (1 << 20));
  for (const auto& [name, data] : entries) (void)inner.Add(name, data);
  std::string package = inner.Finish().value();
  ZipWriter outer(kOuter);
  outer.Reserve(package.size() + (1 << 20));
  (void)outer.Add("package", package);
  return outer.Finish().value();
}

size_t ReadOurs(const std::string& vyx) {
  InflateBudget budget(1ull << 30);
  auto outer = EncryptZip(vyx, kOuter, {}, budget);
  if (!outer.ok()) throw std::runtime_error(outer.error().Text());
  std::string package = std::move(outer.value().at("package"));
  outer.value().clear();
  auto inner = EncryptZip(package, kInner, {}, budget);
  if (!inner.ok()) throw std::runtime_error(inner.error().Text());
  size_t n = 0;
  for (const auto& [name, data] : inner.value()) n += data.size();
  return n;
}

// ---- libzip ----

std::string LibzipWrite(const std::vector<std::pair<std::string, const std::string*>>& entries, const char* password) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data->data(), data->size(), 0);
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kLevel);
    zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_TRAD_PKWARE, password);
  }
  if (zip_close(za) != 0) throw std::runtime_error(zip_strerror(za));
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string out(st.size, '\0');
  zip_source_open(buffer);
  zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  out.resize(static_cast<size_t>(std::max<zip_int64_t>(got, 0)));
  return out;
}

std::map<std::string, std::string> LibzipRead(const std::string& archive, const char* password) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) throw std::runtime_error("libzip cannot open the archive");
  std::map<std::string, std::string> out;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index_encrypted(za, static_cast<zip_uint64_t>(i), 0, password);
    zip_int64_t got = zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    if (got != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("libzip read failed");
    out[st.name] = std::move(data);
  }
  zip_discard(za);
  return out;
}

std::string WriteLibzip(const Entries& entries) {
  std::vector<std::pair<std::string, const std::string*>> refs;
  for (const auto& [name, data] : entries) refs.emplace_back(name, &data);
  std::string package = LibzipWrite(refs, kInner);
  return LibzipWrite({{"package", &package}}, kOuter);
}

size_t ReadLibzip(const std::string& vyx) {
  auto outer = LibzipRead(vyx, kOuter);
  std::string package = std::move(outer.at("package"));
  outer.clear();
  size_t n = 0;
  for (const auto& [name, data] : LibzipRead(package, kInner)) n += data.size();
  return n;
}

// ---- split ----

class NoLogger final : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return false; }
  void Write(vyx::Level, const vyx::SourceLocation&, std::string) override {}
};

void BenchSplit() {
  constexpr int kCabinets = 10;
  VyxInfo manifest;
  manifest.FormatVersion = 3;
  manifest.Package.Desc.PackName = "Bench";
  manifest.Package.Desc.Date = "20240102030405";
  manifest.Package.Cabinets.emplace();
  Entries entries;
  entries.emplace_back("manufacturer.json", std::string(R"({"manufacturers":[{"id":"0x01","name":"Maker"}]})"));
  entries.emplace_back("Panel_fw.zip", Noise(32 << 20, 7) + Compressible(32 << 20));
  PackVyxReq req;
  req.PackType = SplitType;
  VyxPackInfo info;
  info.PackName = "Bench";
  info.CreateTime = "20240102030405";
  for (int i = 0; i < kCabinets; ++i) {
    std::string name = fmt::format("Cab{}", i);
    ZipHelper cfg;
    (void)cfg.Add("config.json", fmt::format(R"({{"files":[],"baseInfo":{{"name":"{}"}}}})", name));
    (void)cfg.Add(name + ".bin", Noise(48 << 10, 200 + i));
    entries.emplace_back(name + ".cfg", cfg.Compress().value());
    Cabinet c;
    c.ManufacturerName = "Maker";
    c.Name = name;
    c.CfgName = name + ".cfg";
    c.FirmwareFile = "Panel_fw.zip";
    manifest.Package.Cabinets->push_back(c);
    info.Cfgs.push_back(CabinetFileParam{"Maker", name, "", "", "", 0});
  }
  req.VyxInfos = {info};
  entries.emplace_back("manifest.json", pylora::json::Encode(manifest));
  const size_t unpacked = Total(entries);
  std::vector<std::string> inputs = {WriteOurs(entries)};
  entries.clear();
  entries.shrink_to_fit();

  PacketSettings settings;
  settings.outerPassword = Secret(kOuter);
  settings.innerPassword = Secret(kInner);
  NoLogger log;
  malloc_trim(0);  // what earlier work freed must not pass for the split's
  ResetPeakRss();
  size_t before = StatusBytes("VmRSS:");
  auto t0 = Clock::now();
  auto packets = VyxPacker(settings, log).PackVyxFiles(req, inputs);
  auto t1 = Clock::now();
  size_t peak = StatusBytes("VmHWM:");
  if (!packets.ok() || packets.value().size() != kCabinets) throw std::runtime_error("split failed");
  size_t returned = 0;
  for (const auto& [name, bytes] : packets.value()) returned += bytes.size();
  double growth = static_cast<double>(peak - std::min(peak, before));
  double bound = static_cast<double>(inputs[0].size() + unpacked + returned);
  std::printf("split into %d packets in %.0f ms: input %.1f MiB, unpacked %.1f MiB, returned %.1f MiB\n", kCabinets,
              Ms(t1 - t0), inputs[0].size() / 1048576.0, unpacked / 1048576.0, returned / 1048576.0);
  std::printf("peak RSS growth of the split: %.1f MiB, %.2f x (input + unpacked + returned) (goal <= 1.50)\n",
              growth / 1048576.0, growth / bound);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Entries entries = MakeEntries();
  const size_t unpacked = Total(entries);
  std::printf("packet: %zu entries, %.1f MiB unpacked, %d rounds\n", entries.size(), unpacked / 1048576.0, rounds);

  // Memory of our write and read, measured before anything else runs.
  ResetPeakRss();
  size_t before = StatusBytes("VmRSS:");
  {
    std::string vyx = WriteOurs(entries);
    if (ReadOurs(vyx) != unpacked) throw std::runtime_error("our read lost bytes");
  }
  size_t peak = StatusBytes("VmHWM:");
  double growth = static_cast<double>(peak - std::min(peak, before));

  double bestOursW = 1e18, bestOursR = 1e18, bestZipW = 1e18, bestZipR = 1e18;
  size_t oursSize = 0, zipSize = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    std::string ours = WriteOurs(entries);
    auto t1 = Clock::now();
    size_t a = ReadOurs(ours);
    auto t2 = Clock::now();
    std::string theirs = WriteLibzip(entries);
    auto t3 = Clock::now();
    size_t b = ReadLibzip(theirs);
    auto t4 = Clock::now();
    // Each reads the other's packet too: the formats agree.
    if (a != unpacked || b != unpacked || ReadOurs(theirs) != unpacked || ReadLibzip(ours) != unpacked) {
      throw std::runtime_error("packets differ");
    }
    bestOursW = std::min(bestOursW, Ms(t1 - t0));
    bestOursR = std::min(bestOursR, Ms(t2 - t1));
    bestZipW = std::min(bestZipW, Ms(t3 - t2));
    bestZipR = std::min(bestZipR, Ms(t4 - t3));
    oursSize = ours.size();
    zipSize = theirs.size();
    std::printf("round %d: ours write %.0f ms read %.0f ms | libzip write %.0f ms read %.0f ms\n", r + 1, Ms(t1 - t0),
                Ms(t2 - t1), Ms(t3 - t2), Ms(t4 - t3));
  }
  std::printf("packet size: ours %.2f MiB, libzip %.2f MiB\n", oursSize / 1048576.0, zipSize / 1048576.0);
  std::printf("write: ours %.0f ms, libzip %.0f ms, ratio %.2f (goal <= 1.30)\n", bestOursW, bestZipW,
              bestOursW / bestZipW);
  std::printf("read:  ours %.0f ms, libzip %.0f ms, ratio %.2f (goal <= 1.30)\n", bestOursR, bestZipR,
              bestOursR / bestZipR);
  std::printf("peak RSS growth of our write and read: %.1f MiB, %.2f x unpacked (goal <= 3.00)\n", growth / 1048576.0,
              growth / static_cast<double>(unpacked));
  BenchSplit();
  return 0;
}
