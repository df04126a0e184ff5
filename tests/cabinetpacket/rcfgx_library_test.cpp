// The rcfgx library and the virtual cabinets on a real folder and a real
// index file: import, listing, export, edit, delete, restarts (a new context
// on the same folder) and failing index writes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/virtual_cabinet/vcabinet_manager.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "capture_logger.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;
using testsupport::cabinet::MakeRcfgx;
using testsupport::cabinet::MakeZip;
using testsupport::cabinet::RcfgxDoc;
using testsupport::cabinet::TestSettings;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An rcfgx file whose module differs from others by its pixel columns.
std::string File(const std::string& pixCols = "96") {
  RcfgxDoc doc;
  doc.pixCols = pixCols;
  return MakeRcfgx(doc.Xml());
}

// Runs one statement on the index file through a connection of its own.
void Sql(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(handle);
}

class RcfgxLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = Open(); }

  std::shared_ptr<CabinetContext> Open(bool openIndex = true) {
    auto ctx = std::make_shared<CabinetContext>(TestSettings());
    ctx->SetConfig(Config{"exception", dir_.Path().string(), 500});
    ctx->Rcfgx().SetLogger(log_);
    ctx->VCabinet().SetLogger(log_);
    if (openIndex) {
      ctx->Db().Init(dir_.Path().string());
      EXPECT_FALSE(ctx->Rcfgx().Init());
    }
    ctx->SetReady();
    return ctx;
  }
  void Restart() {
    ctx_.reset();
    ctx_ = Open();
  }
  RcfgxManager& Lib() { return ctx_->Rcfgx(); }
  std::string Folder() const { return dir_ / "rcfgx"; }
  std::string DbPath() const { return dir_ / "vyx/vyxInfo.db"; }

  std::vector<RcfgxFileInfo> All() {
    auto list = Lib().GetRcfgxFileList({});
    EXPECT_TRUE(list.ok());
    std::sort(list.value().begin(), list.value().end(), [](auto& a, auto& b) { return a.ID < b.ID; });
    return list.value();
  }
  // Names in the rcfgx folder.
  std::vector<std::string> Stored() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  RcfgxFileInfo ImportOne(const std::string& name, const std::string& bytes) {
    auto added = Lib().ImportRcfgxFile({{name, bytes}});
    EXPECT_TRUE(added.ok()) << added.error().Text();
    EXPECT_EQ(added.value().size(), 1u);
    return added.value().empty() ? RcfgxFileInfo{} : added.value()[0];
  }

  testsupport::TempDir dir_;
  std::shared_ptr<testing::CaptureLogger> log_ = std::make_shared<testing::CaptureLogger>();
  std::shared_ptr<CabinetContext> ctx_;
};

TEST_F(RcfgxLibraryTest, ImportReadsTheDocumentStoresTheFileAndIndexesIt) {
  EXPECT_TRUE(fs::is_directory(Folder()));
  EXPECT_TRUE(log_->Has("INFO init rcfgx cache successfully"));
  std::string bytes = File();
  int64_t before = NowMs();
  RcfgxFileInfo r = ImportOne("P2.5_front_v3.rcfgx", bytes);
  int64_t after = NowMs();

  EXPECT_EQ(r.ID, 1);
  EXPECT_GE(r.CreateTime, before);
  EXPECT_LE(r.CreateTime, after);
  EXPECT_EQ(r.Version, "V1.2.3");
  EXPECT_EQ(r.CabinetInfo, (CabinetInfo{"P2", {}, "", "", "", "100W", "8kg", "192", "384"}));
  ModuleInfo module;
  module.Chip = "MBI5153";
  module.DriverChipType.ChipCode = "33";
  module.PixCols = "96";
  module.PixRows = "48";
  module.DecodeType = "138";
  module.DataGroup = "2";
  module.DataDirectType = "1";
  module.OEPolarity = "0";
  module.ScanType = "16";
  EXPECT_EQ(r.ModuleInfo, module);

  // "<ms>_v3.rcfgx", the bytes as received, readable by all, written by us.
  std::string stored = fs::path(r.FilePath).filename().string();
  ASSERT_EQ(fs::path(r.FilePath).parent_path().string(), Folder());
  ASSERT_TRUE(stored.ends_with("_v3.rcfgx")) << stored;
  int64_t ms = std::stoll(stored.substr(0, stored.find('_')));
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_EQ(testsupport::ReadText(r.FilePath), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(r.FilePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Stored(), std::vector<std::string>{stored});  // no temporary file left
  EXPECT_TRUE(log_->Mentions("INFO unmarshal get rcfgx info: {Module:{DriverChipType:{ChipCode:33}"));

  EXPECT_EQ(All(), std::vector<RcfgxFileInfo>{r});
  Restart();
  // The chip code has no column.
  r.ModuleInfo.DriverChipType.ChipCode.clear();
  EXPECT_EQ(All(), std::vector<RcfgxFileInfo>{r});
}

TEST_F(RcfgxLibraryTest, TheChipNameComesFromTheCodeOrTheOlderElement) {
  struct Case {
    std::string code;
    std::string text;
    std::string chip;
  } cases[] = {{"158", "", "ICN2053"}, {"300", "", "MBI5153"}, {"", "MBI5754", "MBI5754"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip + c.code);
    RcfgxDoc doc;
    doc.chipCode = c.code;
    doc.driverChipText = c.text;
    EXPECT_EQ(ImportOne("cab" + c.code + ".rcfgx", MakeRcfgx(doc.Xml())).ModuleInfo.Chip, c.chip);
  }
  EXPECT_TRUE(log_->Has("INFO unmarshal get chipType: {DriverChipType:MBI5754}"));
}

TEST_F(RcfgxLibraryTest, AFileThatCannotBeReadFailsWithCode4AndStoresNothing) {
  RcfgxDoc gb;
  gb.declaration = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";
  RcfgxDoc abc;
  abc.chipCode = "abc";
  RcfgxDoc blanks;
  blanks.chipCode = " 33 ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string description;  // its start
  } cases[] = {
      {"not an archive", "plain text", "unzip rcfgx file failed:"},
      {"an encrypted entry", MakeZip({{"Cabinet.xml", gb.Xml()}}, "pw"), "unzip rcfgx file failed:"},
      {"no xml entry", MakeZip({{"Cabinet.XML", gb.Xml(), false}, {"a.bin", "b", false}}),
       "get xml failed:illegal file, not found any xml file"},
      {"another encoding", MakeRcfgx(gb.Xml()), "unmarshal xml failed:xml: encoding \"GB2312\" declared"},
      {"a code abc", MakeRcfgx(abc.Xml()), "getChipName failed:ParseUint chipCode failed: parsing \"abc\": "},
      {"a code in blanks", MakeRcfgx(blanks.Xml()),
       "getChipName failed:ParseUint chipCode failed: parsing \" 33 \": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = Lib().ImportRcfgxFile({{"x_cab.rcfgx", c.bytes}});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().GetCode(), nerror::AnalysisFailed);
    EXPECT_EQ(added.error().Description().rfind(c.description, 0), 0u) << added.error().Description();
    EXPECT_TRUE(added.value().empty());
  }
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(All().empty());
}

TEST_F(RcfgxLibraryTest, TheXmlCapComesFromTheSettings) {
  PacketSettings settings = TestSettings();
  settings.maxXmlBytes = 100;
  CabinetContext small(settings);
  small.SetConfig(Config{"exception", dir_.Path().string(), 500});
  small.Db().Init(dir_.Path().string());
  small.SetReady();
  std::string xml = RcfgxDoc{}.Xml();
  auto added = small.Rcfgx().ImportRcfgxFile({{"a_cab.rcfgx", MakeRcfgx(xml)}});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().GetCode(), nerror::AnalysisFailed);
  EXPECT_EQ(added.error().Description(), "unmarshal xml failed:xml: document of " + std::to_string(xml.size()) +
                                             " bytes is above the cap of 100 bytes");
}

TEST_F(RcfgxLibraryTest, ANameWithoutUnderscoreIsStoredWholeAfterTheTime) {
  RcfgxFileInfo r = ImportOne("Cabinet.rcfgx", File());
  EXPECT_EQ(r.CabinetInfo.Name, "Cabinet");
  std::string stored = fs::path(r.FilePath).filename().string();
  EXPECT_TRUE(stored.ends_with("_Cabinet.rcfgx")) << stored;
  EXPECT_EQ(stored.find('_'), stored.size() - std::string("_Cabinet.rcfgx").size());
}

TEST_F(RcfgxLibraryTest, AModuleAlreadyIndexedIsSkippedButTwinsOfOneCallAreBothAdded) {
  // The check reads the index as it was before the call: both twins pass,
  // and their shared last name part gives two files, not one.
  std::string bytes = File();
  auto twins = Lib().ImportRcfgxFile({{"a_same.rcfgx", bytes}, {"b_same.rcfgx", bytes}});
  ASSERT_TRUE(twins.ok()) << twins.error().Text();
  ASSERT_EQ(twins.value().size(), 2u);
  EXPECT_EQ(twins.value()[1].ID, twins.value()[0].ID + 1);
  EXPECT_NE(twins.value()[0].FilePath, twins.value()[1].FilePath);
  EXPECT_EQ(Stored().size(), 2u);
  for (const auto& r : twins.value()) EXPECT_EQ(testsupport::ReadText(r.FilePath), bytes);

  auto again = Lib().ImportRcfgxFile({{"c_same.rcfgx", bytes}});
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_TRUE(again.value().empty());
  EXPECT_TRUE(log_->Has("INFO rcfgx file c_same.rcfgx is exist"));
  EXPECT_EQ(Stored().size(), 2u);
  EXPECT_EQ(All().size(), 2u);

  auto none = Lib().ImportRcfgxFile({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST_F(RcfgxLibraryTest, ListingGivesTheIdsInTheOrderAskedAndRefusesAMissingOne) {
  std::map<std::string, std::string> files;
  for (int i = 1; i <= 5; ++i) files["f" + std::to_string(i) + ".rcfgx"] = File(std::to_string(i));
  ASSERT_TRUE(Lib().ImportRcfgxFile(files).ok());

  auto two = Lib().GetRcfgxFileList({5, 2});
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two.value().size(), 2u);
  EXPECT_EQ(two.value()[0].ID, 5);
  EXPECT_EQ(two.value()[0].CabinetInfo.Name, "f5");
  EXPECT_EQ(two.value()[1].ID, 2);
  EXPECT_EQ(All().size(), 5u);

  auto missing = Lib().GetRcfgxFileList({5, 9, 2});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "the id does not exist:9");
  EXPECT_TRUE(missing.value().empty());
}

TEST_F(RcfgxLibraryTest, ExportHoldsOneEntryPerNameTheLaterWinning) {
  std::string first = File("1"), second = File("2"), other = File("3");
  int64_t a = ImportOne("Cab.1_a.rcfgx", first).ID;
  int64_t b = ImportOne("Cab.2_b.rcfgx", second).ID;
  int64_t c = ImportOne("Side_c.rcfgx", other).ID;

  auto archive = Lib().ExportRcfgxFile({a, c, b});
  ASSERT_TRUE(archive.ok()) << archive.error().Text();
  auto entries = ZipHelper().Uncompress(archive.value());
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries.value(), (std::map<std::string, std::string>{{"Cab.rcfgx", second}, {"Side_c.rcfgx", other}}));

  // An emptied file is left out; with nothing left there is no archive.
  auto oneOut = All();
  fs::resize_file(oneOut[2].FilePath, 0);
  entries = ZipHelper().Uncompress(Lib().ExportRcfgxFile({a, c}).value());
  EXPECT_EQ(entries.value(), (std::map<std::string, std::string>{{"Cab.rcfgx", first}}));
  struct Case {
    const char* name;
    std::vector<int64_t> ids;
    nerror::ErrCodeType code;
    std::string description;  // its start
  } cases[] = {
      {"no ids", {}, nerror::WriteFileFailed, "no files for compress"},
      {"only empty files", {c}, nerror::WriteFileFailed, "no files for compress"},
      {"an id not cached", {a, 77}, nerror::InvalidParam, "not find record with id:77"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto failed = Lib().ExportRcfgxFile(k.ids);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().GetCode(), k.code);
    EXPECT_EQ(failed.error().Description(), k.description);
  }
  fs::remove(oneOut[0].FilePath);
  auto gone = Lib().ExportRcfgxFile({a});
  EXPECT_EQ(gone.error().GetCode(), nerror::ReadFileFailed);
  EXPECT_TRUE(log_->Mentions("ERROR " + gone.error().Description()));
}

TEST_F(RcfgxLibraryTest, AnEditedSizeLivesUntilTheNextStartWhilePixelCountsComeBackFromTheIndex) {
  RcfgxFileInfo r = ImportOne("P2_a.rcfgx", File());
  RcfgxFileInfo edit = r;
  edit.CabinetInfo = {"Renamed", {"500", "1000"}, "Maker", "M1", "2.5", "120W", "9kg", "200", "400"};
  edit.Version = "ignored";
  RcfgxFileInfo unknown;
  unknown.ID = 42;
  unknown.CabinetInfo.Name = "nobody";
  ASSERT_FALSE(Lib().EditRcfgxFileInfo({edit, unknown}));

  RcfgxFileInfo cached = r;
  cached.CabinetInfo = {"Renamed", {"500", "1000"}, "Maker", "M1", "2.5", "120W", "9kg", "192", "384"};
  EXPECT_EQ(All(), std::vector<RcfgxFileInfo>{cached});

  Restart();
  RcfgxFileInfo reloaded = cached;
  reloaded.CabinetInfo.Size = {};
  reloaded.CabinetInfo.Width = "200";
  reloaded.CabinetInfo.Height = "400";
  reloaded.ModuleInfo.DriverChipType.ChipCode.clear();
  EXPECT_EQ(All(), std::vector<RcfgxFileInfo>{reloaded});
}

TEST_F(RcfgxLibraryTest, DeleteRemovesTheRecordAlsoWhenItsFileIsAlreadyGone) {
  RcfgxFileInfo kept = ImportOne("k_keep.rcfgx", File("1"));
  RcfgxFileInfo a = ImportOne("a_one.rcfgx", File("2"));
  RcfgxFileInfo b = ImportOne("b_two.rcfgx", File("3"));
  fs::remove(b.FilePath);
  ASSERT_FALSE(Lib().DeleteRcfgxFile({a.ID, 42, b.ID}));
  EXPECT_FALSE(fs::exists(a.FilePath));
  EXPECT_TRUE(log_->Has("ERROR remove file failed: remove " + b.FilePath + ": No such file or directory"));
  EXPECT_TRUE(log_->Has("ERROR not find record with id[42]"));
  EXPECT_EQ(All().size(), 1u);
  EXPECT_EQ(All()[0].ID, kept.ID);
  Restart();
  EXPECT_EQ(All().size(), 1u);
  EXPECT_EQ(Stored(), std::vector<std::string>{fs::path(kept.FilePath).filename().string()});
}

TEST_F(RcfgxLibraryTest, AFailedImportLeavesTheFolderAsItWas) {
  ImportOne("k_keep.rcfgx", File("1"));
  const std::vector<std::string> before = Stored();

  // A later file of the call fails: the earlier one's file goes again.
  auto bad = Lib().ImportRcfgxFile({{"a_good.rcfgx", File("2")}, {"b_bad.rcfgx", "not a zip"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().GetCode(), nerror::AnalysisFailed);
  EXPECT_EQ(Stored(), before);

  // The index refuses the rows: nothing of the call stays.
  Sql(DbPath(), "CREATE TRIGGER refuse BEFORE INSERT ON t_rcfgx WHEN NEW.pixelCols = '4' "
                "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto refused = Lib().ImportRcfgxFile({{"c_three.rcfgx", File("3")}, {"d_four.rcfgx", File("4")}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().GetCode(), nerror::DBOperErr);
  EXPECT_EQ(refused.error().Description().rfind("add rcfgx file to db failed:", 0), 0u);
  EXPECT_NE(refused.error().Description().find("refused by test"), std::string::npos);
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(All().size(), 1u);
  Restart();
  EXPECT_EQ(All().size(), 1u);

  // A folder that cannot take the file.
  fs::remove_all(Folder());
  testsupport::WriteText(Folder(), "a file in the folder's place");
  auto unwritable = Lib().ImportRcfgxFile({{"e_five.rcfgx", File("5")}});
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().GetCode(), nerror::WriteFileFailed);
  EXPECT_EQ(unwritable.error().Description().rfind("write rcfgx file failed:", 0), 0u);
}

TEST_F(RcfgxLibraryTest, WithoutAnIndexImportsWriteAndTakeBackTheirFiles) {
  ctx_.reset();
  fs::create_directories(Folder());
  ctx_ = Open(/*openIndex=*/false);
  EXPECT_TRUE(Lib().Init());
  EXPECT_TRUE(log_->Mentions("ERROR get rcfgx file info list failed: "));
  EXPECT_TRUE(All().empty());

  // The failing existence check counts as "not there", so the file is
  // written; the index write then fails and the file goes again.
  auto added = Lib().ImportRcfgxFile({{"a_cab.rcfgx", File()}});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().GetCode(), nerror::DBOperErr);
  EXPECT_EQ(added.error().Description().rfind("add rcfgx file to db failed:", 0), 0u);
  EXPECT_FALSE(log_->Mentions("is exist"));
  EXPECT_TRUE(Stored().empty());

  EXPECT_EQ(Lib().EditRcfgxFileInfo({RcfgxFileInfo{}}).GetCode(), nerror::DBOperErr);
  EXPECT_EQ(Lib().EditRcfgxFileInfo({RcfgxFileInfo{}}).Description().rfind("update rcfgx file failed: ", 0), 0u);
  EXPECT_EQ(Lib().DeleteRcfgxFile({1}).GetCode(), nerror::DBOperErr);
  EXPECT_EQ(Lib().DeleteRcfgxFile({1}).Description().rfind("delete rcfgx file to db failed: ", 0), 0u);
  EXPECT_EQ(Lib().ExportRcfgxFile({}).error().GetCode(), nerror::WriteFileFailed);
}

TEST_F(RcfgxLibraryTest, ConcurrentImportsListingsAndExportsKeepEveryRecord) {
  constexpr int kThreads = 4, kEach = 5;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto list = Lib().GetRcfgxFileList({});
      std::vector<int64_t> ids;
      for (const auto& r : list.value()) ids.push_back(r.ID);
      if (!ids.empty()) {
        EXPECT_TRUE(Lib().ExportRcfgxFile(ids).ok());
      }
    }
  });
  std::vector<std::thread> importers;
  for (int t = 0; t < kThreads; ++t) {
    importers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string cols = std::to_string(100 + t * kEach + i);
        auto added = Lib().ImportRcfgxFile({{"t" + cols + "_same.rcfgx", File(cols)}});
        EXPECT_TRUE(added.ok() && added.value().size() == 1u);
      }
    });
  }
  for (auto& t : importers) t.join();
  done = true;
  reader.join();

  std::vector<RcfgxFileInfo> all = All();
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].ID, static_cast<int64_t>(i) + 1);
  EXPECT_EQ(Stored().size(), all.size());
  Restart();
  EXPECT_EQ(All().size(), all.size());
}

// ---- virtual cabinets ----

VirtualCabinetData Cabinet(const std::string& name, int64_t rows = 48) {
  return VirtualCabinetData{99, rows, 96, "Maker", "M1", "2.5", {"500", "1000"}, "8kg", "100W", 5, name};
}

TEST_F(RcfgxLibraryTest, VirtualCabinetsGetConsecutiveIdsAndAreListedInInsertionOrder) {
  VCabinetManager& vc = ctx_->VCabinet();
  int64_t before = NowMs();
  // Nothing is checked: a negative count, empty texts, a repeated name.
  VirtualCabinetData bare;
  bare.Name = "B";
  auto added = vc.AddVirtualCabinet({Cabinet("B"), Cabinet("A", -3), bare});
  int64_t after = NowMs();
  ASSERT_TRUE(added.ok()) << added.error().Text();
  ASSERT_EQ(added.value().size(), 3u);
  for (size_t i = 0; i < added.value().size(); ++i) {
    EXPECT_EQ(added.value()[i].Id, static_cast<int64_t>(i) + 1);
    EXPECT_GE(added.value()[i].CreateTime, before);
    EXPECT_LE(added.value()[i].CreateTime, after);
  }
  EXPECT_EQ(added.value()[1].PixelRows, -3);
  EXPECT_EQ(vc.GetVirtualCabinetList().value(), added.value());

  // An edit keeps the id's create time; unknown ids change nothing.
  VirtualCabinetData edit = Cabinet("Renamed", 64);
  edit.Id = 1;
  edit.CreateTime = 1;
  VirtualCabinetData unknown = Cabinet("nobody");
  unknown.Id = 42;
  ASSERT_FALSE(vc.EditVirtualCabinetInfo({edit, unknown}));
  edit.CreateTime = added.value()[0].CreateTime;
  auto listed = vc.GetVirtualCabinetList().value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], edit);

  ASSERT_FALSE(vc.DeleteVirtualCabinet({2, 42}));
  listed = vc.GetVirtualCabinetList().value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Id, 1);
  EXPECT_EQ(listed[1].Id, 3);
}

TEST_F(RcfgxLibraryTest, VirtualCabinetsWithoutAnIndexFailWithCode3AndTheirTexts) {
  ctx_.reset();
  ctx_ = Open(/*openIndex=*/false);
  VCabinetManager& vc = ctx_->VCabinet();
  struct Case {
    const char* name;
    nerror::Error error;
    std::string description;  // its start
  } cases[] = {
      {"list", vc.GetVirtualCabinetList().error(), "get virtual cabinet list form db failed: "},
      {"add", vc.AddVirtualCabinet({Cabinet("A")}).error(), "add virtual cabinet to db failed: "},
      {"edit", vc.EditVirtualCabinetInfo({Cabinet("A")}), "update virtual cabinet to db failed: "},
      {"delete", vc.DeleteVirtualCabinet({1}), "delete virtual cabinet to db failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.GetCode(), nerror::InternalErr);
    ASSERT_EQ(c.error.Description().rfind(c.description, 0), 0u) << c.error.Description();
    EXPECT_GT(c.error.Description().size(), c.description.size());
    EXPECT_TRUE(log_->Has("ERROR " + c.error.Description()));
  }
}

}  // namespace
}  // namespace pylora::cabinetpacket
