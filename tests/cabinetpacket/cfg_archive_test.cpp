// Cabinet configuration archives written to real folders and read back
// with python's zipfile.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/file_to_zip.h"
#include "support/temp_dir.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;

// Prints a JSON list of [name, flag_bits, date_time, hex of the data] per entry.
constexpr const char* kPythonReader = R"PY(
import json, sys, zipfile
rows = []
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for info in z.infolist():
        assert not info.is_dir(), "folder entry"
        assert info.compress_type == zipfile.ZIP_DEFLATED
        rows.append([info.filename, info.flag_bits, list(info.date_time), z.read(info).hex()])
print(json.dumps(rows))
)PY";

struct Entry {
  std::string name;
  int flags = 0;
  std::vector<int> dateTime;
  std::string data;
};

std::vector<Entry> ReadWithPython(const std::string& path) {
  auto run = vyx::platform::RunProcess("/usr/bin/python3", {"-c", kPythonReader, path});
  EXPECT_TRUE(run.ok());
  std::vector<Entry> out;
  if (!run.ok()) return out;
  EXPECT_EQ(run.value().status, 0) << run.value().output;
  if (run.value().status != 0) return out;
  for (const auto& row : nlohmann::json::parse(run.value().output)) {
    const std::string hex = row[3];
    std::string data;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      data.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    out.push_back({row[0], row[1], row[2].get<std::vector<int>>(), data});
  }
  return out;
}

const Entry* Find(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

CabinetFileInfo Record(const std::string& name) {
  CabinetFileInfo record;
  record.BaseInfo.Name = name;
  record.BaseInfo.Manufacture = "A<B>&C";
  record.CabinetFuncCfgInfo.GammaInfo.GammaValue = 2.2f;
  record.CabinetFuncCfgInfo.ThresholdInfo.ThresholdCoefficient.R = 1e-7;
  record.CabinetFuncCfgInfo.ThresholdInfo.ThresholdCoefficient.G = 1e21;
  record.CabinetFuncCfgInfo.ThresholdInfo.ThresholdCoefficient.B = 0.5;
  record.ParameterAdjust.Rcvparameter = "REGS.WRITE(0x00,0x00,0x00,0x10,0x00,0x01,0x07);";
  record.ConfigFiles = std::vector<ConfigFile>(3);
  return record;
}

class CfgArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { V().SetLogger(log_); }
  VYXManager& V() { return ctx_.Vyx(); }

  std::shared_ptr<testing::CaptureLogger> log_ = std::make_shared<testing::CaptureLogger>();
  CabinetContext ctx_;
  testsupport::TempDir dir_;
};

TEST_F(CfgArchiveTest, PythonReadsTheThreeEntriesOfASavedConfiguration) {
  CabinetFileInfo record = Record("CAB1");
  ASSERT_FALSE(V().SaveCfgFile(record, dir_.Path().string() + "//"));
  const std::string path = (dir_.Path() / "CAB1.cfg").string();
  std::vector<Entry> entries = ReadWithPython(path);
  ASSERT_EQ(entries.size(), 3u);
  for (const Entry& e : entries) {
    EXPECT_NE(e.flags & 8, 0) << e.name << ": no data descriptor";
    EXPECT_EQ(e.dateTime, (std::vector<int>{1980, 0, 0, 0, 0, 0})) << e.name;
  }
  const Entry* config = Find(entries, "config.json");
  const Entry* rcfgx2 = Find(entries, "CAB1.rcfgx2");
  const Entry* bin = Find(entries, "CAB1.bin");
  ASSERT_TRUE(config && rcfgx2 && bin);

  auto files = nlohmann::json::parse(config->data)["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["fileName"], "CAB1.rcfgx2");
  EXPECT_EQ(files[1]["fileName"], "CAB1.bin");
  EXPECT_EQ(files[1]["type"], "TQ");
  EXPECT_EQ(files[1]["source"], "AM_COG");
  EXPECT_EQ(files[1]["version"], "V1.0.0");
  EXPECT_EQ(bin->data, V().GenerateBin(record).value());

  // Compact, escaped, shortest numbers, "modules" null when absent.
  const std::string& text = rcfgx2->data;
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_NE(text.find(R"("manufacture":"A\u003cB\u003e\u0026C")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("gammaValue":2.2,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("coefficient":{"r":1e-7,"g":1e+21,"b":0.5})"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("programBinding":{"programPath":""},"modules":null})")) << text;
  EXPECT_TRUE(text.starts_with(R"({"baseInfo":{)")) << text;
  EXPECT_EQ(text.find("\"files\""), std::string::npos);
  EXPECT_EQ(text.find("Gamma8BitTable"), std::string::npos);

  // Saving again replaces the archive.
  record.BaseInfo.Manufacture = "second";
  ASSERT_FALSE(V().SaveCfgFile(record, dir_.Path().string()));
  entries = ReadWithPython(path);
  ASSERT_NE(Find(entries, "CAB1.rcfgx2"), nullptr);
  EXPECT_NE(Find(entries, "CAB1.rcfgx2")->data.find("\"second\""), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);

  // An empty name gives the bare names.
  ASSERT_FALSE(V().SaveCfgFile(Record(""), dir_.Path().string()));
  entries = ReadWithPython((dir_.Path() / ".cfg").string());
  EXPECT_TRUE(Find(entries, ".rcfgx2") && Find(entries, ".bin"));
}

TEST_F(CfgArchiveTest, ConfigFileListIsReplacedByTheTwoGeneratedRecords) {
  CabinetConfig config;
  config.Base.Name = "X";
  config.ConfigFiles = std::vector<ConfigFile>(5, ConfigFile{"f", "f", "h", "t", "s", "v"});
  nerror::Result<Bytes> json = V().SaveCabinetConfigFile(config);
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json.value().starts_with(
      R"({"files":[{"fileName":"X.rcfgx2","cabinetRcfgxName":"X.rcfgx2","hash":"","type":"TQ","source":"AM_COG",)"
      R"("version":"V1.0.0"},{"fileName":"X.bin","cabinetRcfgxName":"X.bin","hash":"","type":"TQ",)"
      R"("source":"AM_COG","version":"V1.0.0"}],"baseInfo":{)"))
      << json.value();

  CabinetFileInfo record;
  record.Modules = std::vector<ModuleFileBody>{};
  EXPECT_NE(V().SaveRcfgx2File(record).value().find(R"("modules":[])"), std::string::npos);
}

TEST(CabinetFileInfoTest, RecordReadsTheKeysOfItsConfigurationFiles) {
  CabinetFileInfo record;
  ASSERT_FALSE(json::Decode(R"({"files":null,"baseInfo":{"name":"N"},
      "cabinetStructureInfo":{"cabinetBaseInfo":{"cabinetSize":{"width":"320","height":"160"},"moduleColNum":2},
        "moduleBaseInfo":[{"chipNum":3,"bus":{"coordinate":{"yCoordinate":7}}}]},
      "cabinetFuncCfgInfo":{"gammaInfo":{"data_path_bit_depth":12},"thresholdInfo":{"coefficient":{"g":0.25},
        "thresholdInterVal":{"grayB":5}}},
      "parameterAdjust":{"rcvparameter":"S"},"programBinding":{"programPath":"P"},"modules":[],
      "Gamma8BitTable":[1,2]})",
                            &record));
  EXPECT_EQ(record.BaseInfo.Name, "N");
  EXPECT_EQ(record.CabinetStructureInfo.CabinetBaseInfo.CabinetSize.Width, "320");
  EXPECT_EQ(record.CabinetStructureInfo.CabinetBaseInfo.ModuleColsNum, 2);
  ASSERT_EQ(record.CabinetStructureInfo.ModuleBaseInfo.size(), 1u);
  EXPECT_EQ(record.CabinetStructureInfo.ModuleBaseInfo[0].ChipNum, 3);
  EXPECT_EQ(record.CabinetStructureInfo.ModuleBaseInfo[0].Bus.Coordinate.YCoordinate, 7);
  EXPECT_EQ(record.CabinetFuncCfgInfo.GammaInfo.DataPathBitDepth, 12);
  EXPECT_EQ(record.CabinetFuncCfgInfo.ThresholdInfo.ThresholdCoefficient.G, 0.25);
  EXPECT_EQ(record.CabinetFuncCfgInfo.ThresholdInfo.ThresholdInterVal.ThresholdInterValGrayB, 5);
  EXPECT_EQ(record.ParameterAdjust.Rcvparameter, "S");
  EXPECT_EQ(record.ProgramBinding.ProgramPath, "P");
  EXPECT_TRUE(record.Modules && record.Modules->empty());
  EXPECT_EQ(record.Gamma8BitTable, (std::vector<uint32_t>{1, 2}));
}

TEST_F(CfgArchiveTest, NamesAndFoldersThatCannotTakeTheArchive) {
  for (const std::string name : {"../up", "a/b", "a\\b", ".."}) {
    SCOPED_TRACE(name);
    nerror::Error err = V().SaveCfgFile(Record(name), dir_.Path().string());
    EXPECT_EQ(err.GetCode(), nerror::NonStandardFileName);
  }
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
  EXPECT_FALSE(fs::exists(dir_.Path().parent_path() / "up.cfg"));

  nerror::Error err = V().SaveCfgFile(Record("CAB1"), (dir_.Path() / "missing").string());
  EXPECT_EQ(err.GetCode(), nerror::CreateDirFailed);
  EXPECT_TRUE(err.Description().starts_with("Create zip file failed")) << err.Description();
  EXPECT_NE(err.Description().find("no such file or directory"), std::string::npos) << err.Description();
}

// The archive is created 0644 before the umask, as every other file (in a
// process of its own: the umask is process-wide).
TEST_F(CfgArchiveTest, TheArchiveIsCreated0644BeforeTheUmask) {
  const fs::path folder = dir_.Path();
  const std::string target = (folder / "mode.cfg").string();
  // A process started afresh, with its own folder: a fork of this threaded
  // process could inherit a lock another thread held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto create = [&] {
    ::umask(0);
    const bool made = !FileToZip({{"a.bin", "data"}}, target);
    struct stat st {};
    const bool mode0644 = ::stat(target.c_str(), &st) == 0 && (st.st_mode & 07777) == 0644;
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::_Exit(made && mode0644 ? 0 : 1);
  };
  EXPECT_EXIT(create(), ::testing::ExitedWithCode(0), "");
}

// A write cut by the file size limit fails with WriteFileFailed and leaves
// neither the archive nor a temporary file (in a process of its own: the
// limit is process-wide).
TEST_F(CfgArchiveTest, WriteCutByFileSizeLimitLeavesNoFile) {
  const fs::path folder = dir_.Path();
  const std::string target = (folder / "big.cfg").string();
  std::string noise(1 << 16, '\0');
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  // The cut write runs in a process started afresh, with its own folder: a
  // fork of this threaded process could inherit a lock another thread held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto cutWrite = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool failed = FileToZip({{"a.bin", noise}}, target).GetCode() == nerror::WriteFileFailed;
    const bool nothingLeft = fs::is_empty(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::_Exit(failed && nothingLeft ? 0 : 1);
  };
  EXPECT_EXIT(cutWrite(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pylora::cabinetpacket
