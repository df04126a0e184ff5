// The packet library on real folders and a real index file: import under
// the quota, replacement, listing, export, deletion, refused names and
// restarts (a new context on the same folder).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/file_helpers.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;
using testsupport::cabinet::Cfg;
using testsupport::cabinet::MakeCfg;
using testsupport::cabinet::MakePacket;
using testsupport::cabinet::Packet;
using testsupport::cabinet::TestSettings;

// Runs a python snippet with the index file as argv[1]; its standard output.
std::string Python(const std::string& script, const std::string& db) {
  std::string path = db + ".py";
  testsupport::WriteText(path, script);
  std::string out;
  FILE* p = ::popen(("/usr/bin/python3 " + path + " " + db).c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  fs::remove(path);
  return out;
}

// "packName|creatTime|packName of the base64 JSON base record" per row.
constexpr const char* kReadRows = R"(import sqlite3, sys, base64, json
c = sqlite3.connect(sys.argv[1])
for row in c.execute('SELECT packName, creatTime, baseInfo, fileInfo FROM VyxInfoTable ORDER BY id'):
    base = json.loads(base64.b64decode(row[2]))
    f = json.loads(base64.b64decode(row[3]))
    print('%s|%s|%s|%s' % (row[0], row[1], base['packName'], f['PackName']))
)";

class PacketLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = Open(); }

  std::shared_ptr<CabinetContext> Open(double memorySpace = 500) {
    auto ctx = std::make_shared<CabinetContext>(TestSettings());
    ctx->SetConfig(Config{"exception", dir_.Path().string(), memorySpace});
    ctx->Db().Init(dir_.Path().string());
    EXPECT_FALSE(ctx->Vyx().readAllVyxInfo());
    ctx->SetReady();
    return ctx;
  }
  void Restart() {
    ctx_.reset();
    ctx_ = Open();
  }
  VYXManager& Lib() { return ctx_->Vyx(); }
  std::string Root() const { return dir_ / "vyx"; }
  std::string DbPath() const { return Root() + "/vyxInfo.db"; }

  // "name time" of each listed packet.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    auto listed = Lib().GetAllVyxInfo();
    for (const VyxInfoForShow& v : listed.value()) out.push_back(v.PackName + " " + v.CreatTime);
    return out;
  }
  std::vector<std::string> FilesUnder(const std::string& sub) {
    std::vector<std::string> out;
    if (!fs::exists(Root() + "/" + sub)) return out;
    for (const auto& e : fs::directory_iterator(Root() + "/" + sub)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<CabinetContext> ctx_;
};

const std::string kT1 = "20240102030405";
const std::string kT2 = "20240102030406";

TEST_F(PacketLibraryTest, ImportStoresTheFileUnpacksItAndIndexesIt) {
  std::string vyx = MakePacket("Demo", {MakeCfg("Panel")}, kT1).Build();
  auto stored = Lib().ImportVyxFiles({{"demo.vyx", vyx}});
  ASSERT_TRUE(stored.ok()) << stored.error().Text();
  ASSERT_EQ(stored.value().size(), 1u);
  EXPECT_EQ(stored.value()[0].PackName, "Demo");
  EXPECT_EQ(stored.value()[0].CreatTime, kT1);

  EXPECT_EQ(testsupport::ReadText(Root() + "/origin/Demo" + kT1 + ".vyx"), vyx);
  EXPECT_TRUE(fs::is_directory(Root() + "/unpack/Demo" + kT1 + "/Panel_"));
  EXPECT_TRUE(fs::exists(Root() + "/unpack/Demo" + kT1 + "/Panel_/Panel.bin"));
  EXPECT_TRUE(fs::exists(Root() + "/unpack/Demo" + kT1 + "/manifest.json"));

  auto listed = Lib().GetAllVyxInfo();
  ASSERT_EQ(listed.value().size(), 1u);
  ASSERT_EQ(listed.value()[0].CabinetConfigInfo.size(), 1u);
  EXPECT_EQ(listed.value()[0].CabinetConfigInfo[0].FileParam.CabinetName, "Panel");

  EXPECT_EQ(Python(kReadRows, DbPath()), "Demo|" + kT1 + "|Demo|Demo\n");
  Restart();
  EXPECT_EQ(Listed(), std::vector<std::string>{"Demo " + kT1});
}

TEST_F(PacketLibraryTest, AReimportReplacesThePacketAndMovesItToTheEnd) {
  ASSERT_TRUE(Lib().ImportVyxFiles({{"a", MakePacket("A", {MakeCfg("Old")}, kT1).Build()}}).ok());
  ASSERT_TRUE(Lib().ImportVyxFiles({{"b", MakePacket("B", {MakeCfg("Panel")}, kT1).Build()}}).ok());
  std::string again = MakePacket("A", {MakeCfg("New")}, kT1).Build();
  ASSERT_TRUE(Lib().ImportVyxFiles({{"a2", again}}).ok());

  EXPECT_EQ(Listed(), (std::vector<std::string>{"B " + kT1, "A " + kT1}));
  EXPECT_FALSE(fs::exists(Root() + "/unpack/A" + kT1 + "/Old_"));
  EXPECT_TRUE(fs::exists(Root() + "/unpack/A" + kT1 + "/New_"));
  EXPECT_EQ(testsupport::ReadText(Root() + "/origin/A" + kT1 + ".vyx"), again);
  EXPECT_EQ(Python(kReadRows, DbPath()), "B|" + kT1 + "|B|B\nA|" + kT1 + "|A|A\n");
  Restart();
  EXPECT_EQ(Listed(), (std::vector<std::string>{"B " + kT1, "A " + kT1}));
}

TEST_F(PacketLibraryTest, OnePackNameAtTwoTimesIsKeptTwiceAndExportsAsOneEntry) {
  std::string first = MakePacket("Demo", {MakeCfg("Panel")}, kT1).Build();
  std::string second = MakePacket("Demo", {MakeCfg("Side")}, kT2).Build();
  ASSERT_TRUE(Lib().ImportVyxFiles({{"1", first}, {"2", second}}).ok());
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Demo " + kT1, "Demo " + kT2}));

  VyxBaseInfo a, b;
  a.PackName = b.PackName = "Demo";
  a.CreatTime = kT1;
  b.CreatTime = kT2;
  auto archive = Lib().ExportVyxFiles({a, b});
  ASSERT_TRUE(archive.ok()) << archive.error().Text();
  auto entries = ZipHelper().Uncompress(archive.value());
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value().at("Demo.vyx"), second);

  auto reversed = Lib().ExportVyxFiles({b, a});
  EXPECT_EQ(ZipHelper().Uncompress(reversed.value()).value().at("Demo.vyx"), first);
}

TEST_F(PacketLibraryTest, ExportOfNothingStoredFailsWithNoFilesForCompress) {
  VyxBaseInfo missing;
  missing.PackName = "Nope";
  for (const std::vector<VyxBaseInfo>& list : {std::vector<VyxBaseInfo>{}, std::vector<VyxBaseInfo>{missing}}) {
    auto archive = Lib().ExportVyxFiles(list);
    EXPECT_EQ(archive.error().GetCode(), nerror::InternalErr);
    EXPECT_EQ(archive.error().Text(), "compress errno files for compress");
  }
}

TEST_F(PacketLibraryTest, TheQuotaCountsTwiceTheNewFilesAndPassesWhenEqual) {
  std::string vyx = MakePacket("Demo", {MakeCfg("Panel")}, kT1).Build();
  double added = static_cast<double>(vyx.size()) / 1048576.0;
  struct Case {
    const char* name;
    double slack;  // MB added to exactly used + 2 x new
    bool passes;
  };
  for (const Case& c : {Case{"above", -1e-6, false}, Case{"equal", 0, true}}) {
    SCOPED_TRACE(c.name);
    double used = GetFileSize(*ctx_->Log(), Root()).value();
    ctx_->SetConfig(Config{"exception", dir_.Path().string(), used + 2 * added + c.slack});
    auto stored = Lib().ImportVyxFiles({{"demo.vyx", vyx}});
    EXPECT_EQ(stored.ok(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(stored.error().GetCode(), nerror::MemoryNotEnough);
      EXPECT_EQ(stored.error().Text(), "memory not enough");
      EXPECT_TRUE(Listed().empty());
      EXPECT_TRUE(FilesUnder("origin").empty());
    }
  }
  EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(PacketLibraryTest, AnEmptyImportMakesTheRootUnlessTheQuotaIsAlreadyExceeded) {
  fs::remove_all(Root());
  auto stored = Lib().ImportVyxFiles({});
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored.value().empty());
  EXPECT_TRUE(fs::is_directory(Root()));

  testsupport::WriteText(Root() + "/filler", std::string(1 << 20, 'x'));
  ctx_->SetConfig(Config{"exception", dir_.Path().string(), 0.5});
  EXPECT_EQ(Lib().ImportVyxFiles({}).error().GetCode(), nerror::MemoryNotEnough);
}

TEST_F(PacketLibraryTest, RemainingQuotaIsHalfOfWhatIsLeftOrAllWithoutARoot) {
  double used = GetFileSize(*ctx_->Log(), Root()).value();
  EXPECT_GT(used, 0);  // the index file counts
  EXPECT_DOUBLE_EQ(Lib().GetVYXResidualStorageSpace().value(), (500 - used) / 2);
  testsupport::WriteText(Root() + "/filler", std::string(3 << 20, 'x'));
  ctx_->SetConfig(Config{"exception", dir_.Path().string(), 2});
  EXPECT_LT(Lib().GetVYXResidualStorageSpace().value(), 0);

  fs::remove_all(Root());
  EXPECT_DOUBLE_EQ(Lib().GetVYXResidualStorageSpace().value(), 2);
}

TEST_F(PacketLibraryTest, FolderPathsByType) {
  EXPECT_EQ(Lib().GetVyxFilePath(OriginFile).value(), Root() + "/origin");
  EXPECT_EQ(Lib().GetVyxFilePath(UnZipFile).value(), Root() + "/unpack");
  auto bad = Lib().GetVyxFilePath(static_cast<VyxFileType>(2));
  EXPECT_EQ(bad.error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(bad.error().Text(), "param err");
}

TEST_F(PacketLibraryTest, DeletionRemovesFilesListsAndRows) {
  ASSERT_TRUE(Lib()
                  .ImportVyxFiles({{"a", MakePacket("A", {MakeCfg("P")}, kT1).Build()},
                                   {"b", MakePacket("B", {MakeCfg("P")}, kT1).Build()},
                                   {"c", MakePacket("C", {MakeCfg("P")}, kT1).Build()}})
                  .ok());
  VyxBaseInfo a, b, missing;
  a.PackName = "A";
  b.PackName = "B";
  missing.PackName = "Nope";
  a.CreatTime = b.CreatTime = missing.CreatTime = kT1;
  // B's origin file is already gone: it still counts as removed.
  fs::remove(Root() + "/origin/B" + kT1 + ".vyx");

  EXPECT_FALSE(Lib().DeleteVyxFiles({a, missing, b}));
  EXPECT_EQ(Listed(), std::vector<std::string>{"C " + kT1});
  EXPECT_EQ(FilesUnder("origin"), std::vector<std::string>{"C" + kT1 + ".vyx"});
  EXPECT_EQ(FilesUnder("unpack"), std::vector<std::string>{"C" + kT1});
  EXPECT_EQ(Python(kReadRows, DbPath()), "C|" + kT1 + "|C|C\n");
  Restart();
  EXPECT_EQ(Listed(), std::vector<std::string>{"C " + kT1});
  EXPECT_FALSE(Lib().DeleteVyxFiles({missing}));
}

TEST_F(PacketLibraryTest, APacketThatCannotBeDeletedIsNamedAndStaysListed) {
  ASSERT_TRUE(Lib()
                  .ImportVyxFiles({{"a", MakePacket("A", {MakeCfg("P")}, kT1).Build()},
                                   {"b", MakePacket("B", {MakeCfg("P")}, kT1).Build()}})
                  .ok());
  // A folder with content where A's origin file was cannot be removed.
  std::string origin = Root() + "/origin/A" + kT1 + ".vyx";
  fs::remove(origin);
  fs::create_directories(origin + "/held");
  VyxBaseInfo a, b;
  a.PackName = "A";
  b.PackName = "B";
  a.CreatTime = b.CreatTime = kT1;
  nerror::Error err = Lib().DeleteVyxFiles({a, b});
  EXPECT_EQ(err.GetCode(), nerror::InternalErr);
  EXPECT_EQ(err.Text(), "DeleteVyxFiles failed: A" + kT1);
  EXPECT_EQ(Listed(), std::vector<std::string>{"A " + kT1});
  EXPECT_TRUE(fs::exists(Root() + "/unpack/A" + kT1));
  EXPECT_EQ(Python(kReadRows, DbPath()), "A|" + kT1 + "|A|A\n");
}

TEST_F(PacketLibraryTest, Format1EntryNamesAreUnpackedAsUtf8) {
  Packet p = MakePacket("Old", {MakeCfg("C1")}, "2019/3/7 9:5:2");
  p.manifest.FormatVersion = FirstVyxVersion;
  p.inner.push_back({"\xC6\xC1_fw.zip", "gb firmware"});  // GB18030 for U+5C4F
  auto stored = Lib().ImportVyxFiles({{"old.vyx", p.Build()}});
  ASSERT_TRUE(stored.ok()) << stored.error().Text();
  std::string dir = Root() + "/unpack/Old20190307090502";
  EXPECT_EQ(testsupport::ReadText(dir + "/\xE5\xB1\x8F_fw.zip"), "gb firmware");
  EXPECT_TRUE(fs::is_directory(dir + "/C1_"));
}

TEST_F(PacketLibraryTest, ADotBeforeASlashIsNoExtension) {
  Packet p = MakePacket("Demo", {MakeCfg("Panel")}, kT1);
  p.inner.push_back({"a.cfg/readme", "read me"});
  ASSERT_TRUE(Lib().ImportVyxFiles({{"demo.vyx", p.Build()}}).ok());
  EXPECT_EQ(testsupport::ReadText(Root() + "/unpack/Demo" + kT1 + "/a.cfg/readme"), "read me");
}

TEST_F(PacketLibraryTest, NamesThatLeaveThePacketFolderAreRefused) {
  struct Case {
    const char* entry;
  };
  for (const char* entry : {"../x", "..\\x", "/tmp/abs", "\\abs", "sub/../../x", "C:x"}) {
    SCOPED_TRACE(entry);
    Packet p = MakePacket("Demo", {MakeCfg("Panel")}, kT1);
    p.inner.push_back({entry, "escape"});
    auto stored = Lib().ImportVyxFiles({{"demo.vyx", p.Build()}});
    EXPECT_EQ(stored.error().GetCode(), nerror::NonStandardFileName);
    EXPECT_EQ(stored.error().Text(), std::string("path leaves packet folder: ") + entry);
    EXPECT_TRUE(Listed().empty());
    EXPECT_TRUE(FilesUnder("unpack").empty());
    EXPECT_FALSE(fs::exists(Root() + "/unpack/x"));
  }
  // The creation time is checked as part of the composed name.
  Packet p = MakePacket("Demo", {MakeCfg("Panel")}, "/../../../x");
  auto stored = Lib().ImportVyxFiles({{"demo.vyx", p.Build()}});
  EXPECT_EQ(stored.error().GetCode(), nerror::NonStandardFileName);
  EXPECT_TRUE(FilesUnder("origin").empty());
}

// Pack name and creation time name the packet's folders: a ".." name, or a
// time that climbs, would point them at the library root or at another
// packet, which a failed import's clean-up or a deletion then removes.
TEST_F(PacketLibraryTest, NamesFromAManifestNeverLeaveThePacketsOwnFolders) {
  ASSERT_TRUE(Lib().ImportVyxFiles({{"other.vyx", MakePacket("Other", {MakeCfg("P")}, kT1).Build()}}).ok());
  testsupport::WriteText(Root() + "/keep", "kept");
  struct Case {
    const char* pack;
    std::string time;
  };
  const std::vector<Case> cases = {
      {"..", ""}, {"..", kT1}, {".", ""}, {"", ""}, {"P", "/.."}, {"P", "/../Other" + kT1}, {"P", "/../../../x"},
  };
  for (bool failing : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("pack {:?} time {:?}{}", c.pack, c.time, failing ? ", failing half way" : ""));
      Packet p = MakePacket(c.pack, {MakeCfg("Panel")}, c.time);
      if (failing) {
        // "sub" is written as a file, so "sub/file" cannot be.
        p.inner.push_back({"sub", "a file"});
        p.inner.push_back({"sub/file", "under it"});
      }
      auto stored = Lib().ImportVyxFiles({{"evil.vyx", p.Build()}});
      EXPECT_EQ(stored.error().GetCode(), nerror::NonStandardFileName) << stored.error().Text();
      VyxBaseInfo evil;
      evil.PackName = c.pack;
      evil.CreatTime = c.time;
      EXPECT_FALSE(Lib().DeleteVyxFiles({evil}));

      EXPECT_EQ(Listed(), std::vector<std::string>{"Other " + kT1});
      EXPECT_EQ(FilesUnder("unpack"), std::vector<std::string>{"Other" + kT1});
      EXPECT_EQ(FilesUnder("origin"), std::vector<std::string>{"Other" + kT1 + ".vyx"});
      EXPECT_TRUE(fs::exists(Root() + "/unpack/Other" + kT1 + "/P_"));
      EXPECT_EQ(FilesUnder(""), (std::vector<std::string>{"keep", "origin", "unpack", "vyxInfo.db"}));
      EXPECT_FALSE(fs::exists(dir_ / "x"));
    }
  }
  EXPECT_EQ(Python(kReadRows, DbPath()), "Other|" + kT1 + "|Other|Other\n");
}

// The queries read a configuration's binaries and firmware at paths made
// from names in the manifest and the configuration: none may lead out.
TEST_F(PacketLibraryTest, FileNamesOfTheManifestAndConfigurationsStayInsideTheirFolders) {
  struct Case {
    const char* what;
    std::string firmware;  // the cabinet's firmware file in the manifest
    std::string binary;    // the configuration's default binary
  };
  for (const Case& c : {Case{"firmware climbing", "../../../x.zip", ""}, Case{"firmware absolute", "/etc/x.zip", ""},
                        Case{"binary climbing", "", "../../x.bin"}}) {
    SCOPED_TRACE(c.what);
    Cfg cfg = MakeCfg("Panel");
    if (!c.binary.empty()) cfg.config.ConfigFiles->at(1).FileName = c.binary;
    Packet p = MakePacket("Demo", {cfg}, kT1);
    if (!c.firmware.empty()) p.manifest.Package.Cabinets->at(0).FirmwareFile = c.firmware;
    auto stored = Lib().ImportVyxFiles({{"demo.vyx", p.Build()}});
    EXPECT_EQ(stored.error().GetCode(), nerror::NonStandardFileName) << stored.error().Text();
    EXPECT_TRUE(Listed().empty());
    EXPECT_TRUE(FilesUnder("unpack").empty());
  }
}

// A listed packet's files are those at its own place in the library: a row
// of the index naming other paths (written before names were checked) is
// never a licence to remove them.
TEST_F(PacketLibraryTest, DeletionAndReplacementRemoveOnlyThePacketsOwnFiles) {
  ASSERT_TRUE(Lib().ImportVyxFiles({{"other.vyx", MakePacket("Other", {MakeCfg("P")}, kT1).Build()}}).ok());
  // A row like Other's, for a packet "Bad" whose folder is the root and
  // whose file is Other's.
  constexpr const char* kBadRow = R"(import sqlite3, sys, base64, json
c = sqlite3.connect(sys.argv[1])
row = c.execute("SELECT creatTime, baseInfo, fileInfo FROM VyxInfoTable WHERE packName = 'Other'").fetchone()
base = json.loads(base64.b64decode(row[1])); f = json.loads(base64.b64decode(row[2]))
base['packName'] = 'Bad'; f['PackName'] = 'Bad'
f['VyxDirPath'] = f['VyxDirPath'] + '/../..'; f['VyxFilePath'] = f['VyxFilePath'] + '/../Other' + row[0] + '.vyx'
enc = lambda v: base64.b64encode(json.dumps(v).encode()).decode()
c.execute('INSERT INTO VyxInfoTable (packName, creatTime, baseInfo, fileInfo) VALUES (?, ?, ?, ?)',
          ('Bad', row[0], enc(base), enc(f)))
c.commit()
)";
  auto otherIntact = [&] {
    EXPECT_TRUE(fs::exists(Root() + "/origin/Other" + kT1 + ".vyx"));
    EXPECT_TRUE(fs::exists(Root() + "/unpack/Other" + kT1 + "/P_"));
    EXPECT_TRUE(fs::exists(DbPath()));
  };
  VyxBaseInfo bad;
  bad.PackName = "Bad";
  bad.CreatTime = kT1;

  EXPECT_EQ(Python(kBadRow, DbPath()), "");
  Restart();
  ASSERT_EQ(Listed(), (std::vector<std::string>{"Other " + kT1, "Bad " + kT1}));
  EXPECT_FALSE(Lib().DeleteVyxFiles({bad}));
  EXPECT_EQ(Listed(), std::vector<std::string>{"Other " + kT1});
  otherIntact();

  EXPECT_EQ(Python(kBadRow, DbPath()), "");
  Restart();
  ASSERT_TRUE(Lib().ImportVyxFiles({{"bad.vyx", MakePacket("Bad", {MakeCfg("B")}, kT1).Build()}}).ok());
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Other " + kT1, "Bad " + kT1}));
  EXPECT_EQ(FilesUnder("unpack"), (std::vector<std::string>{"Bad" + kT1, "Other" + kT1}));
  EXPECT_EQ(FilesUnder("origin"), (std::vector<std::string>{"Bad" + kT1 + ".vyx", "Other" + kT1 + ".vyx"}));
  otherIntact();
}

// The replaced packets' rows go and the new rows come in one transaction:
// when the new rows cannot be written the index still lists the packet.
TEST_F(PacketLibraryTest, AReplacementWhoseRowCannotBeWrittenKeepsTheOldRow) {
  ASSERT_TRUE(Lib().ImportVyxFiles({{"a", MakePacket("A", {MakeCfg("Old")}, kT1).Build()}}).ok());
  constexpr const char* kRefuseA = R"(import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("CREATE TRIGGER refuse_a BEFORE INSERT ON VyxInfoTable WHEN NEW.packName = 'A' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END")
c.commit()
)";
  EXPECT_EQ(Python(kRefuseA, DbPath()), "");
  auto stored = Lib().ImportVyxFiles({{"a2", MakePacket("A", {MakeCfg("New")}, kT1).Build()}});
  EXPECT_EQ(stored.error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(Python(kReadRows, DbPath()), "A|" + kT1 + "|A|A\n");
  Restart();
  EXPECT_EQ(Listed(), std::vector<std::string>{"A " + kT1});
}

TEST_F(PacketLibraryTest, AFailingSecondPacketLeavesTheFirstStoredAndNoOrphans) {
  // "sub" is written as a file, so "sub/file" cannot be: the packet fails
  // half written.
  auto broken = [](const std::string& name) {
    Packet p = MakePacket(name, {MakeCfg("Panel")}, kT1);
    p.inner.push_back({"sub", "a file"});
    p.inner.push_back({"sub/file", "under it"});
    return p.Build();
  };
  auto failed = Lib().ImportVyxFiles({{"a.vyx", MakePacket("A", {MakeCfg("P")}, kT1).Build()}, {"b.vyx", broken("B")}});
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(Listed(), std::vector<std::string>{"A " + kT1});
  EXPECT_EQ(FilesUnder("unpack"), std::vector<std::string>{"A" + kT1});
  EXPECT_EQ(FilesUnder("origin"), std::vector<std::string>{"A" + kT1 + ".vyx"});
  Restart();
  EXPECT_EQ(Listed(), std::vector<std::string>{"A " + kT1});

  // A failing reimport of a stored packet has removed its files: it leaves
  // the lists and the index too.
  EXPECT_FALSE(Lib().ImportVyxFiles({{"a.vyx", broken("A")}}).ok());
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(FilesUnder("unpack").empty());
  EXPECT_TRUE(FilesUnder("origin").empty());
  EXPECT_EQ(Python(kReadRows, DbPath()), "");
  Restart();
  EXPECT_TRUE(Listed().empty());
}

TEST_F(PacketLibraryTest, TheLibraryNeedsAReadyComponent) {
  CabinetContext fresh(TestSettings());
  EXPECT_EQ(fresh.Vyx().ImportVyxFiles({}).error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(fresh.Vyx().DeleteVyxFiles({}).GetCode(), nerror::InternalErr);
  EXPECT_TRUE(fresh.Vyx().GetAllVyxInfo().value().empty());
}

}  // namespace
}  // namespace pylora::cabinetpacket
