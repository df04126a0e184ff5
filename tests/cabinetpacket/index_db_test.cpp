// The index database on real SQLite files: its tables, rows as python's
// sqlite3 reads them, transactions against other connections, and files
// that are locked or broken.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;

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

// A second connection to the same file, as another process would hold it.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~OtherConnection() { sqlite3_close(db_); }
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

 private:
  sqlite3* db_ = nullptr;
};

VYXInfo Info(const std::string& name, const std::string& time) {
  VYXInfo info;
  info.BaseInfo.PackName = info.FileInfo.PackName = name;
  info.BaseInfo.CreatTime = info.FileInfo.CreatTime = time;
  info.BaseInfo.FormatVersion = 3;
  info.BaseInfo.CabinetConfigInfos.push_back({});
  info.BaseInfo.CabinetConfigInfos[0].FileParam.CabinetName = "Panel";
  info.FileInfo.VyxDirPath = "/data/vyx/unpack/" + name + time;
  return info;
}

RcfgxFileInfo Rcfgx(const std::string& name) {
  RcfgxFileInfo r;
  r.CreateTime = 1700000000123;
  r.Version = "V1.2";
  r.FilePath = "/data/rcfgx/" + name;
  r.CabinetInfo = {name, {"500", "1000"}, "Maker", "M1", "2.5", "100W", "8kg", "192", "384"};
  r.ModuleInfo.Chip = "ICN2153";
  r.ModuleInfo.DriverChipType.ChipCode = "0x21";
  r.ModuleInfo.PixCols = "96";
  r.ModuleInfo.PixRows = "48";
  r.ModuleInfo.DecodeType = "138";
  r.ModuleInfo.DataGroup = "2";
  r.ModuleInfo.DataDirectType = "1";
  r.ModuleInfo.OEPolarity = "0";
  r.ModuleInfo.ScanType = "16";
  return r;
}

class IndexDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_->SetBusyTimeout(100);
    db_->Init(dir_.Path().string());
    ASSERT_NE(db_->GetDB(), nullptr);
  }
  std::string Path() const { return dir_ / "vyx/vyxInfo.db"; }

  testsupport::TempDir dir_;
  std::shared_ptr<testing::CaptureLogger> log_ = std::make_shared<testing::CaptureLogger>();
  std::unique_ptr<DbManager> db_ = std::make_unique<DbManager>([this] { return log_; });
};

TEST_F(IndexDbTest, InitCreatesTheThreeTablesInOrder) {
  EXPECT_EQ(Python("import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n"
                   "print([r[0] for r in c.execute(\"SELECT name FROM sqlite_master WHERE type='table' AND name "
                   "NOT LIKE 'sqlite_%' ORDER BY rowid\")])\n"
                   "print([r[1] for r in c.execute('PRAGMA table_info(VyxInfoTable)')])\n",
                   Path()),
            "['VyxInfoTable', 't_virtualCabinet', 't_rcfgx']\n"
            "['id', 'packName', 'creatTime', 'baseInfo', 'fileInfo']\n");
  EXPECT_TRUE(log_->Has("INFO open database success"));
  EXPECT_TRUE(log_->Has("INFO create table success"));
  EXPECT_TRUE(log_->Has("INFO create rcfgx Table success"));
  EXPECT_TRUE(log_->Has("INFO create VirtualCabinet Table success"));
}

TEST_F(IndexDbTest, VyxRowsRoundTripAndPythonReadsThem) {
  VyxInfoTable& table = db_->GetVyxInfoTable();
  ASSERT_FALSE(table.AddVyxInfo({Info("Demo", "20240102030405"), Info("It's", "20240102030406")}));
  auto rows = table.GetAllVyxInfo();
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.value(), (std::vector<VYXInfo>{Info("Demo", "20240102030405"), Info("It's", "20240102030406")}));
  EXPECT_EQ(Python("import sqlite3,sys,base64,json\nc=sqlite3.connect(sys.argv[1])\n"
                   "for r in c.execute('SELECT id,packName,creatTime,baseInfo,fileInfo FROM VyxInfoTable'):\n"
                   "  b=json.loads(base64.b64decode(r[3]));f=json.loads(base64.b64decode(r[4]))\n"
                   "  print(r[0],r[1],r[2],b['cabinetConfigInfo'][0]['cabinetFileParam']['cabinetName'],"
                   "f['VyxDirPath'])\n",
                   Path()),
            "1 Demo 20240102030405 Panel /data/vyx/unpack/Demo20240102030405\n"
            "2 It's 20240102030406 Panel /data/vyx/unpack/It's20240102030406\n");

  // The apostrophe is only data.
  ASSERT_FALSE(table.DeleteVyxInfo({Info("It's", "20240102030406").BaseInfo}));
  EXPECT_EQ(table.GetAllVyxInfo().value(), std::vector<VYXInfo>{Info("Demo", "20240102030405")});
  // An id is never given out again.
  ASSERT_FALSE(table.AddVyxInfo({Info("Next", "1")}));
  EXPECT_EQ(Python("import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n"
                   "print([r[0] for r in c.execute('SELECT id FROM VyxInfoTable')])\n",
                   Path()),
            "[1, 3]\n");
}

TEST_F(IndexDbTest, EmptyListsDoNothing) {
  EXPECT_FALSE(db_->GetVyxInfoTable().AddVyxInfo({}));
  EXPECT_FALSE(db_->GetVyxInfoTable().DeleteVyxInfo({}));
  EXPECT_TRUE(log_->Has("WARN add vyx info is nil"));
  EXPECT_TRUE(log_->Has("WARN delete vyx info is nil"));
}

TEST_F(IndexDbTest, ABadBaseRecordSkipsTheRowABadFileRecordKeepsIt) {
  OtherConnection other(Path());
  ASSERT_TRUE(other.Exec(
      "INSERT INTO VyxInfoTable (packName, creatTime, baseInfo, fileInfo) VALUES "
      "('bad64', '1', '!!notbase64', ''),"
      "('badjson', '2', 'bm90IGpzb24=', ''),"  // "not json"
      "('keep', '3', 'eyJwYWNrTmFtZSI6ImtlZXAifQ==', 'bm90IGpzb24=')"));  // {"packName":"keep"}
  auto rows = db_->GetVyxInfoTable().GetAllVyxInfo();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0].BaseInfo.PackName, "keep");
  EXPECT_TRUE(log_->Has("ERROR convert base info to struct err"));
  EXPECT_TRUE(log_->Has("ERROR convert file info to struct err"));
}

TEST_F(IndexDbTest, AWriteTransactionOfAnotherConnectionMakesAnAddFail) {
  OtherConnection other(Path());
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(other.Exec("INSERT INTO t_virtualCabinet (name) VALUES ('other')"));
  nerror::Error err = db_->GetVyxInfoTable().AddVyxInfo({Info("Demo", "1")});
  EXPECT_EQ(err.GetCode(), nerror::InternalErr);
  auto added = db_->GetVCabinetTable().AddVirtualCabinet({VirtualCabinetData{}});
  EXPECT_EQ(added.error().GetCode(), nerror::DBOperErr);
  EXPECT_TRUE(added.value().empty());
  ASSERT_TRUE(other.Exec("ROLLBACK"));
  EXPECT_TRUE(db_->GetVyxInfoTable().GetAllVyxInfo().value().empty());
  // The connection is usable again afterwards.
  EXPECT_FALSE(db_->GetVyxInfoTable().AddVyxInfo({Info("Demo", "1")}));
}

TEST_F(IndexDbTest, ATransactionThatCannotBeginFailsItsOperation) {
  ASSERT_EQ(db_->ExecSql("BEGIN"), "");
  EXPECT_EQ(db_->GetVyxInfoTable().AddVyxInfo({Info("Demo", "1")}).GetCode(), nerror::InternalErr);
  EXPECT_EQ(db_->GetVyxInfoTable().DeleteVyxInfo({Info("Demo", "1").BaseInfo}).GetCode(), nerror::InternalErr);
  EXPECT_EQ(db_->GetRcfgxTable().AddRcfgxFileInfo({Rcfgx("A")}).error().GetCode(), nerror::DBOperErr);
  EXPECT_EQ(db_->GetVCabinetTable().DelVirtualCabinet({1}).GetCode(), nerror::DBOperErr);
  EXPECT_TRUE(log_->Mentions("transaction failed."));
  ASSERT_EQ(db_->ExecSql("ROLLBACK"), "");
}

TEST_F(IndexDbTest, FailedWorkIsRolledBack) {
  nerror::Error err = db_->Do(nerror::DBOperErr, [&]() -> nerror::Error {
    EXPECT_EQ(db_->ExecSql("INSERT INTO t_virtualCabinet (name) VALUES ('half')"), "");
    return nerror::OrvikErr(nerror::DBOperErr, "stop");
  });
  EXPECT_EQ(err.Text(), "stop");
  EXPECT_TRUE(db_->GetVCabinetTable().GetVirtualCabinet().value().empty());
}

TEST_F(IndexDbTest, RcfgxRowsKeepTheirFieldsButSizeAndChipCode) {
  RcfgxTable& table = db_->GetRcfgxTable();
  auto added = table.AddRcfgxFileInfo({Rcfgx("A"), Rcfgx("B"), Rcfgx("C")});
  ASSERT_TRUE(added.ok());
  ASSERT_EQ(added.value().size(), 3u);
  EXPECT_EQ(added.value()[0].ID, 1);
  EXPECT_EQ(added.value()[1].ID, 2);
  EXPECT_EQ(added.value()[2].ID, 3);

  auto rows = table.GetRcfgxFileInfo();
  ASSERT_EQ(rows.value().size(), 3u);
  RcfgxFileInfo expected = Rcfgx("A");
  expected.ID = 1;
  expected.CabinetInfo.Size = {};
  expected.ModuleInfo.DriverChipType = {};
  EXPECT_EQ(rows.value()[0], expected);

  ASSERT_FALSE(table.DelRcfgxFileInfo({3, 99}));
  auto next = table.AddRcfgxFileInfo({Rcfgx("D")});
  EXPECT_EQ(next.value()[0].ID, 4);

  RcfgxFileInfo edited = rows.value()[1];
  edited.CabinetInfo.Name = "B2";
  edited.CabinetInfo.Width = "200";
  edited.ModuleInfo.Chip = "ignored";
  ASSERT_FALSE(table.UpdateRcfgxFileInfo({edited}));
  RcfgxFileInfo back = table.GetRcfgxFileInfo().value()[1];
  EXPECT_EQ(back.CabinetInfo.Name, "B2");
  EXPECT_EQ(back.CabinetInfo.Width, "200");
  EXPECT_EQ(back.ModuleInfo.Chip, "ICN2153");
}

TEST_F(IndexDbTest, IsExistLooksAtTheModuleOnly) {
  RcfgxTable& table = db_->GetRcfgxTable();
  ASSERT_TRUE(table.AddRcfgxFileInfo({Rcfgx("A")}).ok());
  struct Case {
    const char* name;
    void (*bend)(RcfgxFileInfo&);
    bool exists;
  };
  const Case cases[] = {
      {"same", [](RcfgxFileInfo&) {}, true},
      {"other cabinet fields", [](RcfgxFileInfo& r) {
         r.CabinetInfo.Name = "X";
         r.CabinetInfo.Width = "1";
         r.Version = "V9";
         r.ModuleInfo.DataGroup = "9";
         r.ModuleInfo.OEPolarity = "1";
       }, true},
      {"pixel rows", [](RcfgxFileInfo& r) { r.ModuleInfo.PixRows = "32"; }, false},
      {"pixel cols", [](RcfgxFileInfo& r) { r.ModuleInfo.PixCols = "64"; }, false},
      {"chip", [](RcfgxFileInfo& r) { r.ModuleInfo.Chip = "MBI"; }, false},
      {"decode type", [](RcfgxFileInfo& r) { r.ModuleInfo.DecodeType = "595"; }, false},
      {"scan type", [](RcfgxFileInfo& r) { r.ModuleInfo.ScanType = "8"; }, false},
      {"data direction", [](RcfgxFileInfo& r) { r.ModuleInfo.DataDirectType = "2"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RcfgxFileInfo probe = Rcfgx("A");
    c.bend(probe);
    auto exists = table.IsExist(probe);
    ASSERT_TRUE(exists.ok());
    EXPECT_EQ(exists.value(), c.exists);
  }
}

TEST_F(IndexDbTest, VirtualCabinetsAddUpdateAndDelete) {
  VirtualCabinetTable& table = db_->GetVCabinetTable();
  VirtualCabinetData v{0, 128, 256, "Maker", "M", "3.9", {"500", "500"}, "7kg", "90W", 1700000000000, "Cab"};
  auto added = table.AddVirtualCabinet({v});
  ASSERT_TRUE(added.ok());
  v.Id = 1;
  EXPECT_EQ(added.value(), std::vector<VirtualCabinetData>{v});
  VirtualCabinetData edited = v;
  edited.Name = "Cab2";
  edited.Size = {"600", "400"};
  edited.CreateTime = 5;  // kept as stored
  ASSERT_FALSE(table.UpdateVirtualCabinet({edited}));
  edited.CreateTime = v.CreateTime;
  EXPECT_EQ(table.GetVirtualCabinet().value(), std::vector<VirtualCabinetData>{edited});
  EXPECT_FALSE(table.DelVirtualCabinet({42}));
  EXPECT_FALSE(table.DelVirtualCabinet({1}));
  EXPECT_TRUE(table.GetVirtualCabinet().value().empty());
}

TEST(IndexDbNoHandleTest, EveryOperationFailsAtOnceByFamily) {
  auto log = std::make_shared<testing::CaptureLogger>();
  DbManager db([log] { return log; });
  EXPECT_EQ(db.GetVyxInfoTable().AddVyxInfo({Info("A", "1")}).GetCode(), nerror::InternalErr);
  EXPECT_EQ(db.GetVyxInfoTable().DeleteVyxInfo({Info("A", "1").BaseInfo}).GetCode(), nerror::InternalErr);
  EXPECT_EQ(db.GetVyxInfoTable().GetAllVyxInfo().error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(db.GetRcfgxTable().GetRcfgxFileInfo().error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(db.GetVCabinetTable().GetVirtualCabinet().error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(db.GetRcfgxTable().AddRcfgxFileInfo({Rcfgx("A")}).error().GetCode(), nerror::DBOperErr);
  EXPECT_EQ(db.GetRcfgxTable().DelRcfgxFileInfo({1}).GetCode(), nerror::DBOperErr);
  EXPECT_EQ(db.GetRcfgxTable().UpdateRcfgxFileInfo({Rcfgx("A")}).GetCode(), nerror::DBOperErr);
  EXPECT_EQ(db.GetVCabinetTable().AddVirtualCabinet({{}}).error().GetCode(), nerror::DBOperErr);
  EXPECT_EQ(db.GetVCabinetTable().DelVirtualCabinet({1}).GetCode(), nerror::DBOperErr);
  EXPECT_EQ(db.GetVCabinetTable().UpdateVirtualCabinet({{}}).GetCode(), nerror::DBOperErr);
  auto exists = db.GetRcfgxTable().IsExist(Rcfgx("A"));
  EXPECT_FALSE(exists.value());
  EXPECT_TRUE(exists.error());
  // An empty list still only warns.
  EXPECT_FALSE(db.GetVyxInfoTable().AddVyxInfo({}));
}

TEST(IndexDbFileTest, ACorruptFileIsMovedAsideAndReplaced) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "vyx");
  std::string path = dir / "vyx/vyxInfo.db";
  std::string junk(4096, 'j');
  testsupport::WriteText(path, junk);
  auto log = std::make_shared<testing::CaptureLogger>();
  DbManager db([log] { return log; });
  db.Init(dir.Path().string());
  ASSERT_NE(db.GetDB(), nullptr);
  EXPECT_TRUE(log->Mentions("ERROR db error, "));
  EXPECT_EQ(testsupport::ReadText(path + ".broken"), junk);
  EXPECT_FALSE(db.GetVyxInfoTable().AddVyxInfo({Info("A", "1")}));
  EXPECT_EQ(db.GetVyxInfoTable().GetAllVyxInfo().value().size(), 1u);
}

TEST(IndexDbFileTest, ALockedFileIsKeptAndTheComponentRunsWithoutHandle) {
  testsupport::TempDir dir;
  auto log = std::make_shared<testing::CaptureLogger>();
  {
    DbManager first([log] { return log; });
    first.Init(dir.Path().string());
    ASSERT_FALSE(first.GetVyxInfoTable().AddVyxInfo({Info("Kept", "1")}));
  }
  std::string path = dir / "vyx/vyxInfo.db";
  OtherConnection other(path);
  ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE"));
  DbManager db([log] { return log; });
  db.SetBusyTimeout(50);
  db.Init(dir.Path().string());
  EXPECT_EQ(db.GetDB(), nullptr);
  EXPECT_FALSE(fs::exists(path + ".broken"));
  EXPECT_EQ(db.GetVyxInfoTable().GetAllVyxInfo().error().GetCode(), nerror::InternalErr);
  ASSERT_TRUE(other.Exec("ROLLBACK"));

  DbManager later([log] { return log; });
  later.Init(dir.Path().string());
  auto rows = later.GetVyxInfoTable().GetAllVyxInfo();
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0].BaseInfo.PackName, "Kept");
}

}  // namespace
}  // namespace pylora::cabinetpacket
