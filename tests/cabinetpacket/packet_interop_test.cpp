// The packet layers against other programs' zip code (python's zipfile, the
// zip command), and a packet bomb against the unpacking caps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_packer.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_reader.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/temp_dir.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;
using namespace testsupport::cabinet;
using testing::CaptureLogger;

// Reads an archive with python's zipfile: every entry (and, for "package",
// every entry inside it under the inner password) is written to outDir as
// "<n>", and a JSON list of [layer, name, flag_bits, n, external_attr] is
// printed.
constexpr const char* kPythonReader = R"PY(
import io, json, sys, zipfile
path, outer_pw, inner_pw, out_dir = sys.argv[1:5]
rows = []
def dump(z, pw, layer):
    assert z.comment == b"", "archive comment"
    for info in z.infolist():
        assert not info.is_dir(), "folder entry"
        data = z.read(info, pwd=pw.encode() if pw else None)
        n = len(rows)
        with open(f"{out_dir}/{n}", "wb") as f:
            f.write(data)
        rows.append([layer, info.filename, info.flag_bits, n, info.external_attr])
        if layer == "outer" and info.filename == "package" and inner_pw:
            dump(zipfile.ZipFile(io.BytesIO(data)), inner_pw, "inner")
dump(zipfile.ZipFile(path), outer_pw, "outer")
print(json.dumps(rows))
)PY";

struct PythonEntry {
  std::string layer, name, data;
  int flags = 0;
  uint32_t attrs = 0;
};

std::vector<PythonEntry> ReadWithPython(const testsupport::TempDir& dir, const std::string& archive,
                                        const std::string& outerPassword, const std::string& innerPassword) {
  std::string path = dir / "archive.zip";
  testsupport::WriteText(path, archive);
  fs::create_directories(dir / "out");
  auto run = vyx::platform::RunProcess("/usr/bin/python3",
                                       {"-c", kPythonReader, path, outerPassword, innerPassword, dir / "out"});
  EXPECT_TRUE(run.ok());
  EXPECT_EQ(run.value().status, 0) << run.value().output;
  std::vector<PythonEntry> out;
  if (!run.ok() || run.value().status != 0) return out;
  for (const auto& row : nlohmann::json::parse(run.value().output)) {
    out.push_back({row[0], row[1], testsupport::ReadText(dir.Path() / "out" / std::to_string(row[3].get<int>())),
                   row[2].get<int>(), row[4].get<uint32_t>()});
  }
  return out;
}

TEST(PacketInteropTest, PythonReadsBothLayersWeWrite) {
  testsupport::TempDir dir;
  Packet packet = MakePacket("Interop", {MakeCfg("Panel", {MakeMode(1, "Normal", true)}), MakeCfg("Side")});
  packet.inner.push_back({"big_fw.zip", NoiseBytes(512 * 1024) + std::string(512 * 1024, 'z')});
  packet.inner.push_back({"empty.ini", ""});
  std::string vyx = packet.Build();

  std::vector<PythonEntry> entries = ReadWithPython(dir, vyx, std::string(kOuterPassword), std::string(kInnerPassword));
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(entries[0].layer, "outer");
  EXPECT_EQ(entries[0].name, "package");

  // Our own reader of the same file, entry for entry.
  InflateBudget budget(1ull << 30);
  auto outer = EncryptZip(vyx, kOuterPassword, {}, budget);
  ASSERT_TRUE(outer.ok());
  EXPECT_EQ(outer.value().at("package"), entries[0].data);
  auto inner = EncryptZip(outer.value().at("package"), kInnerPassword, {}, budget);
  ASSERT_TRUE(inner.ok());

  size_t innerCount = 0;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.layer + " " + e.name);
    EXPECT_EQ(e.flags & 0x9, 0x9);  // encrypted, sizes in a data descriptor
    if (e.layer != "inner") continue;
    ++innerCount;
    ASSERT_TRUE(inner.value().count(e.name));
    EXPECT_EQ(inner.value().at(e.name), e.data);
  }
  EXPECT_EQ(innerCount, inner.value().size());
  EXPECT_EQ(inner.value().at("big_fw.zip").size(), 1024u * 1024u);
}

TEST(PacketInteropTest, PythonReadsThePlainArchivesWeWrite) {
  testsupport::TempDir dir;
  ZipHelper zip = NewZipHelper();
  ASSERT_FALSE(zip.Add("a.rcfgx", NoiseBytes(70000)));
  ASSERT_FALSE(zip.Add("b.rcfgx", "text"));
  auto archive = zip.Compress();
  ASSERT_TRUE(archive.ok());
  std::vector<PythonEntry> entries = ReadWithPython(dir, archive.value(), "", "");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.rcfgx");
  EXPECT_EQ(entries[0].data, NoiseBytes(70000));
  EXPECT_EQ(entries[1].data, "text");
  EXPECT_EQ(entries[1].flags & 1, 0);
}

TEST(PacketInteropTest, WeReadWhatTheZipCommandEncrypts) {
  testsupport::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "short text"},
      {"b.bin", NoiseBytes(100 * 1024)},
      {"c.json", std::string(50000, '{')},
      {"empty.txt", ""},
  };
  std::vector<std::string> args = {"-q", "-j", "-P", "zip-Secret!", dir / "out.zip"};
  for (const auto& [name, data] : files) {
    testsupport::WriteText(dir.Path() / name, data);
    args.push_back(dir / name);
  }
  auto run = vyx::platform::RunProcess("/usr/bin/zip", args);
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(run.value().status, 0) << run.value().output;
  std::string archive = testsupport::ReadText(dir.Path() / "out.zip");

  auto reader = ZipReader::Open(archive, {});
  ASSERT_TRUE(reader.ok());
  for (const auto& e : reader.value().Entries()) EXPECT_TRUE(e.Encrypted()) << e.name;
  InflateBudget budget(1ull << 30);
  auto read = EncryptZip(archive, "zip-Secret!", {}, budget);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  for (const auto& [name, data] : files) EXPECT_EQ(read.value().at(name), data) << name;
  EXPECT_FALSE(EncryptZip(archive, "another", {}, budget).ok());

  // zip always sets flag bit 3 with -P; with the bit cleared in every header
  // the entries still read, the sizes coming from the directory.
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(archive[at]) | static_cast<uint8_t>(archive[at + 1]) << 8);
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  size_t at = u32(end + 16);
  for (size_t i = 0; i < u16(end + 10); ++i) {
    ASSERT_EQ(u32(at), 0x02014b50u);
    archive[at + 8] = static_cast<char>(archive[at + 8] & ~0x08);
    size_t local = u32(at + 42);
    archive[local + 6] = static_cast<char>(archive[local + 6] & ~0x08);
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  reader = ZipReader::Open(archive, {});
  ASSERT_TRUE(reader.ok());
  for (const auto& e : reader.value().Entries()) EXPECT_EQ(e.flags & 0x9, 0x1) << e.name;
  read = EncryptZip(archive, "zip-Secret!", {}, budget);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  for (const auto& [name, data] : files) EXPECT_EQ(read.value().at(name), data) << name;
}

// Writes an archive whose entries are encrypted without a data descriptor
// (flag bit 3 unset), so their check byte is the CRC's high byte: the
// traditional cipher written out independently of ours.
constexpr const char* kPythonCrcCheckWriter = R"PY(
import os, struct, sys, zlib
path, password = sys.argv[1], sys.argv[2].encode()
table = [0] * 256
for i in range(256):
    c = i
    for _ in range(8):
        c = 0xEDB88320 ^ (c >> 1) if c & 1 else c >> 1
    table[i] = c
def encrypt(data):
    k = [0x12345678, 0x23456789, 0x34567890]
    def update(b):
        k[0] = table[(k[0] ^ b) & 0xFF] ^ (k[0] >> 8)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = table[(k[2] ^ (k[1] >> 24)) & 0xFF] ^ (k[2] >> 8)
    for b in password:
        update(b)
    out = bytearray()
    for b in data:
        t = (k[2] | 2) & 0xFFFF
        out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(b)
    return bytes(out)
entries = [(name, open(os.path.join(os.path.dirname(path), name), "rb").read()) for name in sys.argv[3:]]
body, central = b"", b""
for i, (name, data) in enumerate(entries):
    crc = zlib.crc32(data)
    method = 8 if i % 2 == 0 else 0
    if method == 8:
        z = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = z.compress(data) + z.flush()
    else:
        packed = data
    packed = encrypt(os.urandom(11) + bytes([crc >> 24]) + packed)
    fields = struct.pack("<HHHHHIII", 20, 1, method, 0x6000, 0x5821, crc, len(packed), len(data))
    central += b"PK\x01\x02" + struct.pack("<H", 20) + fields + struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0, len(body)) + name.encode()
    body += b"PK\x03\x04" + fields + struct.pack("<HH", len(name), 0) + name.encode() + packed
end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(body), 0)
open(path, "wb").write(body + central + end)
)PY";

TEST(PacketInteropTest, WeReadEntriesWhoseCheckByteIsTheCrcs) {
  testsupport::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", std::string(20000, 'a')}, {"b.bin", NoiseBytes(30000)}, {"c.json", R"({"x":1})"}};
  std::vector<std::string> args = {"-c", kPythonCrcCheckWriter, dir / "crc.zip", "crc-Secret"};
  for (const auto& [name, data] : files) {
    testsupport::WriteText(dir.Path() / name, data);
    args.push_back(name);
  }
  auto run = vyx::platform::RunProcess("/usr/bin/python3", args);
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(run.value().status, 0) << run.value().output;
  std::string archive = testsupport::ReadText(dir.Path() / "crc.zip");
  auto reader = ZipReader::Open(archive, {});
  ASSERT_TRUE(reader.ok());
  for (const auto& e : reader.value().Entries()) EXPECT_EQ(e.flags, 1) << e.name;  // encrypted, no descriptor
  InflateBudget budget(1ull << 30);
  auto read = EncryptZip(archive, "crc-Secret", {}, budget);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  for (const auto& [name, data] : files) EXPECT_EQ(read.value().at(name), data) << name;
}

TEST(PacketInteropTest, PythonReadsThePacketsWePack) {
  testsupport::TempDir dir;
  Packet source = MakePacket("Src", {MakeCfg("C1"), MakeCfg("C2", {MakeMode(1, "Normal", true)})});
  source.inner.push_back({"big_fw.zip", NoiseBytes(256 * 1024)});
  PackVyxReq req;
  req.PackType = MergeType;
  req.ExportName = "Together";
  VyxPackInfo info;
  info.PackName = "Src";
  info.CreateTime = "20240102030405";
  info.Cfgs = {CabinetFileParam{"Maker", "C1", "", "", "", 0}, CabinetFileParam{"Maker", "C2", "", "", "", 0}};
  req.VyxInfos = {info};
  PacketSettings settings = TestSettings();
  CaptureLogger log;
  auto packed = VyxPacker(settings, log).PackVyxFiles(req, {source.Build()});
  ASSERT_TRUE(packed.ok()) << packed.error().Text();
  ASSERT_EQ(packed.value().size(), 1u);
  const std::string& vyx = packed.value().at("Together");

  std::vector<PythonEntry> entries = ReadWithPython(dir, vyx, std::string(kOuterPassword), std::string(kInnerPassword));
  std::vector<std::string> order;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.layer + " " + e.name);
    EXPECT_EQ(e.flags & 0x9, 0x9);
    EXPECT_EQ(e.attrs >> 16, 0100666u);  // a regular file, mode 0666
    if (e.layer == "inner") order.push_back(e.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"manufacturer.json", "manifest.json", "C1_fw.ini", "C1_fw.zip",
                                             "C2_fw.ini", "C2_fw.zip", "big_fw.zip", "C1.cfg", "C2.cfg"}));
  // What python unpacks is what the sources held, and the import reader
  // reads the new packet.
  CaptureLogger common;
  auto read = VyxPacketReader(settings, log, common, "/lib/vyx").getVyxInfoFromBytes("Together.vyx", vyx);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  for (const auto& e : entries) {
    if (e.layer == "inner") {
      EXPECT_EQ(read.value().files.at(e.name), e.data) << e.name;
    }
  }
  EXPECT_EQ(read.value().files.at("big_fw.zip"), NoiseBytes(256 * 1024));
  EXPECT_EQ(read.value().baseInfo.PackName, "Together");
  EXPECT_EQ(read.value().baseInfo.CabinetConfigInfos.size(), 2u);
}

size_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(key.size())) * 1024;
  }
  return 0;
}

TEST(PacketInteropTest, APacketBombIsRefusedWithinLittleMemory) {
  // A configuration whose "Mode.zip" holds a config.json of 4 GiB of zeros,
  // three archives deep inside a packet of a few KiB.
  ZeroStream zeros = DeflatedZeros(4ull << 30);
  Cfg bomb = MakeCfg("Bomb");
  bomb.modeZip = MakeRawZip({{"config.json", 8, zeros.crc, 4ull << 30, zeros.compressed}});
  zeros = {};
  Packet packet = MakePacket("Bomb", {});
  packet.AddCfg(bomb);
  bomb = {};
  std::string vyx = packet.Build();
  packet = {};
  EXPECT_LT(vyx.size(), 10u * 1024);

  PacketSettings settings = TestSettings();
  CaptureLogger log, common;
  VyxPacketReader reader(settings, log, common, "/lib/vyx");
  std::ofstream("/proc/self/clear_refs") << "5";  // peak RSS starts again from here
  size_t before = StatusBytes("VmRSS:");
  auto read = reader.getVyxInfoFromBytes("bomb.vyx", vyx);
  size_t peak = StatusBytes("VmHWM:");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().GetCode(), nerror::AnalysisFailed);
  EXPECT_EQ(read.error().Text(), "unzip mode file fail.zip: entry config.json: unpacks to more than 1073741824 bytes");
  EXPECT_LT(peak - before, 64u << 20);

  // The same bomb behind a header that claims little: inflating stops there.
  ZeroStream again = DeflatedZeros(4ull << 30);
  Packet liar = MakePacket("Liar", {});
  liar.inner.push_back({"Liar.cfg", MakeRawZip({{"config.json", 8, again.crc, 4096, again.compressed}})});
  again = {};
  vyx = liar.Build();
  liar = {};
  std::ofstream("/proc/self/clear_refs") << "5";
  before = StatusBytes("VmRSS:");
  read = reader.getVyxInfoFromBytes("liar.vyx", vyx);
  peak = StatusBytes("VmHWM:");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Text().rfind("Read cabinet config.json fail.", 0), 0u) << read.error().Text();
  EXPECT_LT(peak - before, 64u << 20);
}

}  // namespace
}  // namespace pylora::cabinetpacket
