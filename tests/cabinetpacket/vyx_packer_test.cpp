// Packing of vyx packets: split and merge of packets made by the packet
// builder, the new packets read back by the import reader.
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_reader.h"
#include "cabinetpacket/internal/common/zip_archive.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "common/json/json.h"
#include "support/cabinetpacket/packet_builder.h"

namespace pylora::cabinetpacket {
namespace {

using namespace testsupport::cabinet;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::CaptureLogger;

const system_clock::time_point kT0 = system_clock::time_point(seconds(1700000000));

// A new packet as written: its inner entries in directory order, the two
// JSON documents, and what the import reader makes of it.
struct Opened {
  std::vector<std::string> order;
  std::map<std::string, std::string> entries;
  std::map<std::string, uint32_t> attrs;  // external attributes
  ManifestS manifest;
  ManufacturerFile makers;
  VyxPacket read;
};

Opened Open(const std::string& vyx) {
  Opened o;
  InflateBudget budget(1ull << 30);
  auto outer = ZipReader::Open(vyx, {});
  EXPECT_TRUE(outer.ok());
  if (!outer.ok()) return o;
  EXPECT_EQ(outer.value().Entries().size(), 1u);
  EXPECT_EQ(outer.value().Entries()[0].name, "package");
  EXPECT_EQ(outer.value().Entries()[0].externalAttrs >> 16, 0100666u);
  auto package = outer.value().Read(0, kOuterPassword, budget);
  EXPECT_TRUE(package.ok());
  auto inner = ZipReader::Open(package.value(), {});
  EXPECT_TRUE(inner.ok());
  for (size_t i = 0; inner.ok() && i < inner.value().Entries().size(); ++i) {
    const ZipDirEntry& e = inner.value().Entries()[i];
    auto bytes = inner.value().Read(i, kInnerPassword, budget);
    EXPECT_TRUE(bytes.ok()) << e.name;
    o.order.push_back(e.name);
    o.entries[e.name] = bytes.value();
    o.attrs[e.name] = e.externalAttrs;
  }
  EXPECT_FALSE(json::Decode(o.entries["manifest.json"], &o.manifest));
  EXPECT_FALSE(json::Decode(o.entries["manufacturer.json"], &o.makers));
  CaptureLogger log, common;
  PacketSettings settings = TestSettings();
  auto read = VyxPacketReader(settings, log, common, "/lib/vyx").getVyxInfoFromBytes("new.vyx", vyx);
  EXPECT_TRUE(read.ok()) << read.error().Text();
  if (read.ok()) o.read = std::move(read.value());
  return o;
}

VyxPackInfo Choose(const std::string& packName, const std::string& createTime, const std::vector<std::string>& names) {
  VyxPackInfo info;
  info.Source = LocalLibrary;
  info.PackName = packName;
  info.CreateTime = createTime;
  for (const auto& n : names) info.Cfgs.push_back(CabinetFileParam{"Maker", n, "RC-1", "Release", "1.2", 1});
  return info;
}

std::vector<std::string> Keys(const std::map<std::string, std::string>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

constexpr const char* kDate = "20240102030405";

// Two cabinets C1 and C2 with their firmware.
Packet TwoCabinets(const std::string& name = "P1") { return MakePacket(name, {MakeCfg("C1"), MakeCfg("C2")}, kDate); }

// One row: a request over raw files, the packet names it gives ("{s}"
// standing for the split's stamp) and its error, then what the packets hold.
struct Row {
  const char* name;
  std::function<std::pair<PackVyxReq, std::vector<std::string>>()> make;
  std::vector<std::string> names;
  std::string error;
  std::function<void(std::map<std::string, Opened>&, CaptureLogger&)> check;
};

PackVyxReq Req(int64_t type, std::vector<VyxPackInfo> infos, std::string exportName = "Merged") {
  PackVyxReq r;
  r.PackType = type;
  r.ExportName = std::move(exportName);
  r.ExportPath = "/export";
  r.VyxInfos = std::move(infos);
  return r;
}

TEST(VyxPackerTest, EdgeCasesOfSplitAndMerge) {
  const std::string stamp = LocalStamp(kT0);
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Row> rows = {
      {"a split of C1 and C2",
       [] {
         return std::make_pair(Req(SplitType, {Choose("P1", kDate, {"C1", "C2"})}), std::vector{TwoCabinets().Build()});
       },
       {"Maker_C1_{s}", "Maker_C2_{s}"},
       "",
       [&](std::map<std::string, Opened>& out, CaptureLogger&) {
         for (const char* c : {"C1", "C2"}) {
           SCOPED_TRACE(c);
           Opened& o = out.at("Maker_" + std::string(c) + "_" + stamp);
           EXPECT_EQ(o.order, (std::vector<std::string>{"manufacturer.json", "manifest.json", "C1_fw.ini", "C1_fw.zip",
                                                        "C2_fw.ini", "C2_fw.zip", std::string(c) + ".cfg"}));
           for (const auto& [name, attrs] : o.attrs) EXPECT_EQ(attrs >> 16, 0100666u) << name;
           EXPECT_EQ(o.manifest.FormatVersion, 3);
           EXPECT_EQ(o.manifest.ImportAuthor, "ZQK");
           EXPECT_EQ(o.manifest.FactoryName, "Orvik");
           EXPECT_EQ(o.manifest.Package.Desc.PackName, "Maker_" + std::string(c) + "_" + stamp);
           ASSERT_EQ(o.manifest.Package.Cabinets->size(), 1u);
           EXPECT_EQ((*o.manifest.Package.Cabinets)[0].Name, c);
           std::vector<File> files = *o.manifest.Package.Files;
           ASSERT_EQ(files.size(), 7u);
           EXPECT_EQ(files[0], (File{"manifest", "manifest.json"}));
           EXPECT_EQ(files[1], (File{"manufacturer", "manufacturer.json"}));
           EXPECT_EQ(files[2], (File{"ini", "C1_fw.ini"}));
           EXPECT_EQ(files[3], (File{"firmware", "C1_fw.zip"}));
           EXPECT_EQ(files[6], (File{"cabinetConfig", std::string(c) + ".cfg"}));
           EXPECT_EQ(o.makers.Manufacturers->at(0).Id, "0x01");
           ASSERT_EQ(o.read.baseInfo.CabinetConfigInfos.size(), 1u);
           EXPECT_EQ(o.read.baseInfo.CabinetConfigInfos[0].FileParam.CabinetName, c);
           EXPECT_EQ(o.read.files.at("C2_fw.zip"), "firmware of C2");
         }
         // Each packet's date is the time it was made, read anew.
         EXPECT_EQ(out.at("Maker_C1_" + stamp).manifest.Package.Desc.Date, LocalStamp(kT0 + seconds(1)));
         EXPECT_EQ(out.at("Maker_C2_" + stamp).manifest.Package.Desc.Date, LocalStamp(kT0 + seconds(2)));
       }},
      {"a split missing one packet",
       [] {
         return std::make_pair(
             Req(SplitType, {Choose("P1", kDate, {"C1"}), Choose("P9", "2024/01/02 03:04:05", {"C1"})}),
             std::vector{TwoCabinets().Build()});
       },
       {"Maker_C1_{s}"},
       "P9@20240102030405 not found",
       nullptr},
      {"a split missing one cfg",
       [] {
         return std::make_pair(Req(SplitType, {Choose("P1", kDate, {"C1", "C7"})}), std::vector{TwoCabinets().Build()});
       },
       {"Maker_C1_{s}"},
       "C7.cfg not found",
       nullptr},
      {"a split in which nothing is found",
       [] { return std::make_pair(Req(SplitType, {Choose("P9", kDate, {"C1"})}), std::vector{TwoCabinets().Build()}); },
       {},
       "VYX File is empty",
       nullptr},
      {"a split of a cfg no cabinet names",
       [] {
         Packet p = TwoCabinets();
         p.AddCfg(MakeCfg("Loose"));
         return std::make_pair(Req(SplitType, {Choose("P1", kDate, {"Loose"})}), std::vector{p.Build()});
       },
       {"P1_{s}"},
       "",
       [&](std::map<std::string, Opened>& out, CaptureLogger&) {
         Opened& o = out.at("P1_" + stamp);
         EXPECT_EQ(o.manifest.Package.Cabinets->size(), 2u);   // the source's, as they were
         EXPECT_EQ(o.manifest.Package.Files->back(), File{});  // no record names Loose.cfg
         EXPECT_TRUE(o.entries.count("Loose.cfg"));
       }},
      {"one cabinet name chosen twice in a split",
       [] {
         VyxPackInfo info = Choose("P1", kDate, {"C1", "C1"});
         info.Cfgs[1].Version = "9.9";
         return std::make_pair(Req(SplitType, {info}), std::vector{TwoCabinets().Build()});
       },
       {"Maker_C1_{s}"},
       "",
       nullptr},
      {"one cabinet name chosen twice in a merge",
       [] {
         VyxPackInfo info = Choose("P1", kDate, {"C1", "C1"});
         info.Cfgs[1].CardModel = "RC-2";
         return std::make_pair(Req(MergeType, {info}), std::vector{TwoCabinets().Build()});
       },
       {"Merged"},
       "",
       [](std::map<std::string, Opened>& out, CaptureLogger&) {
         Opened& o = out.at("Merged");
         EXPECT_EQ(std::count(o.order.begin(), o.order.end(), "C1.cfg"), 1);
         EXPECT_EQ(o.manifest.Package.Cabinets->size(), 1u);
       }},
      {"a merge of two packets sharing a cfg and a firmware",
       [] {
         Packet a = TwoCabinets("P1"), b = TwoCabinets("P2");
         a.inner.push_back({"shared_fw.zip", "shared firmware"});
         b.inner.push_back({"shared_fw.zip", "shared firmware"});
         Cfg other = MakeCfg("C1");  // P2's own C1.cfg
         other.files.push_back({"from_p2.txt", "P2"});
         b.inner[0].data = other.Build();
         return std::make_pair(Req(MergeType, {Choose("P2", kDate, {"C1", "C2"}), Choose("P1", kDate, {"C1"})}),
                               std::vector{a.Build(), b.Build()});
       },
       {"Merged"},
       "",
       [](std::map<std::string, Opened>& out, CaptureLogger&) {
         Opened& o = out.at("Merged");
         EXPECT_EQ(o.order, (std::vector<std::string>{"manufacturer.json", "manifest.json", "C1_fw.ini", "C1_fw.zip",
                                                      "C2_fw.ini", "C2_fw.zip", "shared_fw.zip", "C1.cfg", "C2.cfg"}));
         const ManifestS& m = o.manifest;
         EXPECT_EQ(m.Package.Desc.PackName, "Merged");
         EXPECT_EQ(m.Package.Desc.Organization, "Other");
         EXPECT_EQ(m.Package.Desc.OrganizationID, "0x0109");
         EXPECT_FALSE(m.Package.Desc.UUID.has_value());
         const std::string& text = o.entries["manifest.json"];
         EXPECT_EQ(text.rfind("{\n    \"CabineToolVersion\": null,\n    \"formatVersion\": 3,", 0), 0u) << text;
         EXPECT_NE(text.find("\"uUID\": null"), std::string::npos);
         EXPECT_NE(text.find("\"IsTestInfo\": false"), std::string::npos);
         auto records = *m.Package.Files;
         // P1 is visited first: its C1, then its five firmware entries; then
         // P2's C2 and its firmware entries again.
         ASSERT_EQ(records.size(), 2u + 1 + 5 + 1 + 5);
         EXPECT_EQ(records[2], (File{"cabinetConfig", "C1.cfg"}));
         EXPECT_EQ(records[8], (File{"cabinetConfig", "C2.cfg"}));
         auto c1 = NewZipHelper().Uncompress(o.entries.at("C1.cfg"));
         ASSERT_TRUE(c1.ok());
         EXPECT_FALSE(c1.value().count("from_p2.txt"));
         EXPECT_EQ(std::count(records.begin(), records.end(), File{}), 2);  // shared_fw.zip, listed by neither
         EXPECT_EQ(m.Package.Cabinets->size(), 2u);
         EXPECT_EQ(o.entries.at("shared_fw.zip"), "shared firmware");
         EXPECT_EQ(o.read.baseInfo.CabinetConfigInfos.size(), 2u);
         EXPECT_NE(text.find("\"ImportPhoneNumber\": null"), std::string::npos);
       }},
      {"merged manufacturers of every file, unchosen ones too",
       [] {
         Packet a = TwoCabinets("P1"), b = TwoCabinets("P2"), c = TwoCabinets("P3");
         a.manufacturerText = R"({"manufacturers":[{"id":"0x10","name":"Ten"}]})";
         b.manufacturerText = R"({"manufacturers":[{"id":"0x0A","name":"Ay"},{"id":"0x01","name":"One"}]})";
         c.manufacturerText = R"({"manufacturers":[{"id":"0x01","name":"Uno"}]})";
         return std::make_pair(Req(MergeType, {Choose("P1", kDate, {"C1"})}),
                               std::vector{a.Build(), b.Build(), c.Build()});
       },
       {"Merged"},
       "",
       [](std::map<std::string, Opened>& out, CaptureLogger&) {
         const auto& list = *out.at("Merged").makers.Manufacturers;
         ASSERT_EQ(list.size(), 3u);
         EXPECT_EQ(list[0].Id, "0x01");
         EXPECT_EQ(list[0].Name, "Uno");  // P3 is met after P2
         EXPECT_EQ(list[1].Id, "0x0A");
         EXPECT_EQ(list[2].Id, "0x10");
       }},
      {"a merge whose cfg no cabinet names",
       [] {
         Packet p = TwoCabinets();
         p.AddCfg(MakeCfg("Loose"));
         return std::make_pair(Req(MergeType, {Choose("P1", kDate, {"Loose"})}), std::vector{p.Build()});
       },
       {"Merged"},
       "",
       [](std::map<std::string, Opened>& out, CaptureLogger&) {
         EXPECT_NE(out.at("Merged").entries["manifest.json"].find("\"cabinets\": []"), std::string::npos);
       }},
      {"a format 1 packet found by its 14-digit time",
       [] {
         Packet p = MakePacket("Old", {MakeCfg("C1")}, "2019/3/7 9:5:2");
         p.manifest.FormatVersion = FirstVyxVersion;
         p.inner.push_back({"\xC6\xC1_fw.zip", "gb firmware"});  // GB18030 for U+5C4F
         return std::make_pair(Req(SplitType, {Choose("Old", "20190307090502", {"C1"})}), std::vector{p.Build()});
       },
       {"Maker_C1_{s}"},
       "",
       [](std::map<std::string, Opened>& out, CaptureLogger&) {
         Opened& o = out.at("Maker_C1_" + LocalStamp(kT0));
         EXPECT_EQ(o.entries.at("\xE5\xB1\x8F_fw.zip"), "gb firmware");
         EXPECT_EQ(o.manifest.FormatVersion, 3);
       }},
      {"a format 1 packet found by its written time",
       [] {
         Packet p = MakePacket("Old", {MakeCfg("C1")}, "2019/3/7 9:5:2");
         p.manifest.FormatVersion = FirstVyxVersion;
         return std::make_pair(Req(SplitType, {Choose("Old", "2019/03/07 09:05:02", {"C1"})}), std::vector{p.Build()});
       },
       {"Maker_C1_{s}"},
       "",
       nullptr},
      {"a manifest in the packing's form",
       [] {
         Packet p = TwoCabinets();
         ManifestS m;
         m.CabineToolVersion = json::RawMessage{R"({"tool":[1,"<2>"]})"};
         m.FormatVersion = 3;
         m.ImportPhoneNumber = json::RawMessage{R"("555")"};
         m.Package = p.manifest.Package;
         p.manifestText = json::Encode(m);
         return std::make_pair(Req(SplitType, {Choose("P1", kDate, {"C1"})}), std::vector{p.Build()});
       },
       {"Maker_C1_{s}"},
       "",
       [](std::map<std::string, Opened>& out, CaptureLogger&) {
         const std::string& text = out.begin()->second.entries["manifest.json"];
         // Read values go back as read, <>& escaped, 4 blanks, no final break.
         EXPECT_EQ(text.rfind("{\n    \"CabineToolVersion\": {\n        \"tool\": [\n            1,\n"
                              "            \"\\u003c2\\u003e\"\n        ]\n    },\n    \"formatVersion\": 3,",
                              0),
                   0u)
             << text;
         EXPECT_NE(text.find("\"ImportPhoneNumber\": \"555\""), std::string::npos);
         EXPECT_EQ(text.back(), '}');
       }},
      {"a manifest after a byte-order mark",
       [=] {
         Packet p = TwoCabinets();
         p.manifestText = bom + json::Encode(p.manifest);
         return std::make_pair(Req(SplitType, {Choose("P1", kDate, {"C1"})}), std::vector{p.Build()});
       },
       {"Maker_C1_{s}"},
       "",
       nullptr},
      {"no manufacturer.json",
       [] {
         Packet p = TwoCabinets();
         p.manufacturerText.reset();
         return std::make_pair(Req(SplitType, {Choose("P1", kDate, {"C1"})}), std::vector{p.Build()});
       },
       {"Maker_C1_{s}"},
       "",
       [](std::map<std::string, Opened>& out, CaptureLogger& log) {
         EXPECT_EQ(out.begin()->second.entries["manufacturer.json"], "{\n    \"manufacturers\": null\n}");
         EXPECT_TRUE(log.Has("WARN parse VYXFile have no manufacturer.Json"));
       }},
      {"pack type 3",
       [] { return std::make_pair(Req(3, {Choose("P1", kDate, {"C1"})}), std::vector{TwoCabinets().Build()}); },
       {},
       "VYX File is empty",
       nullptr},
      {"an empty exportName",
       [] {
         return std::make_pair(Req(MergeType, {Choose("P1", kDate, {"C1"})}, ""), std::vector{TwoCabinets().Build()});
       },
       {""},
       "",
       nullptr},
      {"a manufacturer a/b",
       [] {
         Packet p = TwoCabinets();
         (*p.manifest.Package.Cabinets)[0].ManufacturerName = "a/b";
         return std::make_pair(Req(SplitType, {Choose("P1", kDate, {"C1"})}), std::vector{p.Build()});
       },
       {"a_b_C1_{s}"},
       "",
       nullptr},
      {"an export name with separators",
       [] {
         return std::make_pair(Req(MergeType, {Choose("P1", kDate, {"C1"})}, "../up\\x"),
                               std::vector{TwoCabinets().Build()});
       },
       {".._up_x"},
       "",
       nullptr},
      {"a packet chosen without cfgs",
       [] {
         VyxPackInfo info = Choose("P1", kDate, {});
         info.LocalPath = "/in/p1.vyx";
         return std::make_pair(Req(SplitType, {info}), std::vector{TwoCabinets().Build()});
       },
       {},
       "invalid vyx cfgs {Source:1 LocalPath:/in/p1.vyx DeviceKey: PackName:P1 CreateTime:20240102030405 Cfgs:[]}",
       [](std::map<std::string, Opened>&, CaptureLogger& log) {
         EXPECT_TRUE(log.Mentions("ERROR Invalid vyx cfgs {Source:1"));
       }},
      {"a split skipping an unreadable file",
       [] {
         return std::make_pair(Req(SplitType, {Choose("P1", kDate, {"C1"})}),
                               std::vector<std::string>{"not a packet", TwoCabinets().Build()});
       },
       {"Maker_C1_{s}"},
       "",
       [](std::map<std::string, Opened>&, CaptureLogger& log) {
         EXPECT_TRUE(log.Has("ERROR parse VYXFile First unzip failedzip: not a valid zip file"));
         EXPECT_TRUE(log.Has("ERROR parseVYXFile failed:zip: not a valid zip file"));
       }},
      {"a merge with an unreadable file",
       [] {
         return std::make_pair(Req(MergeType, {Choose("P1", kDate, {"C1"})}),
                               std::vector<std::string>{"not a packet", TwoCabinets().Build()});
       },
       {},
       "parseVYXFile failedzip: not a valid zip file",
       nullptr},
      {"a merge with a file without package",
       [] {
         Packet p = TwoCabinets();
         p.outerName = "other";
         return std::make_pair(Req(MergeType, {Choose("P1", kDate, {"C1"})}), std::vector{p.Build()});
       },
       {},
       "parseVYXFile failed",
       [](std::map<std::string, Opened>&, CaptureLogger& log) {
         EXPECT_TRUE(log.Has("ERROR parse VYXFile First unzip package not found"));
       }},
      {"a merge with a file without manifest",
       [] {
         Packet p = TwoCabinets();
         p.manifestText = "";
         return std::make_pair(Req(MergeType, {Choose("P1", kDate, {"C1"})}), std::vector{p.Build()});
       },
       {},
       "parseVYXFile failedinvalid vyx file",
       nullptr},
      {"a merge missing a packet",
       [] { return std::make_pair(Req(MergeType, {Choose("P9", kDate, {"C1"})}), std::vector{TwoCabinets().Build()}); },
       {},
       "id P9@20240102030405 not found",
       nullptr},
      {"a merge missing a cfg",
       [] { return std::make_pair(Req(MergeType, {Choose("P1", kDate, {"C7"})}), std::vector{TwoCabinets().Build()}); },
       {},
       "cfg C7.cfg not found",
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto [req, files] = row.make();
    CaptureLogger log;
    PacketSettings settings = TestSettings();
    int calls = 0;
    VyxPacker packer(settings, log, [&] { return kT0 + seconds(calls++); });
    auto result = packer.PackVyxFiles(req, files);
    std::vector<std::string> names;
    for (std::string n : row.names) {
      if (auto at = n.find("{s}"); at != std::string::npos) n.replace(at, 3, stamp);
      names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Keys(result.value()), names);
    EXPECT_EQ(result.error().Text(), row.error);
    std::map<std::string, Opened> opened;
    for (const auto& [name, bytes] : result.value()) opened[name] = Open(bytes);
    if (row.check) row.check(opened, log);
  }
}

TEST(VyxPackerTest, AnUnreadableFileInAMergeIsCodedAnalysisFailed) {
  CaptureLogger log;
  PacketSettings settings = TestSettings();
  VyxPacker packer(settings, log);
  auto result = packer.PackVyxFiles(Req(MergeType, {Choose("P1", kDate, {"C1"})}), {"junk", TwoCabinets().Build()});
  EXPECT_TRUE(result.value().empty());
  EXPECT_EQ(result.error().GetCode(), nerror::AnalysisFailed);
  // A split's "not found" and a plain failure carry no code.
  result = packer.PackVyxFiles(Req(SplitType, {Choose("P9", kDate, {"C1"})}), {TwoCabinets().Build()});
  EXPECT_EQ(result.error().GetCode(), nerror::Success);
  EXPECT_FALSE(result.error().Code().has_value());
}

TEST(VyxPackerTest, AWriterFailureKeepsThePacketsFinishedBeforeIt) {
  CaptureLogger log;
  PacketSettings settings = TestSettings();
  VyxPacker packer(settings, log);
  std::map<std::string, VYXFile> packets;
  packets["A"].CfgFiles["a.cfg"] = std::make_shared<const std::string>("a");
  // No zip entry takes a name of 64 KiB.
  packets["B"].CfgFiles[std::string(70000, 'b') + ".cfg"] = std::make_shared<const std::string>("b");
  packets["C"].CfgFiles["c.cfg"] = std::make_shared<const std::string>("c");
  auto result = packer.compressVYX(packets);
  EXPECT_EQ(Keys(result.value()), std::vector<std::string>{"A"});
  EXPECT_NE(result.error().Text().find("too large"), std::string::npos) << result.error().Text();
}

TEST(VyxPackerTest, ALaterFileOfTheSameIdReplacesAnEarlierOne) {
  CaptureLogger log;
  PacketSettings settings = TestSettings();
  VyxPacker packer(settings, log);
  Packet later = TwoCabinets();
  later.inner.push_back({"late_fw.zip", "late"});
  auto result =
      packer.PackVyxFiles(Req(SplitType, {Choose("P1", kDate, {"C1"})}), {TwoCabinets().Build(), later.Build()});
  ASSERT_TRUE(result.ok()) << result.error().Text();
  ASSERT_EQ(result.value().size(), 1u);
  EXPECT_EQ(Open(result.value().begin()->second).entries.at("late_fw.zip"), "late");
}

TEST(VyxPackerTest, SplitPacketsShareTheSourcesBuffers) {
  CaptureLogger log;
  PacketSettings settings = TestSettings();
  VyxPacker packer(settings, log);
  auto parsed = packer.parseVYXList(Req(SplitType, {Choose("P1", kDate, {"C1", "C2"})}), {TwoCabinets().Build()});
  ASSERT_TRUE(parsed.ok());
  auto [packets, err] = packer.genSplitVYXs(parsed.value().first, parsed.value().second);
  ASSERT_FALSE(err);
  ASSERT_EQ(packets.size(), 2u);
  const VYXFile& source = parsed.value().second.begin()->second;
  for (const auto& [name, packet] : packets) {
    EXPECT_EQ(packet.Manufacturer.get(), source.Manufacturer.get()) << name;
    EXPECT_EQ(packet.Firmwares.at("C1_fw.zip").get(), source.Firmwares.at("C1_fw.zip").get()) << name;
  }
}

// With a request's budget, what the sources unpack to and every new packet
// are taken of it: a split that writes a large firmware into each of its
// packets, or sources that unpack to more, fail within it with no packets,
// and a split fails so too rather than going on without a source.
TEST(VyxPackerTest, ARequestsBudgetBoundsUnpackingAndTheNewPackets) {
  CaptureLogger log;
  PacketSettings settings = TestSettings();
  VyxPacker packer(settings, log);
  const std::vector<std::string> cfgs = {"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8"};
  std::vector<Cfg> list;
  for (const std::string& c : cfgs) list.push_back(MakeCfg(c));
  Packet eight = MakePacket("P1", list, kDate);
  eight.inner.push_back({"big_fw.bin", NoiseBytes(1 << 20)});
  const std::string source = eight.Build();

  {
    PackBudget budget(64 << 20);
    auto result = packer.PackVyxFiles(Req(SplitType, {Choose("P1", kDate, cfgs)}), {source}, &budget);
    ASSERT_TRUE(result.ok()) << result.error().Text();
    uint64_t written = 0;
    for (const auto& [name, bytes] : result.value()) written += bytes.size();
    EXPECT_EQ(result.value().size(), 8u);
    EXPECT_GT(written, uint64_t{8} << 20);
    // The entries and the new packets stay held; the layers around them went back.
    const uint64_t held = budget.Total() - budget.Left();
    EXPECT_GE(held, written);
    EXPECT_LT(held, budget.Peak());
  }
  struct Case {
    const char* name;
    int64_t type;
    std::vector<std::string> files;
    uint64_t budget;
    std::string error;
  } cases[] = {
      {"a split writing its firmware into every packet", SplitType, {source}, 4 << 20, "new packet "},
      {"a split of sources that unpack past it", SplitType, {source, TwoCabinets().Build()}, 512 << 10,
       "parseVYXFile failed"},
      {"a merge of sources that unpack past it", MergeType, {source, TwoCabinets().Build()}, 512 << 10,
       "parseVYXFile failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackBudget budget(c.budget);
    auto result = packer.PackVyxFiles(Req(c.type, {Choose("P1", kDate, cfgs)}), c.files, &budget);
    EXPECT_TRUE(result.value().empty());
    const std::string& text = result.error().Text();
    EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
    EXPECT_NE(text.find(fmt::format("the pack request holds more than {} bytes", c.budget)), std::string::npos)
        << text;
    EXPECT_LE(budget.Peak(), c.budget);
  }
}

TEST(VyxPackerTest, IdsAndIndentedJson) {
  EXPECT_EQ(vyxId("P1", "2023/04/05 06:07:08"), "P1@20230405060708");
  EXPECT_EQ(vyxId("P 1", "20230405060708"), "P 1@20230405060708");
  EXPECT_EQ(
      IndentJson(R"({"a":[],"b":{},"c":[1,{"d":"x,:{[\"y"}],"e":null})"),
      "{\n    \"a\": [],\n    \"b\": {},\n    \"c\": [\n        1,\n        {\n            \"d\": \"x,:{[\\\"y\"\n"
      "        }\n    ],\n    \"e\": null\n}");
  EXPECT_EQ(SafePackName(std::string("a/b\\c\0d..", 9)), "a_b_c_d..");
}

}  // namespace
}  // namespace pylora::cabinetpacket
