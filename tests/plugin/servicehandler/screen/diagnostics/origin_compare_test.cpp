// The origin-point comparison over results given as the devices send them:
// the missing controllers, the report's rows, the CSV text and file, and the
// report's origin-data section built through the real comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/model/opdItem/opd_item.h"
#include "plugin/servicehandler/screen/diagnostics/origin_compare.h"
#include "plugin/servicehandler/screen/diagnostics/push.h"
#include "plugin/servicehandler/screen/diagnostics/report_data.h"
#include "support/temp_dir.h"

namespace pylora::diagnostics {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Every line logged, found by a part of it.
class Lines final : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return true; }
  void Write(vyx::Level level, const vyx::SourceLocation&, std::string message) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(vyx::LevelName(level)) + " " + message);
  }
  bool Has(const std::string& part) {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string Golden(const std::string& name) {
  return testsupport::ReadText(std::filesystem::path(PYLORA_DIAG_GOLDEN_DIR) / name);
}

OpdCompareResult Result(const std::string& text) {
  OpdCompareResult r;
  EXPECT_FALSE(DecodeCompareReply(text, &r)) << text;
  return r;
}

std::tm At(int year, int mon, int day, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

// The catalogue in Chinese for the scope.
struct Chinese {
  Chinese() { opditem::SetLanguage(opditem::Chinese); }
  ~Chinese() { opditem::SetLanguage(opditem::English); }
};

// Two devices of a screen of four whose origin points list every one; the
// third (C3) answered without changes, the fourth (D4) not at all.
const char* const kFirst =
    R"({"screenId":"s1","partners":[{"deviceName":"Ctrl-A","sn":"A1"},{"deviceName":"Ctrl-B","sn":"B2"},)"
    R"({"deviceName":"Ctrl-C","sn":"C3"},{"deviceName":"old name","sn":"D4"}],"cids":[7,8],"sn":"A1",)"
    R"("screenName":"Hall 1","controllerName":"Ctrl-A","deviceType":1,"deviceKey":"ignored",)"
    R"("controllerInfo":[{"id":1,"name":"Ctrl-A","item":102,"path":["screen","resolution"],)"
    R"("current":{"w":1920,"h":1080},"origin":{"w":3840,"h":2160}},)"
    R"({"id":1,"name":"Ctrl-A","item":9999,"path":["odd"],"current":"a,\"b\"","origin":null}],)"
    R"("cabinetInfo":[{"id":7,"item":9998,"path":["cabinet","x"],"current":1,"origin":2,)"
    R"("cabinetID":7,"outputCardIndex":0,"outputIndex":2,"cabinetIndex":4},)"
    R"({"id":7,"item":9997,"path":["cabinet","y"],"current":" lead","origin":"\\.",)"
    R"("cabinetID":7,"outputCardIndex":0,"outputIndex":2,"cabinetIndex":4},)"
    R"({"id":7,"item":9998,"path":["cabinet","x"],"current":3,"origin":4,)"
    R"("cabinetID":7,"outputCardIndex":0,"outputIndex":2,"cabinetIndex":4},)"
    R"({"id":8,"item":9998,"path":[],"current":5,"origin":6,)"
    R"("cabinetID":8,"outputCardIndex":255,"outputIndex":0,"cabinetIndex":0}],"rvCardInfo":null,"moduleInfo":[]})";
const char* const kSecond =
    R"({"screenId":"s1","partners":[{"deviceName":"Ctrl-D","sn":"D4"}],"sn":"B2","screenName":"Hall 2",)"
    R"("controllerName":"Ctrl-B","deviceType":0,)"
    R"("rvCardInfo":[{"id":3,"item":9996,"current":true,"origin":false,"outputIndex":1,"cabinetIndex":2}],)"
    R"("moduleInfo":[{"id":4,"moduleId":"m/1/2","item":9995,"path":["module"],"current":"x","origin":"y",)"
    R"("outputIndex":1,"cabinetIndex":2},{"id":5,"moduleId":"m/1/3","item":9995,"current":"x","origin":"y",)"
    R"("outputIndex":1,"cabinetIndex":3}]})";
const char* const kThird = R"({"screenId":"s1","sn":"C3","screenName":"Hall 3","controllerName":"Ctrl-C"})";

// Other tests of the binary may leave the catalogue in Chinese.
class OriginCompareTest : public ::testing::Test {
 protected:
  void SetUp() override { opditem::SetLanguage(opditem::English); }
};

std::vector<OpdCompareResult> Screen() { return {Result(kFirst), Result(kSecond), Result(kThird)}; }

TEST_F(OriginCompareTest, CsvFieldsAreQuotedOnlyWhereTheyMustBe) {
  struct Case {
    std::string field;
    std::string written;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"two\nlines", "\"two\nlines\""},
      {" lead", "\" lead\""},
      {"\tlead", "\"\tlead\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},    // U+00A0
      {"\xE3\x80\x80wide", "\"\xE3\x80\x80wide\""},  // U+3000
      {"trail ", "trail "},
      {"mid dle", "mid dle"},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"x\\.", "x\\."},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"semi;colon", "semi;colon"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.field), c.written) << c.field;
}

TEST_F(OriginCompareTest, PositionsWrapEachIndexInItsOwnWidth) {
  struct Case {
    RvCardLocation at;
    int64_t deviceType;
    std::string position;
  };
  const Case cases[] = {
      {{0, 0, 2, 4}, 1, "_OUT1_P3_5"},
      {{0, 0, 2, 4}, 0, "_P3_5"},
      {{0, 255, 0, 0}, 1, "_OUT0_P1_1"},
      {{0, 255, 0, 0}, 0, "_P1_1"},
      {{0, 3, 0, 4294967295u}, 7, "_OUT4_P1_0"},
      {{0, 3, -1, 0}, -1, "_OUT4_P0_1"},
  };
  for (const Case& c : cases) EXPECT_EQ(transferIdToPosition(c.at, c.deviceType), c.position) << c.position;
}

TEST_F(OriginCompareTest, ASerialMissingFromEveryResultIsAddedOnceAsAnOfflineController) {
  std::vector<OpdCompareResult> results = Screen();
  AddMissingControllers(&results);
  ASSERT_EQ(results.size(), 4u);
  const OpdCompareResult& added = results[3];
  EXPECT_EQ(added.SN, "D4");
  ASSERT_TRUE(added.ControllerInfo.has_value());
  ASSERT_EQ(added.ControllerInfo->size(), 1u);
  const OPDCompareResultInfo& item = added.ControllerInfo->front();
  EXPECT_EQ(item.Name, "Ctrl-D") << "the later partner entry of the serial names it";
  EXPECT_EQ(item.Item, 309);
  EXPECT_EQ(item.Current.text, "2");
  EXPECT_EQ(item.Origin.text, "1");
  EXPECT_EQ(json::Encode(added),
            R"({"screenId":"","partners":null,"cids":null,"sn":"D4","screenName":"","controllerName":"",)"
            R"("deviceType":0,"deviceKey":"","controllerInfo":[{"id":0,"moduleId":"","name":"Ctrl-D","item":309,)"
            R"("path":null,"current":2,"origin":1,"screenId":"","cabinetID":0,"outputCardIndex":0,"outputIndex":0,)"
            R"("cabinetIndex":0}],"cabinetInfo":null,"rvCardInfo":null,"moduleInfo":null})");

  // Every device answered: nothing is added.
  std::vector<OpdCompareResult> whole = Screen();
  whole.push_back(Result(R"({"sn":"D4"})"));
  AddMissingControllers(&whole);
  EXPECT_EQ(whole.size(), 4u);
}

TEST_F(OriginCompareTest, RowsCountControllersPerResultAndOtherItemsPerLocation) {
  std::vector<OpdCompareResult> results = Screen();
  AddMissingControllers(&results);
  std::vector<OriginCompareInfoTableItem> rows = transferOPDCompareResult(results);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].ChangeObject, "Controller");
  EXPECT_EQ(rows[0].ChangeCount, 2);
  EXPECT_THAT(rows[0].ChangePosition, ElementsAre("Ctrl-A", "")) << "the missing controller has no name of its own";
  EXPECT_THAT(rows[0].ChangeItem[0], UnorderedElementsAre("Screen resolution", "Unknown Item"));
  EXPECT_THAT(rows[0].ChangeItem[1], ElementsAre("Controller connection"));

  // Three items at one location and one at another: two positions, each
  // code's label once.
  EXPECT_EQ(rows[1].ChangeObject, "Cabinet");
  EXPECT_EQ(rows[1].ChangeCount, 2);
  EXPECT_THAT(rows[1].ChangePosition, UnorderedElementsAre("Ctrl-A_OUT1_P3_5", "Ctrl-A_OUT0_P1_1"));
  for (size_t i = 0; i < 2; ++i) {
    if (rows[1].ChangePosition[i] == "Ctrl-A_OUT1_P3_5") {
      EXPECT_THAT(rows[1].ChangeItem[i], ElementsAre("Unknown Item", "Unknown Item")) << "two distinct codes";
    } else {
      EXPECT_THAT(rows[1].ChangeItem[i], ElementsAre("Unknown Item"));
    }
  }
  EXPECT_EQ(rows[2], (OriginCompareInfoTableItem{"RvCard", 1, "", {"Ctrl-B_P2_3"}, {{"Unknown Item"}}}));
  EXPECT_EQ(rows[3].ChangeObject, "Module");
  EXPECT_EQ(rows[3].ChangeCount, 2) << "modules too are grouped by their receiving card's location";
  EXPECT_THAT(rows[3].ChangePosition, UnorderedElementsAre("Ctrl-B_P2_3", "Ctrl-B_P2_4"));

  // Named items: three at one location (two of one code) and one elsewhere.
  std::vector<OriginCompareInfoTableItem> named = transferOPDCompareResult({Result(
      R"({"controllerName":"K","deviceType":1,"cabinetInfo":[)"
      R"({"item":211,"outputIndex":1,"cabinetIndex":1},{"item":212,"outputIndex":1,"cabinetIndex":1},)"
      R"({"item":211,"outputIndex":1,"cabinetIndex":1},{"item":211,"outputIndex":1,"cabinetIndex":2}]})")});
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0], (OriginCompareInfoTableItem{"Cabinet", 2, "", {"K_OUT1_P2_2", "K_OUT1_P2_3"},
                                                  {{"Cabinet blackout", "Cabinet freeze"}, {"Cabinet blackout"}}}));

  EXPECT_TRUE(transferOPDCompareResult({Result(kThird)}).empty());
  Chinese zh;
  EXPECT_EQ(transferOPDCompareResult(results)[0].ChangeObject, "控制器");
}

TEST_F(OriginCompareTest, TheCsvListsControllersThenCabinetsRvCardsAndModules) {
  std::vector<OpdCompareResult> results = Screen();
  AddMissingControllers(&results);
  std::string csv = ComparisonCsv(results, At(2026, 3, 4, 5, 6, 7));
  EXPECT_EQ(csv, Golden("compare_screen.csv"));
  EXPECT_NE(csv.find("Ctrl-D,Controller connection,Offline,Online,\n"), std::string::npos);
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  EXPECT_NE(csv.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";

  Chinese zh;
  std::string cn = ComparisonCsv({}, At(2026, 3, 4, 5, 6, 7));
  EXPECT_EQ(cn, "对比时间,2026-03-04 05:06:07\n比对对象,原点数据项,当前数据值,原点数据值,备注\n");
}

TEST_F(OriginCompareTest, FileNamesKeepOnlyPlainCharacters) {
  const std::tm at = At(2026, 12, 31, 23, 59, 58);
  EXPECT_EQ(CompareFileName("Hall 1/../x", at), "OriginDataComparison_Hall1x_20261231235958.csv");
  EXPECT_EQ(CompareFileName("", at), "OriginDataComparison__20261231235958.csv");
  EXPECT_EQ(CompareFileName("a_b-c.d", at), "OriginDataComparison_a_b-cd_20261231235958.csv");
  Chinese zh;
  EXPECT_EQ(CompareFileName("大厅屏幕", at), "__20261231235958.csv");
}

class OriginCompareFileTest : public OriginCompareTest {
 protected:
  std::string Folder() const { return (dir_.Path() / "data" / "pylora" / "OPD").string(); }
  testsupport::TempDir dir_;
  std::shared_ptr<Lines> log_ = std::make_shared<Lines>();
};

TEST_F(OriginCompareFileTest, ComparisonWritesTheFileInTheMadeFolderAndReplacesAnOldOne) {
  const auto now = std::chrono::system_clock::now();
  ComparisonOutcome first = compareOriginPointData(Screen(), Folder(), now, *log_);
  ASSERT_FALSE(first.error) << first.error.Text();
  EXPECT_EQ(first.results.size(), 4u);
  EXPECT_EQ(first.rows.size(), 4u);
  std::filesystem::path path(first.csvPath);
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.parent_path(), std::filesystem::path(Folder()));
  EXPECT_THAT(path.filename().string(), ::testing::MatchesRegex("OriginDataComparison_Hall1_[0-9]{14}\\.csv"));
  struct stat folder {};
  ASSERT_EQ(::stat(Folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);
  struct stat file {};
  ASSERT_EQ(::stat(first.csvPath.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0644u);
  std::string text = testsupport::ReadText(path);
  const std::string golden = Golden("compare_screen.csv");
  EXPECT_EQ(text.substr(text.find('\n') + 1), golden.substr(golden.find('\n') + 1));

  // The same screen in the same second: the file is replaced, not appended to.
  ComparisonOutcome again = compareOriginPointData({Result(kThird)}, Folder(), now, *log_);
  ASSERT_FALSE(again.error);
  std::string only = testsupport::ReadText(again.csvPath);
  EXPECT_EQ(std::count(only.begin(), only.end(), '\n'), 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), std::filesystem::directory_iterator()), 2)
      << "Hall 1 and Hall 3, no temporary file left";
}

TEST_F(OriginCompareFileTest, AFolderTakenByAFileFailsWithWriteErrorAndKeepsTheRows) {
  testsupport::WriteText(Folder(), "not a folder");
  ComparisonOutcome out = compareOriginPointData(Screen(), Folder(), std::chrono::system_clock::now(), *log_);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(GetCode(out.error), WriteFileFailed);
  EXPECT_EQ(out.rows.size(), 4u);
  EXPECT_TRUE(out.results.empty());
  EXPECT_TRUE(out.csvPath.empty());

  // A file that cannot be created: its name is a folder already.
  std::filesystem::remove(Folder());
  const auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  std::filesystem::create_directories(std::filesystem::path(Folder()) / CompareFileName("Hall 3", local));
  ComparisonOutcome taken = compareOriginPointData({Result(kThird)}, Folder(), now, *log_);
  EXPECT_EQ(GetCode(taken.error), WriteFileFailed);
  EXPECT_TRUE(log_->Has("csv Transfer fail:"));
}

TEST_F(OriginCompareTest, DiagnosisRecordsBecomeResultsWithTheirValuesAsDecodedValues) {
  Lines log;
  std::vector<json::RawMessage> records = {
      json::RawMessage{R"({"sn":"A1","deviceKey":"x","controllerInfo":[{"item":102,)"
                       R"("current":{"w":1.50,"a":1e2},"origin":[1.0,"<"]}]})"},
      json::RawMessage{},
      json::RawMessage{R"({"sn":7})"},
  };
  std::vector<OpdCompareResult> results = ResultsFromDiagnostics(records, log);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].SN, "A1");
  EXPECT_EQ(results[0].DeviceKey, "");
  EXPECT_EQ(results[0].ControllerInfo->at(0).Current.text, R"({"a":100,"w":1.5})");
  EXPECT_EQ(results[0].ControllerInfo->at(0).Origin.text, R"([1,"\u003c"])");
  EXPECT_EQ(results[1], OpdCompareResult());
  EXPECT_EQ(results[2], OpdCompareResult()) << "a record that does not decode is an empty result";
  EXPECT_TRUE(log.Has("origin compare record of a diagnosis result ignored"));
}

TEST_F(OriginCompareTest, TheSlimFormsKeepOnlyWhatNamesTheItems) {
  std::vector<OpdCompareResult> results = Screen();
  results[0].DeviceKey = "127.0.0.1:8001";
  DiagnosticOriginPointResult push = MakeOriginPointResult("s1", std::vector<OpdCompareResult>{results[0], results[2]});
  EXPECT_EQ(json::Encode(push),
            R"({"screenId":"s1","deviceList":[{"deviceKey":"127.0.0.1:8001","cids":[7,8],"controllerInfo":[)"
            R"({"id":1,"moduleId":"","item":102},{"id":1,"moduleId":"","item":9999}],"cabinetInfo":[)"
            R"({"id":7,"moduleId":"","item":9998},{"id":7,"moduleId":"","item":9997},{"id":7,"moduleId":"","item":9998},)"
            R"({"id":8,"moduleId":"","item":9998}],"rvCardInfo":null,"moduleInfo":[]},)"
            R"({"deviceKey":"","cids":null,"controllerInfo":null,"cabinetInfo":null,"rvCardInfo":null,"moduleInfo":null}]})");
  EXPECT_EQ(json::Encode(MakeOriginPointResult("s1", std::vector<OpdCompareResult>{})),
            R"({"screenId":"s1","deviceList":null})");

  // The diagnosis result's own form: no device key, every list a list.
  TinyOpdCompareResult slim = slimOpdCompareResult(json::RawMessage{kSecond});
  EXPECT_EQ(json::Encode(slim),
            R"({"deviceKey":"","cids":null,"controllerInfo":[],"cabinetInfo":[],"rvCardInfo":[)"
            R"({"id":3,"moduleId":"","item":9996}],"moduleInfo":[{"id":4,"moduleId":"m/1/2","item":9995},)"
            R"({"id":5,"moduleId":"m/1/3","item":9995}]})");
}

TEST_F(OriginCompareTest, ReplyItemsOfAnUnknownCodeKeepTheirRawTexts) {
  OpdCompareResult r = Result(
      R"({"sn":"A1","controllerInfo":[{"name":"n","item":424242,"current":{"k" : [1, 2.50]},"origin":"t"}]})");
  std::string csv = ComparisonCsv({r}, At(2026, 1, 2, 3, 4, 5));
  EXPECT_NE(csv.find("n,Unknown Item,\"{\"\"k\"\" : [1, 2.50]}\",\"\"\"t\"\"\",\n"), std::string::npos) << csv;
}

TEST_F(OriginCompareTest, ReportSectionShowsTheOriginRowsAndTheCsvPath) {
  testsupport::TempDir dir;
  auto log = std::make_shared<Lines>();
  const std::string folder = (dir.Path() / "OPD").string();
  auto compare = std::make_shared<OriginPointCompare>([folder] { return folder; }, [log] { return log; });
  ReportData report({nullptr, compare}, log);
  RunView run;
  run.Request.ScreenId = "s1";
  run.Request.Type = std::vector<int64_t>{2};
  run.Devices = {"a", "b", "c", "silent"};
  const char* records[] = {kFirst, kSecond, kThird};
  for (size_t i = 0; i < 3; ++i) {
    DeviceResult r;
    ASSERT_FALSE(json::Decode(std::string(R"({"screenId":"s1","originCompare":)") + records[i] + "}", &r));
    run.InterruptMsg[run.Devices[i]] = r;
  }
  PDFInfo info = report.genPDFInfo(run, model::English, "");
  ASSERT_TRUE(info.Contents.List.OriginCompareInfo.has_value());
  const OriginCompareInfo& section = *info.Contents.List.OriginCompareInfo;
  ASSERT_EQ(section.List.size(), 4u);
  std::vector<std::string> objects, counts;
  for (const auto& row : section.List) {
    objects.push_back(row.ChangeObject);
    counts.push_back(row.ChangeCountString);
  }
  EXPECT_THAT(objects, ElementsAre("Controller", "Cabinet", "RvCard", "Module"));
  EXPECT_THAT(counts, ElementsAre("2", "2", "1", "2"));
  EXPECT_THAT(section.List[0].ChangePosition, ElementsAre("Ctrl-A", ""));
  ASSERT_FALSE(run.OriginPointPath.empty());
  EXPECT_EQ(std::filesystem::path(run.OriginPointPath).parent_path(), std::filesystem::path(folder));
  std::string text = testsupport::ReadText(run.OriginPointPath);
  EXPECT_NE(text.find("Ctrl-D,Controller connection,Offline,Online,\n"), std::string::npos);
  EXPECT_NE(text.find("Ctrl-A_OUT1_P3_5,Unknown Item,1,2,cabinet x\n"), std::string::npos);

  // No changes anywhere: the section says normal, the file holds its header.
  RunView calm;
  calm.Request.Type = std::vector<int64_t>{2};
  calm.Devices = {"c"};
  calm.InterruptMsg["c"] = run.InterruptMsg["c"];
  std::optional<OriginCompareInfo> normal = report.genOriginCompareInfo(calm, model::English);
  ASSERT_TRUE(normal.has_value());
  EXPECT_EQ(normal->State, "Normal");
  EXPECT_TRUE(normal->List.empty());
  std::string header = testsupport::ReadText(calm.OriginPointPath);
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 2);
}

}  // namespace
}  // namespace pylora::diagnostics
