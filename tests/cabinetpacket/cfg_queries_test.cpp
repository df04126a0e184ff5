// Queries of a filled packet library: configurations by identity, the
// newest packet holding one, its modes, and mode data read from the stored
// mode archives (made here, with backslashes inside entry names).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "cabinetpacket/capture_logger.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;
using testsupport::cabinet::Cfg;
using testsupport::cabinet::MakeCfg;
using testsupport::cabinet::MakeMode;
using testsupport::cabinet::MakePacket;
using testsupport::cabinet::ModeZip;
using testsupport::cabinet::Packet;
using testsupport::cabinet::TestSettings;
using testsupport::cabinet::ZipItem;

// The identity MakeCfg gives a format 3 configuration of the name.
CabinetFileParam Identity(const std::string& name) {
  return CabinetFileParam{"Maker", name, "RC-1", "Release", "1.2", 1};
}

// A configuration whose mode archive holds exactly the given data entries.
Cfg CfgWithModeFiles(const std::string& name, const std::vector<ModeFile>& modes, const std::vector<ZipItem>& files) {
  Cfg cfg = MakeCfg(name, modes);
  ModeZip zip;
  zip.info.ModeFiles = modes;
  zip.info.Version = "1";
  zip.files = files;
  cfg.modeZip = zip.Build();
  return cfg;
}

ZipItem Entry(std::string name, std::string data) { return ZipItem(std::move(name), std::move(data), false); }

class CfgQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_shared<CabinetContext>(TestSettings());
    ctx_->SetConfig(Config{"exception", dir_.Path().string(), 500});
    ctx_->Db().Init(dir_.Path().string());
    ASSERT_FALSE(ctx_->Vyx().readAllVyxInfo());
    ctx_->SetReady();
    Lib().SetLogger(log_);
  }

  VYXManager& Lib() { return ctx_->Vyx(); }

  void Import(const Packet& packet) {
    auto stored = Lib().ImportVyxFiles({{packet.manifest.Package.Desc.PackName + ".vyx", packet.Build()}});
    ASSERT_TRUE(stored.ok()) << stored.error().Text();
  }
  void Import(const std::string& packName, const std::vector<Cfg>& cfgs, const std::string& time) {
    Import(MakePacket(packName, cfgs, time));
  }

  static VyxBaseInfo Key(const std::string& packName, const std::string& time) {
    VyxBaseInfo key;
    key.PackName = packName;
    key.CreatTime = time;
    return key;
  }

  // The stored file record of a configuration, found by its packet.
  CfgFileInfo FileRecord(const std::string& packName, const std::string& time, const std::string& cabinet) {
    auto info = Lib().GetCfgInfo(Key(packName, time), Identity(cabinet));
    EXPECT_TRUE(info.ok()) << info.error().Text();
    return info.value().File;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<CabinetContext> ctx_;
  std::shared_ptr<testing::CaptureLogger> log_ = std::make_shared<testing::CaptureLogger>();
};

const std::string kT1 = "20240102030405";
const std::string kT2 = "20240102030406";

// ---- GetCfgInfo, CheckCfgIsExist, identity ----

TEST_F(CfgQueriesTest, ConfigurationIsFoundByPositionWithItsOwnFileRecord) {
  Import("Demo", {MakeCfg("Left"), MakeCfg("Right", {MakeMode(1, "Day")})}, kT1);
  auto info = Lib().GetCfgInfo(Key("Demo", kT1), Identity("Right"));
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info.value().Vyx.PackName, "Demo");
  EXPECT_EQ(info.value().Vyx.CabinetConfigInfos.size(), 2u);
  EXPECT_EQ(info.value().Cfg.FileParam, Identity("Right"));
  EXPECT_EQ(info.value().File.CabinetName, "Right");
  EXPECT_EQ(info.value().File.DefaultBinPath, dir_.Path().string() + "/vyx/unpack/Demo" + kT1 + "/Right_/Right.bin");
  EXPECT_EQ(info.value().File.ModeFileInfo.size(), 1u);
  EXPECT_EQ(Lib().CheckCfgIsExist(Key("Demo", kT1), Identity("Left")).value(), true);
}

TEST_F(CfgQueriesTest, EveryIdentityFieldCountsByteForByte) {
  Import("Demo", {MakeCfg("Panel")}, kT1);
  struct Case {
    const char* name;
    void (*bend)(CabinetFileParam&);
  };
  const Case cases[] = {
      {"manufacturer", [](CabinetFileParam& p) { p.ManufacturerName = "maker"; }},
      {"cabinet", [](CabinetFileParam& p) { p.CabinetName = "Panel "; }},
      {"card model", [](CabinetFileParam& p) { p.CardModel = "RC-2"; }},
      {"status", [](CabinetFileParam& p) { p.Status = "release"; }},
      {"version", [](CabinetFileParam& p) { p.Version = "1.2.0"; }},
      {"issue", [](CabinetFileParam& p) { p.Issue = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CabinetFileParam id = Identity("Panel");
    c.bend(id);
    auto check = Lib().CheckCfgIsExist(Key("Demo", kT1), id);
    EXPECT_FALSE(check.value());
    EXPECT_FALSE(check.error());
    EXPECT_TRUE(Lib().GetModesInfoInCfg(id).empty());
    EXPECT_EQ(Lib().FindNewestVyx(id).value(), VyxBaseInfo{});
  }
}

TEST_F(CfgQueriesTest, Format1IdentityTakesStatusAndVersionFromTheManifest) {
  Packet p = MakePacket("Old", {MakeCfg("Panel")}, "2019/3/7 9:5:2");
  p.manifest.FormatVersion = FirstVyxVersion;
  p.manifest.Package.Desc.Status = "Test";
  Import(p);
  CabinetFileParam id{"Maker", "Panel", "RC-1", "Testing", "2.3.0", 0};
  EXPECT_TRUE(Lib().CheckCfgIsExist(Key("Old", "20190307090502"), id).value());
  EXPECT_FALSE(Lib().CheckCfgIsExist(Key("Old", "20190307090502"), Identity("Panel")).value());
}

TEST_F(CfgQueriesTest, AStoredPacketWithoutTheConfigurationGivesItsBaseRecordAndCode22) {
  Import("Demo", {MakeCfg("Panel")}, kT1);
  auto info = Lib().GetCfgInfo(Key("Demo", kT1), Identity("Other"));
  EXPECT_EQ(info.error().GetCode(), nerror::CfgFileNotExist);
  EXPECT_EQ(info.error().Text(), "cfg file not exit");
  EXPECT_EQ(info.value().Vyx.PackName, "Demo");
  EXPECT_EQ(info.value().Vyx.CabinetConfigInfos.size(), 1u);
  EXPECT_EQ(info.value().Cfg, CabinetConfigInfo{});
  EXPECT_EQ(info.value().File, CfgFileInfo{});
  EXPECT_TRUE(log_->Has("ERROR err:cfg file not exit , vyx Info:{ManufacturerName:Maker CabinetName:Other "
                        "CardModel:RC-1 Status:Release Version:1.2 Issue:1} "));

  auto check = Lib().CheckCfgIsExist(Key("Demo", kT1), Identity("Other"));
  EXPECT_FALSE(check.value());
  EXPECT_FALSE(check.error());
}

TEST_F(CfgQueriesTest, APacketNotStoredGivesEmptyRecordsAndCode22) {
  Import("Demo", {MakeCfg("Panel")}, kT1);
  for (const VyxBaseInfo& key : {Key("Demo", kT2), Key("demo", kT1)}) {
    auto info = Lib().GetCfgInfo(key, Identity("Panel"));
    EXPECT_EQ(info.error().GetCode(), nerror::CfgFileNotExist);
    EXPECT_EQ(info.error().Text(), "vyx file not exit");
    EXPECT_EQ(info.value().Vyx, VyxBaseInfo{});
    EXPECT_EQ(info.value().Cfg, CabinetConfigInfo{});
    EXPECT_EQ(info.value().File, CfgFileInfo{});
    EXPECT_FALSE(Lib().CheckCfgIsExist(key, Identity("Panel")).value());
  }
  EXPECT_TRUE(log_->Has("DEBUG err:vyx file not exit , vyx Info:{FormatVersion:0 PackName:Demo CreatTime:" + kT2 +
                        " CabinetConfigInfo:[]} "));
}

TEST_F(CfgQueriesTest, AnIndexWithFewerFileRecordsThanConfigurationsGivesCode22) {
  // Rows written straight into the index, as a hand-edited file would hold
  // them, and loaded by a fresh library.
  VyxBaseInfo base = Key("Demo", kT1);
  base.CabinetConfigInfos.resize(2);
  base.CabinetConfigInfos[1].FileParam = Identity("Second");
  VyxFileInfo files;
  files.PackName = "Demo";
  files.CreatTime = kT1;
  files.CfgFiles.resize(1);
  ASSERT_FALSE(ctx_->Db().GetVyxInfoTable().AddVyxInfo({VYXInfo{base, files}}));
  ctx_ = std::make_shared<CabinetContext>(TestSettings());
  ctx_->Db().Init(dir_.Path().string());
  ASSERT_FALSE(ctx_->Vyx().readAllVyxInfo());

  auto info = Lib().GetCfgInfo(Key("Demo", kT1), Identity("Second"));
  EXPECT_EQ(info.error().GetCode(), nerror::CfgFileNotExist);
  EXPECT_EQ(info.error().Text(), "cfg file not exit");
  EXPECT_EQ(info.value().Vyx, base);
}

// ---- FindNewestVyx ----

struct NewestCase {
  const char* name;
  std::vector<std::string> times;  // packets "P0", "P1", ... holding the configuration, in list order
  std::string newest;  // pack name, "" for the empty record
  std::string error;  // "" for none
};

class FindNewestVyxTest : public CfgQueriesTest, public ::testing::WithParamInterface<NewestCase> {};

TEST_P(FindNewestVyxTest, PicksTheLatestCreationTime) {
  const NewestCase& c = GetParam();
  Import("Elsewhere", {MakeCfg("Other")}, "99999999999999");
  for (size_t i = 0; i < c.times.size(); ++i) Import("P" + std::to_string(i), {MakeCfg("Panel")}, c.times[i]);
  auto newest = Lib().FindNewestVyx(Identity("Panel"));
  EXPECT_EQ(newest.value().PackName, c.newest);
  if (c.newest.empty()) {
    EXPECT_EQ(newest.value(), VyxBaseInfo{});
  } else {
    EXPECT_EQ(newest.value().CabinetConfigInfos[0].FileParam, Identity("Panel"));
  }
  if (c.error.empty()) {
    EXPECT_FALSE(newest.error()) << newest.error().Text();
  } else {
    EXPECT_EQ(newest.error().GetCode(), nerror::InternalErr);
    EXPECT_EQ(newest.error().Text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindNewestVyxTest,
    ::testing::Values(
        NewestCase{"later", {kT1, kT2, "20240102030400"}, "P1", ""},
        NewestCase{"equal", {"20240101", "20240105", "20240105"}, "P1", ""},
        NewestCase{"zeros", {"0", "00", "-0"}, "", ""},
        NewestCase{"negative", {"-5", "0"}, "", ""},
        NewestCase{"signed", {"+30", "29"}, "P0", ""},
        NewestCase{"largest", {"9223372036854775807", "9223372036854775806"}, "P0", ""},
        NewestCase{"not a number",
                   {"20", "30", "2024-01-02", "40"},
                   "P1",
                   R"(strconv.ParseInt: parsing "2024-01-02": invalid syntax)"},
        NewestCase{"beyond 64 bits",
                   {"7", "9223372036854775808"},
                   "P0",
                   R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
        NewestCase{"first not a number", {" 1", "2"}, "", R"(strconv.ParseInt: parsing " 1": invalid syntax)"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST_F(CfgQueriesTest, NewestOfNoMatchingPacketIsEmptyWithoutError) {
  Import("Demo", {MakeCfg("Other")}, kT1);
  auto newest = Lib().FindNewestVyx(Identity("Panel"));
  EXPECT_FALSE(newest.error());
  EXPECT_EQ(newest.value(), VyxBaseInfo{});
  EXPECT_TRUE(log_->Has("DEBUG err:current cfg file not match, cfgInfo:{ManufacturerName:Maker CabinetName:Panel "
                        "CardModel:RC-1 Status:Release Version:1.2 Issue:1}"));
}

TEST_F(CfgQueriesTest, NewestLogsEachTimeAndStopsAtTheFirstBadOne) {
  Import("A", {MakeCfg("Panel")}, "+12");
  Import("B", {MakeCfg("Panel")}, "x");
  Import("C", {MakeCfg("Panel")}, "13");
  auto newest = Lib().FindNewestVyx(Identity("Panel"));
  EXPECT_EQ(newest.value().PackName, "A");
  EXPECT_TRUE(log_->Has("INFO findNewestVyx newTime:12"));
  EXPECT_TRUE(log_->Has(R"(ERROR setCurrentVyx:strconv.ParseInt: parsing "x": invalid syntax)"));
  EXPECT_FALSE(log_->Mentions("newTime:13"));
}

// ---- GetModeInfo, GetModesInfoInCfg ----

TEST_F(CfgQueriesTest, ModeIdSelectsByPositionFromOne) {
  Import("Demo", {MakeCfg("Panel", {MakeMode(7, "Day"), MakeMode(3, "Night")})}, kT1);
  struct Case {
    uint8_t modeId;
    std::string mode;  // "" for an error
    std::string error;
  };
  const Case cases[] = {
      {1, "Day", ""},
      {2, "Night", ""},
      {0, "", "current mode id err"},
      {3, "", "current mode id err"},
      {7, "", "current mode id err"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.modeId));
    auto mode = Lib().GetModeInfo(Identity("Panel"), c.modeId);
    EXPECT_EQ(mode.value().ModeName, c.mode);
    if (c.error.empty()) {
      EXPECT_FALSE(mode.error()) << mode.error().Text();
    } else {
      EXPECT_EQ(mode.error().GetCode(), nerror::InternalErr);
      EXPECT_EQ(mode.error().Text(), c.error);
      EXPECT_EQ(mode.value(), MultiModeInfo{});
    }
  }
  EXPECT_EQ(Lib().GetModeInfo(Identity("Panel"), 1).value().ModeId, 7);
  EXPECT_TRUE(log_->Has("DEBUG GetModeInfo err, modeId:0, modeLen:2"));
}

TEST_F(CfgQueriesTest, ModeOfAConfigurationNoPacketHoldsIsAnError) {
  Import("Demo", {MakeCfg("Panel", {MakeMode(1, "Day")})}, kT1);
  auto mode = Lib().GetModeInfo(Identity("Other"), 1);
  EXPECT_EQ(mode.error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(mode.error().Text(), "current modeId not in mode list");
  EXPECT_EQ(mode.value(), MultiModeInfo{});
  EXPECT_TRUE(log_->Mentions("DEBUG current modeId 1 not in cfg {ManufacturerName:Maker CabinetName:Other"));
  EXPECT_TRUE(Lib().GetModesInfoInCfg(Identity("Other")).empty());
}

TEST_F(CfgQueriesTest, OneConfigurationInTwoPacketsAnswersModeFromTheLaterAndListFromTheEarlier) {
  Import("First", {MakeCfg("Panel", {MakeMode(1, "Day"), MakeMode(2, "Night"), MakeMode(3, "Show")})}, kT1);
  Import("Between", {MakeCfg("Other", {MakeMode(1, "Else")})}, kT1);
  Import("Second", {MakeCfg("Panel", {MakeMode(5, "Dusk")})}, kT1);

  auto mode = Lib().GetModeInfo(Identity("Panel"), 1);
  ASSERT_FALSE(mode.error()) << mode.error().Text();
  EXPECT_EQ(mode.value().ModeName, "Dusk");

  std::vector<MultiModeInfo> list = Lib().GetModesInfoInCfg(Identity("Panel"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ModeName, "Day");
  EXPECT_EQ(list[2].ModeName, "Show");

  // Within the earlier packet's list but beyond the later one's: the error
  // comes with the mode the earlier packet gave.
  auto beyond = Lib().GetModeInfo(Identity("Panel"), 2);
  EXPECT_EQ(beyond.error().Text(), "current mode id err");
  EXPECT_EQ(beyond.value().ModeName, "Night");
  EXPECT_EQ(beyond.value().BrightnessCorrCur, 95);
}

// ---- ReadModeData ----

class ModeDataTest : public CfgQueriesTest {
 protected:
  // Stores a packet with the configuration and gives its file record.
  CfgFileInfo Store(const Cfg& cfg) {
    Import("Demo", {cfg}, kT1);
    return FileRecord("Demo", kT1, cfg.Name());
  }
  std::string Read(const CfgFileInfo& info, uint8_t modeId, float currentFrame, int64_t version = 3) {
    auto data = Lib().ReadModeData(version, info, modeId, currentFrame);
    if (!data.ok()) return "error " + std::to_string(data.error().GetCode()) + ": " + data.error().Text();
    return data.value();
  }
};

TEST_F(ModeDataTest, TheNearestFrameRateIsLookedUpBehindTheBackslash) {
  CfgFileInfo info = Store(CfgWithModeFiles("Panel", {MakeMode(4, "Day", false, {"50", "60", "120"})},
                                            {Entry("Day\\50.bin", "day 50"), Entry("Day\\60.bin", "day 60"),
                                             Entry("Day\\120.bin", "day 120"), Entry("Night\\60.bin", "night")}));
  struct Case {
    float currentFrame;
    std::string data;
  };
  const Case cases[] = {{100, "day 120"}, {55, "day 50"}, {60, "day 60"}, {89.5f, "day 60"}, {90.5f, "day 120"},
                        {0, "day 50"},    {1e9f, "day 120"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.currentFrame);
    EXPECT_EQ(Read(info, 4, c.currentFrame), c.data);
  }
  log_->Clear();
  Read(info, 4, 55);
  EXPECT_TRUE(log_->Has("INFO modeName:Day"));
  EXPECT_TRUE(log_->Has("INFO targetFrameName:50"));
  EXPECT_TRUE(log_->Has("DEBUG readModeBinDataV1or2 fileName:Day\\50.bin"));
  EXPECT_TRUE(log_->Has("DEBUG readModeBinDataV1or2 fileDir:Day, name:50.bin"));
  EXPECT_TRUE(log_->Has("INFO find mode file, fileName:Day\\50.bin"));
}

TEST_F(ModeDataTest, SixtyIsLookedUpWhenNoListedRateIsNearer) {
  std::vector<ModeFile> modes{MakeMode(1, "Day", false, {"75"})};
  CfgFileInfo with = Store(CfgWithModeFiles("Panel", modes, {Entry("Day\\75.bin", "75"), Entry("Day\\60.bin", "60")}));
  EXPECT_EQ(Read(with, 1, 60), "60");
  EXPECT_EQ(Read(with, 1, 70), "75");

  CfgFileInfo without = Store(CfgWithModeFiles("Panel", modes, {Entry("Day\\75.bin", "75")}));
  EXPECT_EQ(Read(without, 1, 60), "error 12: mode file not exist");
  EXPECT_TRUE(log_->Mentions("ERROR mode file data length is zero, modeFileInfo:{ModeName:Day ModeID:1 IsSelect:false "
                             "FrameRates:[{FrameRateName:75 IsSelect:false}]"));
}

TEST_F(ModeDataTest, OnlyABackslashSeparatesModeAndFrameRate) {
  std::vector<ModeFile> modes{MakeMode(1, "Day", false, {"60"})};
  struct Case {
    const char* name;
    std::vector<ZipItem> entries;
    std::string data;
  };
  const Case cases[] = {
      {"slash", {Entry("Day/60.bin", "slash")}, "error 12: mode file not exist"},
      {"three parts", {Entry("Day\\60\\60.bin", "three")}, "error 12: mode file not exist"},
      {"folder before", {Entry("modes/Day\\60.bin", "in folder")}, "in folder"},
      {"no extension", {Entry("Day\\60", "bare")}, "bare"},
      {"other extension", {Entry("Day\\60.dat", "dat")}, "error 12: mode file not exist"},
      {"empty data", {Entry("Day\\60.bin", "")}, "error 12: mode file not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(Store(CfgWithModeFiles("Panel", modes, c.entries)), 1, 60), c.data);
  }
}

TEST_F(ModeDataTest, CardTypeWZReadsTlvBinFiles) {
  for (const char* type : {"WZ", "RV", "wz"}) {
    SCOPED_TRACE(type);
    std::vector<ZipItem> files{Entry("Day.tlvBin", "tlv day"), Entry("Day.bin", "bin day"),
                               Entry("Fast\\60.tlvBin", "tlv fast"), Entry("Fast\\60.bin", "bin fast")};
    Cfg cfg = CfgWithModeFiles("Panel", {MakeMode(1, "Day"), MakeMode(2, "Fast", false, {"60"})}, files);
    cfg.config.Base.Type = type;
    CfgFileInfo info = Store(cfg);
    bool wz = std::string(type) == "WZ";
    EXPECT_EQ(Read(info, 1, 60), wz ? "tlv day" : "bin day");
    EXPECT_EQ(Read(info, 2, 60), wz ? "tlv fast" : "bin fast");
  }
}

TEST_F(ModeDataTest, ModeWithoutFrameRatesIsTheEntryOfItsName) {
  CfgFileInfo info =
      Store(CfgWithModeFiles("Panel", {MakeMode(1, "Day"), MakeMode(2, "Night"), MakeMode(3, "Dawn")},
                             {Entry("Day.bin", "day"), Entry("old/Night", "night"), Entry("Day.bin.bak", "backup"),
                              Entry("Dawn\\60.bin", "dawn")}));
  EXPECT_EQ(Read(info, 1, 60), "day");
  EXPECT_EQ(Read(info, 2, 60), "night");
  EXPECT_EQ(Read(info, 3, 60), "error 12: mode file not exist");
  EXPECT_TRUE(log_->Has("INFO find mode file, fileName:Day.bin"));
}

TEST_F(ModeDataTest, Format1EntryNamesAreDecodedFromGB18030BeforeTheSplit) {
  // U+5C4F is C6 C1; U+4E57 is 81 5C, whose second byte is a backslash.
  const std::string screen = "\xE5\xB1\x8F";
  const std::string trail = "\xE4\xB9\x97";
  std::vector<ModeFile> modes{MakeMode(1, screen), MakeMode(2, trail, false, {"60"})};
  Cfg cfg = CfgWithModeFiles("Panel", modes, {Entry("\xC6\xC1.bin", "screen"), Entry("\x81\x5C\\60.bin", "trail")});
  Packet p = MakePacket("Old", {cfg}, "2019/3/7 9:5:2");
  p.manifest.FormatVersion = FirstVyxVersion;
  Import(p);
  auto found = Lib().GetCfgInfo(Key("Old", "20190307090502"), CabinetFileParam{"Maker", "Panel", "RC-1", "Release",
                                                                               "2.3.0", 0});
  ASSERT_TRUE(found.ok()) << found.error().Text();
  const CfgFileInfo& info = found.value().File;
  EXPECT_EQ(Read(info, 1, 60, FirstVyxVersion), "screen");
  EXPECT_EQ(Read(info, 2, 60, FirstVyxVersion), "trail");
  // Read as a later format the names stay bytes and match nothing.
  EXPECT_EQ(Read(info, 1, 60, 3), "error 12: mode file not exist");
  EXPECT_EQ(Read(info, 2, 60, 3), "error 12: mode file not exist");
}

TEST_F(ModeDataTest, FailuresBeforeTheLookupCarryTheirCodes) {
  CfgFileInfo info = Store(CfgWithModeFiles("Panel", {MakeMode(1, "Day"), MakeMode(1, "Twin"),
                                                      MakeMode(2, "Odd", false, {"50", "fifty"})},
                                            {Entry("Day.bin", "day"), Entry("Twin.bin", "twin")}));
  EXPECT_EQ(Read(info, 1, 60), "day");
  EXPECT_EQ(Read(info, 9, 60), "error 3: mode not exist");
  EXPECT_TRUE(log_->Has("DEBUG mode id:9 not exist"));
  EXPECT_TRUE(log_->Mentions("ERROR mode 9 not in cfg {CabinetName:Panel "));
  EXPECT_EQ(Read(info, 2, 60), R"(error 3: strconv.ParseFloat: parsing "fifty": invalid syntax)");
  EXPECT_TRUE(log_->Has(R"(ERROR readModeBinDataV1or2 ParseFloat err:strconv.ParseFloat: parsing "fifty": invalid syntax)"));

  CfgFileInfo missing = info;
  missing.ModeZipFilePath = dir_ / "nowhere/Mode.zip";
  EXPECT_EQ(Read(missing, 1, 60), "error 14: open " + missing.ModeZipFilePath + ": No such file or directory");

  testsupport::WriteText(info.ModeZipFilePath, "not a zip archive");
  std::string notZip = Read(info, 1, 60);
  EXPECT_EQ(notZip.rfind("error 14: ", 0), 0u) << notZip;
  EXPECT_GT(notZip.size(), std::string("error 14: ").size());
}

TEST_F(ModeDataTest, TheArchiveIsReadAgainOnEveryCall) {
  CfgFileInfo info = Store(CfgWithModeFiles("Panel", {MakeMode(1, "Day")}, {Entry("Day.bin", "first")}));
  EXPECT_EQ(Read(info, 1, 60), "first");
  testsupport::WriteText(info.ModeZipFilePath, testsupport::cabinet::MakeZip({Entry("Day.bin", "second")}));
  EXPECT_EQ(Read(info, 1, 60), "second");
}

}  // namespace
}  // namespace pylora::cabinetpacket
