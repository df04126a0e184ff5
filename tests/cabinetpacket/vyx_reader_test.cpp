// The import reader of vyx packets and the record builders behind it.
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/common/vyx_records.h"
#include "common/json/json.h"
#include "support/cabinetpacket/packet_builder.h"

namespace pylora::cabinetpacket {
namespace {

using namespace testsupport::cabinet;
using testing::CaptureLogger;

constexpr const char* kRoot = "/data/vyx";

class VyxReaderTest : public ::testing::Test {
 protected:
  nerror::Result<VyxPacket> Read(const std::string& vyx) {
    return VyxPacketReader(settings_, log_, common_, kRoot).getVyxInfoFromBytes("test.vyx", vyx);
  }
  nerror::Result<VyxPacket> Read(const Packet& p) { return Read(p.Build()); }

  PacketSettings settings_ = TestSettings();
  CaptureLogger log_;
  CaptureLogger common_;
};

TEST_F(VyxReaderTest, AFullPacketBecomesItsLibraryRecords) {
  Packet p = MakePacket("Demo", {MakeCfg("Panel", {MakeMode(3, "Normal", true), MakeMode(4, "HDR")}), MakeCfg("Side")},
                        "20240102030405");
  auto read = Read(p);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  const VyxPacket& v = read.value();

  // The inner entries, under their stored names.
  EXPECT_EQ(v.files.size(), 8u);
  EXPECT_EQ(v.files.at("Panel_fw.zip"), "firmware of Panel");
  EXPECT_TRUE(v.files.count("manifest.json") && v.files.count("manufacturer.json") && v.files.count("Side.cfg"));

  EXPECT_EQ(v.baseInfo.FormatVersion, 3);
  EXPECT_EQ(v.baseInfo.PackName, "Demo");
  EXPECT_EQ(v.baseInfo.CreatTime, "20240102030405");
  ASSERT_EQ(v.baseInfo.CabinetConfigInfos.size(), 2u);
  const CabinetConfigInfo& panel = v.baseInfo.CabinetConfigInfos[0];
  EXPECT_EQ(panel.FileParam, (CabinetFileParam{"Maker", "Panel", "RC-1", "Release", "1.2", 1}));
  EXPECT_EQ(panel.Width, 500);
  EXPECT_EQ(panel.Height, 250);
  EXPECT_EQ(panel.PointInterval, "2.5");
  EXPECT_EQ(panel.MaxFrameRate, "120");
  EXPECT_EQ(panel.FreVersionEnum, 2u);
  EXPECT_EQ(panel.DefaultModeId, 3);
  ASSERT_EQ(panel.ModeInfo.size(), 2u);
  EXPECT_EQ(panel.ModeInfo[1], (MultiModeInfo{4, "HDR", false, 100, 90, 95}));
  EXPECT_TRUE(v.baseInfo.CabinetConfigInfos[1].ModeInfo.empty());

  EXPECT_EQ(v.fileInfo.VyxFilePath, "/data/vyx/origin/Demo20240102030405.vyx");
  EXPECT_EQ(v.fileInfo.VyxDirPath, "/data/vyx/unpack/Demo20240102030405");
  ASSERT_EQ(v.fileInfo.CfgFiles.size(), 2u);
  const CfgFileInfo& file = v.fileInfo.CfgFiles[0];
  EXPECT_EQ(file.CabinetName, "Panel");
  EXPECT_EQ(file.ModelID, 26);
  EXPECT_EQ(file.Type, "RV");
  EXPECT_EQ(file.FirmwareFilePath, "/data/vyx/unpack/Demo20240102030405/Panel_fw.zip");
  EXPECT_EQ(file.CardFunctionFilePath, "/data/vyx/unpack/Demo20240102030405/Panel_fw.ini");
  EXPECT_EQ(file.DefaultBinPath, "/data/vyx/unpack/Demo20240102030405/Panel_/Panel.bin");
  EXPECT_EQ(file.ModeZipFilePath, "/data/vyx/unpack/Demo20240102030405/Panel_/Mode.zip");
  EXPECT_EQ(file.ModeFileInfo.size(), 2u);
  EXPECT_TRUE(v.fileInfo.CfgFiles[1].ModeZipFilePath.empty());
  EXPECT_TRUE(log_.Has("INFO parseVyxBaseInfo filename: Panel.cfg "));
  EXPECT_TRUE(common_.Has("INFO don't have mode file"));
}

// One row of the table: a packet bent one way, and what the reader makes of
// it (and logs through the component-wide logger).
struct Row {
  using Check = std::function<void(const VyxPacket&, CaptureLogger&)>;
  Row(const char* name, std::function<void(Packet&)> bend, std::function<void(const VyxPacket&)> check)
      : name(name), bend(std::move(bend)), check([check](const VyxPacket& v, CaptureLogger&) { check(v); }) {}
  Row(const char* name, std::function<void(Packet&)> bend, Check check)
      : name(name), bend(std::move(bend)), check(std::move(check)) {}
  Row(const char* name, std::function<void(Packet&)> bend, std::nullptr_t, nerror::ErrCodeType code, std::string text)
      : name(name), bend(std::move(bend)), code(code), text(std::move(text)) {}
  const char* name;
  std::function<void(Packet&)> bend;
  Check check;  // for a packet that reads
  nerror::ErrCodeType code = nerror::Success;  // for one that does not
  std::string text;
};

void SetManifest(Packet& p, std::function<void(nlohmann::ordered_json&)> edit) {
  auto doc = json::ToJson(p.manifest);
  edit(doc);
  p.manifestText = doc.dump();
}

Cfg CfgWithFiles(const std::string& name, size_t files, const std::vector<ModeFile>& modes) {
  Cfg cfg = MakeCfg(name, modes);
  cfg.config.ConfigFiles->resize(files);
  return cfg;
}

// A format 1 packet with the description's status, version and date.
std::function<void(Packet&)> FormatOne(std::string status, std::optional<std::string> version, std::string date) {
  return [=](Packet& p) {
    p.manifest.FormatVersion = FirstVyxVersion;
    p.manifest.Package.Desc.Status = status;
    p.manifest.Package.Desc.Version = version;
    p.manifest.Package.Desc.Date = date;
  };
}

// What a format 1 packet gives its cabinet and its creation time.
Row::Check FormatOneGives(std::string status, std::string version, std::string time) {
  return [=](const VyxPacket& v, CaptureLogger&) {
    const CabinetFileParam& param = v.baseInfo.CabinetConfigInfos[0].FileParam;
    EXPECT_EQ(param.Status, status);
    EXPECT_EQ(param.Version, version);
    EXPECT_EQ(param.Issue, 0);
    EXPECT_EQ(v.baseInfo.CreatTime, time);
    EXPECT_EQ(v.fileInfo.CreatTime, time);
    EXPECT_EQ(v.fileInfo.VyxFilePath, "/data/vyx/origin/Demo" + time + ".vyx");
  };
}

// A cabinet "Mod" whose "moduleID" is the text, and the ModelID it gets.
Row ModuleIdRow(const char* name, std::string text, uint16_t value, bool warned) {
  return Row(
      name,
      [text](Packet& p) {
        Cfg c = MakeCfg("Mod");
        c.config.Base.ModuleID = text;
        p.AddCfg(c);
      },
      Row::Check([=](const VyxPacket& v, CaptureLogger& common) {
        EXPECT_EQ(v.fileInfo.CfgFiles[0].CabinetName, "Mod");
        EXPECT_EQ(v.fileInfo.CfgFiles[0].ModelID, value);
        EXPECT_EQ(common.Mentions("WARN ParseUint ModuleID " + text + " err:"), warned);
      }));
}

TEST_F(VyxReaderTest, EdgeCasesOfThePacketFormat) {
  const std::vector<Row> rows = {
      {"the packing's manifest form",
       [](Packet& p) {
         ManifestS m;
         m.CabineToolVersion = json::RawMessage{R"({"v":[1,2]})"};
         m.FormatVersion = 3;
         m.ImportPhoneNumber = json::RawMessage{"12345"};
         m.Package = p.manifest.Package;
         p.manifestText = json::Encode(m);
       },
       nullptr, nerror::AnalysisFailed, "parseVyxInfo Unmarshal manifest.json fail."},
      {"the packing's manifest form with texts",
       [](Packet& p) {
         ManifestS m;
         m.CabineToolVersion = json::RawMessage{R"("3.1")"};
         m.FormatVersion = 3;
         m.ImportAuthor = "packer";
         m.PhoneNumber = json::RawMessage{R"("555")"};
         m.Package = p.manifest.Package;
         // As the packing writes it: 4 blanks, no final line break.
         p.manifestText = nlohmann::ordered_json::parse(json::Encode(m)).dump(4);
       },
       [](const VyxPacket& v) {
         EXPECT_EQ(v.baseInfo.PackName, "Demo");
         EXPECT_EQ(v.fileInfo.CfgFiles[0].FirmwareFilePath, v.fileInfo.VyxDirPath + "/Panel_fw.zip");
       }},
      {"the generation's manifest form",
       [](Packet& p) { p.manifestText = json::ToJson(p.manifest).dump(2) + "\n"; },
       [](const VyxPacket& v) {
         EXPECT_EQ(v.baseInfo.PackName, "Demo");
         EXPECT_EQ(v.baseInfo.CabinetConfigInfos.size(), 1u);
       }},
      {"no manufacturer.json", [](Packet& p) { p.manufacturerText.reset(); },
       [](const VyxPacket& v) { EXPECT_FALSE(v.files.count("manufacturer.json")); }},
      {"no manifest.json", [](Packet& p) { p.manifestText = ""; }, nullptr, nerror::AnalysisFailed,
       "parseVyxInfo Unmarshal manifest.json fail."},
      {"a phone number that is a number",
       [](Packet& p) { SetManifest(p, [](auto& d) { d["importPhoneNumber"] = 12345; }); }, nullptr,
       nerror::AnalysisFailed, "parseVyxInfo Unmarshal manifest.json fail."},
      {"null texts", [](Packet& p) { SetManifest(p, [](auto& d) { d["phoneNumber"] = nullptr; }); },
       [](const VyxPacket&) {}},
      {"keys in other letter case",
       [](Packet& p) {
         SetManifest(p, [](auto& d) {
           d["FORMATVERSION"] = d["formatVersion"];
           d.erase("formatVersion");
         });
       },
       [](const VyxPacket& v) { EXPECT_EQ(v.baseInfo.FormatVersion, 3); }},
      {"outer entry not named package", [](Packet& p) { p.outerName = "pkg"; }, nullptr, nerror::InternalErr,
       "Don't have vyx file"},
      {"an extra plain outer entry",
       [](Packet& p) {
         p.extraOuter.push_back({"readme.txt", "plain", false});
       },
       nullptr, nerror::InternalErr, "First unzip vyx file fail"},
      {"a plain inner entry",
       [](Packet& p) {
         p.inner.push_back({"note.txt", "plain", false});
       },
       nullptr, nerror::InternalErr, "Second unzip vyx file fail"},
      {"a packet named a/b", [](Packet& p) { p.manifest.Package.Desc.PackName = "a/b"; }, nullptr,
       nerror::NonStandardFileName, "vyx name non-standard"},
      {"a cabinet named x:y", [](Packet& p) { p.AddCfg(MakeCfg("x:y")); }, nullptr, nerror::NonStandardFileName,
       "cfg name non-standard"},
      {"a packet name with a blank inside and Chinese characters",
       [](Packet& p) { p.manifest.Package.Desc.PackName = "Panel 1 \xE5\xB1\x8F"; },
       [](const VyxPacket& v) {
         EXPECT_EQ(v.fileInfo.VyxDirPath,
                   "/data/vyx/unpack/Panel 1 \xE5\xB1\x8F"
                   "20240102030405");
       }},
      {"a .cfg that is no zip",
       [](Packet& p) {
         p.inner.push_back({"Broken.cfg", "not a zip"});
       },
       nullptr, nerror::AnalysisFailed, "unzip cfg file fail."},
      {"a .cfg without config.json",
       [](Packet& p) {
         Cfg c = MakeCfg("Bare");
         c.configText = "";
         p.AddCfg(c);
       },
       nullptr, nerror::AnalysisFailed, "Read cabinet config.json fail."},
      {"a .cfg whose width is a text",
       [](Packet& p) {
         Cfg c = MakeCfg("Odd");
         auto doc = json::ToJson(c.config);
         doc["baseInfo"]["physicalProperies"]["dimensions"]["width"] = "500";
         c.configText = doc.dump();
         p.AddCfg(c);
       },
       nullptr, nerror::AnalysisFailed, "Read cabinet config.json fail."},
      {"a Mode.zip that is no zip",
       [](Packet& p) {
         Cfg c = MakeCfg("Moded");
         c.modeZip = "garbage";
         p.AddCfg(c);
       },
       nullptr, nerror::AnalysisFailed, "unzip mode file fail.zipReader fail.nerror:zip: not a valid zip file"},
      {"a Mode.zip without config.json",
       [](Packet& p) {
         Cfg c = MakeCfg("Moded");
         ModeZip m;
         m.configText = "";
         m.files = {{"x.bin", "x"}};
         c.modeZip = m.Build();
         p.AddCfg(c);
       },
       nullptr, nerror::AnalysisFailed, "Read mode config.json fail."},
      {"a Mode.zip without modes and two files listed",
       [](Packet& p) {
         Cfg c = CfgWithFiles("Plain", 2, {});
         c.modeZip = ModeZip{}.Build();
         p.AddCfg(c);
       },
       [](const VyxPacket& v) {
         EXPECT_TRUE(v.fileInfo.CfgFiles.back().ModeZipFilePath.empty());
         EXPECT_TRUE(v.baseInfo.CabinetConfigInfos.back().ModeInfo.empty());
       }},
      {"modes with two files listed", [](Packet& p) { p.AddCfg(CfgWithFiles("Short", 2, {MakeMode(1, "A")})); },
       nullptr, nerror::InvalidParam, "cfg config.json format err"},
      {"one file listed", [](Packet& p) { p.AddCfg(CfgWithFiles("Shorter", 1, {})); }, nullptr, nerror::InvalidParam,
       "cfg config.json format err"},
      {"no selected mode",
       [](Packet& p) {
         p.AddCfg(MakeCfg("Unselected", {MakeMode(5, "A"), MakeMode(6, "B")}));
       },
       [](const VyxPacket& v) { EXPECT_EQ(v.baseInfo.CabinetConfigInfos.back().DefaultModeId, 0); }},
      {"the last selected mode is the default",
       [](Packet& p) {
         p.AddCfg(
             MakeCfg("Selected", {MakeMode(5, "A", true), MakeMode(6, "B"), MakeMode(7, "C", true), MakeMode(8, "D")}));
       },
       [](const VyxPacket& v) { EXPECT_EQ(v.baseInfo.CabinetConfigInfos.back().DefaultModeId, 7); }},
      {"a configuration the manifest names no cabinet for", [](Packet& p) { p.AddCfg(MakeCfg("Unlisted")); },
       [](const VyxPacket& v) {
         const CfgFileInfo& f = v.fileInfo.CfgFiles.back();
         EXPECT_EQ(f.CabinetName, "Unlisted");  // configurations come in entry name order
         EXPECT_EQ(f.FirmwareFilePath, v.fileInfo.VyxDirPath);
         EXPECT_EQ(f.CardFunctionFilePath, v.fileInfo.VyxDirPath);
       }},
      {"a packet name beginning with a blank", [](Packet& p) { p.manifest.Package.Desc.PackName = " Demo"; }, nullptr,
       nerror::NonStandardFileName, "vyx name non-standard"},
      {"a packet named a*b", [](Packet& p) { p.manifest.Package.Desc.PackName = "a*b"; }, nullptr,
       nerror::NonStandardFileName, "vyx name non-standard"},
      {"a cabinet name holding the byte 0", [](Packet& p) { p.AddCfg(MakeCfg(std::string("a\0b", 3))); }, nullptr,
       nerror::NonStandardFileName, "cfg name non-standard"},
      {"the empty packet name", [](Packet& p) { p.manifest.Package.Desc.PackName = ""; },
       [](const VyxPacket& v) { EXPECT_EQ(v.fileInfo.VyxDirPath, "/data/vyx/unpack/20240102030405"); }},
      {"format 1: Test, version 2.3, a full date", FormatOne("Test", "2.3", "2021/3/5 9:07:3"),
       FormatOneGives("Testing", "2.3.0", "20210305090703")},
      {"format 1: test in lower case, no version", FormatOne("test", std::nullopt, "2021/12/31 23:59:59"),
       FormatOneGives("test", ".0", "20211231235959")},
      {"format 1: Testing, the date yesterday", FormatOne("Testing", "1", "yesterday"),
       Row::Check([](const VyxPacket& v, CaptureLogger& common) {
         FormatOneGives("Testing", "1.0", "00010101000000")(v, common);
         EXPECT_TRUE(common.Mentions("ERROR formatVYXV1Date:parsing time \"yesterday\""));
       })},
      {"format 1: a day that does not exist", FormatOne("Release", "", "2021/2/29 1:2:3"),
       Row::Check([](const VyxPacket& v, CaptureLogger& common) {
         FormatOneGives("Release", ".0", "00010101000000")(v, common);
         EXPECT_TRUE(common.Mentions("ERROR formatVYXV1Date:parsing time \"2021/2/29 1:2:3\": day out of range"));
       })},
      ModuleIdRow("moduleID 1A", "1A", 26, false),
      ModuleIdRow("moduleID 0x1A", "0x1A", 0, true),
      ModuleIdRow("moduleID 12345", "12345", 65535, true),
      {"a .cfg holding a/config.json before config.json",
       [](Packet& p) {
         Cfg c = MakeCfg("Nested");
         c.configText = "";
         c.files.insert(c.files.begin(), {{"a/config.json", "broken"}, {"config.json", json::Encode(c.config)}});
         p.AddCfg(c);
       },
       // Entries come in name order: Nested before Panel.
       [](const VyxPacket& v) { EXPECT_EQ(v.fileInfo.CfgFiles[0].CabinetName, "Nested"); }},
      {"a .cfg holding config.json before a/config.json",
       [](Packet& p) {
         Cfg c = MakeCfg("Nested");
         c.configText = "";
         c.files.insert(c.files.begin(), {{"config.json", json::Encode(c.config)}, {"a/config.json", "broken"}});
         p.AddCfg(c);
       },
       nullptr, nerror::AnalysisFailed, "Read cabinet config.json fail."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Packet p = MakePacket("Demo", {MakeCfg("Panel")});
    row.bend(p);
    CaptureLogger log, common;
    auto read = VyxPacketReader(settings_, log, common, kRoot).getVyxInfoFromBytes("test.vyx", p.Build());
    if (row.check) {
      ASSERT_TRUE(read.ok()) << read.error().Text();
      row.check(read.value(), common);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().GetCode(), row.code);
      EXPECT_EQ(read.error().Text().rfind(row.text, 0), 0u) << read.error().Text();
    }
  }
}

TEST_F(VyxReaderTest, FailuresAreLoggedWithTheFileName) {
  Packet p = MakePacket("Demo", {});
  p.outerName = "pkg";
  ASSERT_FALSE(Read(p).ok());
  EXPECT_TRUE(log_.Has("ERROR  unZipVyxFile test.vyx fail: Don't have vyx file "));
  p = MakePacket("a|b", {});
  ASSERT_FALSE(Read(p).ok());
  EXPECT_TRUE(log_.Has("ERROR  parseVyxBaseInfo test.vyx fail: vyx name non-standard "));
  EXPECT_TRUE(common_.Has("INFO name have special char, name:a|b"));
  EXPECT_TRUE(common_.Has("ERROR vyx name a|b non-standard"));
}

TEST(VyxRecordsTest, NameRule) {
  CaptureLogger log;
  struct Case {
    std::string name;
    bool breaks;
  } cases[] = {
      {" lead", true},   {"a*b", true},
      {"x:y", true},     {std::string("a\0b", 3), true},
      {"a<b", true},     {"a>b", true},
      {"a\"b", true},    {"a/b", true},
      {"a\\b", true},    {"a|b", true},
      {"a?b", true},     {"Panel 1", false},
      {"", false},       {"\xE5\xB1\x8F\xE5\xB9\x95", false},
      {"trail ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIncludeSpecialChar(log, c.name), c.breaks) << c.name;
  EXPECT_TRUE(log.Has("INFO name first char is space"));
}

TEST(VyxRecordsTest, ModuleIdsAreHexadecimalIn16Bits) {
  struct Case {
    std::string text;
    uint16_t value;
    bool warned;
  } cases[] = {{"1A", 26, false}, {"1a", 26, false},      {"ffff", 65535, false},
               {"0x1A", 0, true}, {"12345", 65535, true}, {"", 0, true},
               {"+1", 0, true},   {"1G", 0, true},        {"10000G", 65535, true}};
  for (const auto& c : cases) {
    CaptureLogger log;
    EXPECT_EQ(ParseModuleID(log, c.text), c.value) << c.text;
    EXPECT_EQ(log.Mentions("WARN ParseUint ModuleID " + c.text + " err:"), c.warned) << c.text;
  }
  CaptureLogger log;
  ParseModuleID(log, "12345");
  EXPECT_TRUE(log.Has("WARN ParseUint ModuleID 12345 err:strconv.ParseUint: parsing \"12345\": value out of range"));
}

TEST(VyxRecordsTest, ExtensionsAndFormatOneNames) {
  EXPECT_EQ(FileExtension("Panel.cfg"), ".cfg");
  EXPECT_EQ(FileExtension("a.b.cfg"), ".cfg");
  EXPECT_EQ(FileExtension("x.cfg/readme"), "");
  EXPECT_EQ(FileExtension("x.cfg\\readme"), "");
  EXPECT_EQ(FileExtension("Panel.CFG"), ".CFG");
  EXPECT_EQ(FileExtension("noext"), "");
  EXPECT_EQ(FileExtension(".cfg"), ".cfg");
  EXPECT_EQ(DecodeEntryName(FirstVyxVersion, "\xC6\xC1.cfg"), "\xE5\xB1\x8F.cfg");
  EXPECT_EQ(DecodeEntryName(3, "\xC6\xC1.cfg"), "\xC6\xC1.cfg");
}

TEST(VyxRecordsTest, FirmwareMapTakesTheLaterCabinetOfAName) {
  VyxInfo info;
  info.Package.Cabinets = std::vector<Cabinet>(3);
  (*info.Package.Cabinets)[0].Name = "P";
  (*info.Package.Cabinets)[0].FirmwareFile = "old.zip";
  (*info.Package.Cabinets)[1].Name = "Q";
  (*info.Package.Cabinets)[1].FirmwareFile = "q.zip";
  (*info.Package.Cabinets)[2].Name = "P";
  (*info.Package.Cabinets)[2].FirmwareFile = "new.zip.zip";
  auto map = makeFirmwareFileMap(info);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"P", "new.zip.zip"}, {"Q", "q.zip"}}));
}

TEST(VyxJsonTest, DocumentsReadByKeyRulesAndWriteBackAsRead) {
  // The packing's free-form members keep their text.
  const std::string text =
      R"({"CabineToolVersion":{"a":[1,"x"]},"formatVersion":3,"ImportAuthor":"me","ImportPhoneNumber":12345,)"
      R"("ImportManufacturer":null,"FactoryName":"F","PhoneNumber":"555","cabinetPackage":{"description":)"
      R"({"packName":"P","uUID":null,"version":"1","version1":null,"version2":null,"version3":null,"issue":"",)"
      R"("status":"","author":"","organization":"","organizationID":"","machine":"","date":"","note":"",)"
      R"("IsTestInfo":false,"IsReleaseInfo":true},"files":null,"cabinets":[]}})";
  ManifestS m;
  ASSERT_FALSE(json::Decode(text, &m));
  EXPECT_EQ(json::Encode(m), text);
  // The import form reads the same document but for the tool version, and
  // refuses a number where it takes a text.
  VyxInfo v;
  EXPECT_TRUE(json::Decode(text, &v));
  std::string texts = text;
  texts.replace(texts.find("12345"), 5, "\"12345\"");
  ASSERT_FALSE(json::Decode(texts, &v));
  EXPECT_EQ(v.CogToolVersion, "");
  EXPECT_EQ(v.ImportPhoneNumber, "12345");
  EXPECT_EQ(v.PhoneNumber, "555");
  EXPECT_FALSE(v.Package.Desc.UUID.has_value());
  EXPECT_TRUE(v.Package.Desc.IsReleaseInfo);

  // A cabinet's empty publishing time is left out.
  Cabinet c;
  c.Name = "P";
  std::string written = json::Encode(c);
  EXPECT_EQ(written.find("pulishTime"), std::string::npos);
  c.PulishTime = "2024";
  written = json::Encode(c);
  EXPECT_NE(written.find(R"(,"pulishTime":"2024"})"), std::string::npos);
  Cabinet back;
  EXPECT_TRUE(json::Decode(R"({"revision":"1"})", &back));  // a text for an integer
  ASSERT_FALSE(json::Decode(R"({"NAME":"Q","pulishtime":"x"})", &back));
  EXPECT_EQ(back.Name, "Q");
  EXPECT_EQ(back.PulishTime, "x");
}

}  // namespace
}  // namespace pylora::cabinetpacket
