// The V4 splitter over the stand-in coefvaultV4 library and fixture files.
#include "common/algorithms/splitV4/split_v4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "coefvaultV4.h"
#include "common/algorithms/log_capture.h"
#include "fixture/coefvault_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace pylora::splitV4 {

// Holds a splitter's lock as a long library call would.
struct SplitV4TestPeer {
  static std::unique_lock<std::mutex> Lock(DBSplitter& s) { return std::unique_lock(s.lock_); }
};

namespace {

using coefvault::fixture::Plan;
using correction::ChromaCoefficientType;
using correction::LowGrayCoefficientType;
using correction::MultilayerCoefficientType;
using namespace std::chrono_literals;

std::string MakeDb(const Plan& plan, const std::string& path) {
  EXPECT_EQ(coefvault::fixture::Make(plan, path), "") << path;
  return path;
}

// A screen database: screen "A" 64 x 32 with chroma, multilayer and low-gray
// content, and a cabinet "B" (16 x 8).
Plan ScreenPlan() {
  Plan p;
  p.version = 4;
  p.seed = 5;
  p.screen = coefvault::fixture::Screen{"A", 64, 32, {}};
  p.cabinets = {{"B", 16, 8}};
  p.types = {1, 2, 7, 3};
  p.intervals = {0, 16, 48, 112};
  return p;
}

// The area bytes as the library itself reads them.
std::string LibArea(const std::string& path, int code, const char* id, int x1, int y1, int x2, int y2) {
  DBHandle h = nullptr;
  EXPECT_EQ(openDB(path.c_str(), "", &h), 0);
  char* data = nullptr;
  int xs = 0, ys = 0, zs = 0, cw = 0, len = 0;
  EXPECT_EQ(readSingleCoefZoneCoef(&h, code, id, x1, y1, x2, y2, &xs, &ys, &zs, &data, &cw, &len), 0);
  std::string out = data ? std::string(data, len) : std::string();
  freeMemory(&data);
  closeDB(&h);
  return out;
}

// Rows y1..y2, columns x1..x2 of a row-major area `width` pixels wide.
std::string Region(const std::string& area, int width, int bpp, int x1, int y1, int x2, int y2) {
  std::string out;
  for (int y = y1; y <= y2; ++y) {
    out.append(area, (static_cast<size_t>(y) * width + x1) * bpp, static_cast<size_t>(x2 - x1 + 1) * bpp);
  }
  return out;
}

class SplitV4Test : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  testsupport::TempDir dir_;
};

TEST_F(SplitV4Test, HandleNumbersComeFromACounterAndAreNeverGivenTwice) {
  std::string path = MakeDb(ScreenPlan(), Path("a.db"));
  DBSplitter s;
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    vyx::Result<int> fd = s.OpenDB(path);
    ASSERT_TRUE(fd.ok()) << fd.error().Text();
    fds.push_back(fd.value());
  }
  EXPECT_EQ(fds, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(s.CloseDB(1));
  vyx::Result<int> fourth = s.OpenDB(path);
  EXPECT_EQ(fourth.value(), 4);
  for (int fd : {2, 3, 4}) {
    vyx::Result<correction::CoefficientDBInfo> info = s.AnalyticDB(fd);
    EXPECT_TRUE(info.ok()) << fd;
    EXPECT_FALSE(s.CloseDB(fd));
  }
}

TEST_F(SplitV4Test, NumbersNotOpenGiveTheirTexts) {
  std::string path = MakeDb(ScreenPlan(), Path("a.db"));
  DBSplitter s;
  ASSERT_EQ(s.OpenDB(path).value(), 1);
  ASSERT_FALSE(s.CloseDB(1));
  struct Row {
    std::string got, want;
  } rows[] = {
      {s.CloseDB(9).Text(), "not find fd 9"},
      {s.CloseDB(1).Text(), "not find fd 1"},
      {s.AnalyticDB(1).error().Text(), "not find fd 1"},
      {s.GetLayerIntervalList(1).error().Text(), "unknown fd 1"},
      {s.SplitTargetAreaCoefficient(1, ChromaCoefficientType, {0, 0, 1, 1}).error().Text(), "unknown fd 1"},
      {s.SplitTargetObjCoefficient(1, ChromaCoefficientType, "B").error().Text(), "unknown fd 1"},
      {s.OpenDB(Path("nothing/here.db")).error().Text(), "open db call c failed: 3"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST_F(SplitV4Test, ProbesNeverFailAndAnswerForTheirVersionOnly) {
  Plan v2;
  v2.version = 2;
  v2.password = "qwertyuiopasdfg";
  v2.screen = coefvault::fixture::Screen{"s", 8, 4, {}};
  Plan v3 = ScreenPlan();
  v3.version = 3;
  testsupport::WriteText(Path("empty.db"), "");
  testsupport::WriteText(Path("text.db"), "not a database\n");
  struct Row {
    std::string path;
    bool v4, v2;
  } rows[] = {
      {MakeDb(ScreenPlan(), Path("v4.db")), true, false}, {MakeDb(v2, Path("v2.db")), false, true},
      {MakeDb(v3, Path("v3.db")), false, false},          {Path("empty.db"), false, false},
      {Path("text.db"), false, false},                    {Path("missing.db"), false, false},
  };
  DBSplitter s;
  for (const Row& r : rows) {
    EXPECT_EQ(s.IsV4DB(r.path), r.v4) << r.path;
    EXPECT_EQ(s.IsV2DB(r.path), r.v2) << r.path;
  }
}

TEST_F(SplitV4Test, AnalysisOfAScreenDatabase) {
  struct Row {
    std::string name;
    std::vector<int> types;
    std::vector<uint16_t> kinds;
    std::string line;  // an expected log line, if any
  } rows[] = {
      {"chroma-lowgray", {1, 2, 7}, {0, 2}, ""},
      {"all", {7, 3, 4, 5, 6, 1}, {0, 1, 2}, ""},
      {"hot-cold", {1, 8}, {0, 8}, "INFO unsupported type: 8"},
      {"none", {}, {}, ""},
  };
  for (const Row& r : rows) {
    Plan plan = ScreenPlan();
    plan.types = r.types;
    std::string path = MakeDb(plan, Path(r.name + ".db"));
    testsupport::DefaultLogCapture log;
    DBSplitter s;
    int fd = s.OpenDB(path).value();
    vyx::Result<correction::CoefficientDBInfo> info = s.AnalyticDB(fd);
    ASSERT_TRUE(info.ok()) << r.name << ": " << info.error().Text();
    EXPECT_EQ(info.value().CorrectObject, correction::ScreenType) << r.name;
    EXPECT_EQ(info.value().Size, (tandrel::Size{64, 32})) << r.name;
    EXPECT_EQ(info.value().ObjSNList, (std::vector<std::string>{"A", "B"})) << r.name;
    std::vector<uint16_t> kinds;
    for (auto k : info.value().CoefficientType.value()) kinds.push_back(k);
    EXPECT_THAT(kinds, ::testing::UnorderedElementsAreArray(r.kinds)) << r.name;
    if (!r.line.empty()) {
      EXPECT_TRUE(log.Contains(r.line + "\n")) << r.name << "\n" << log.Text();
    }
    EXPECT_EQ(info.value().MultilayerNum, 0);
    EXPECT_EQ(info.value().FilePath, "");
    EXPECT_FALSE(info.value().ParseResult);
    EXPECT_FALSE(s.CloseDB(fd));
  }
}

TEST_F(SplitV4Test, IdentifiersEndingWithSemicolonsGiveAnEmptyLastSerialAndReadsUseTheFirst) {
  Plan plan = ScreenPlan();
  plan.listSuffix = true;
  std::string path = MakeDb(plan, Path("suffix.db"));
  DBSplitter s;
  int fd = s.OpenDB(path).value();
  vyx::Result<correction::CoefficientDBInfo> info = s.AnalyticDB(fd);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info.value().ObjSNList, (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(info.value().Size, (tandrel::Size{64, 32}));
  vyx::Result<Bytes> area = s.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {0, 0, 4, 2});
  ASSERT_TRUE(area.ok()) << area.error().Text();
  EXPECT_EQ(area.value(), LibArea(path, 1, "A", 0, 0, 3, 1));
  EXPECT_EQ(s.GetLayerIntervalList(fd).value(), (std::vector<int>{0, 16, 48, 112}));
  EXPECT_FALSE(s.CloseDB(fd));
}

TEST_F(SplitV4Test, AnalysisOfACabinetDatabaseTakesTheTypeOfItsFirstRecord) {
  Plan plan;
  plan.version = 4;
  plan.cabinets = {{"C1", 32, 16}, {"C2", 8, 8}};
  plan.types = {7};
  std::string path = MakeDb(plan, Path("cab.db"));
  DBSplitter s;
  int fd = s.OpenDB(path).value();
  vyx::Result<correction::CoefficientDBInfo> info = s.AnalyticDB(fd);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().CorrectObject, correction::CabinetType);
  EXPECT_EQ(info.value().Size, (tandrel::Size{32, 16}));
  EXPECT_EQ(info.value().ObjSNList, (std::vector<std::string>{"C1", "C2"}));
  EXPECT_FALSE(s.CloseDB(fd));

  // A new database holds no identifiers.
  testsupport::WriteText(Path("empty.db"), "");
  fd = s.OpenDB(Path("empty.db")).value();
  info = s.AnalyticDB(fd);
  EXPECT_EQ(info.error().Text(), "get empty screen id list");
  EXPECT_EQ(info.value().CorrectObject, correction::ScreenType);  // database type 0 reads as a screen
  EXPECT_FALSE(s.CloseDB(fd));
}

TEST_F(SplitV4Test, AreaReadPassesInclusiveCornersAndCopiesTheLibrarysBytes) {
  Plan plan = ScreenPlan();
  plan.screen = coefvault::fixture::Screen{"A", 400, 300, {}};
  std::string path = MakeDb(plan, Path("a.db"));
  testsupport::DefaultLogCapture log;
  DBSplitter s;
  int fd = s.OpenDB(path).value();
  vyx::Result<Bytes> one = s.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {100, 200, 1, 1});
  ASSERT_TRUE(one.ok()) << one.error().Text();
  EXPECT_EQ(one.value(), LibArea(path, 1, "A", 100, 200, 100, 200));
  EXPECT_EQ(one.value().size(), 18u);
  EXPECT_TRUE(log.Contains("readSingleCoefZoneCoef  coefType: 1,screenID:A,x1:100, y1:200, x2:100, y2:200\n"))
      << log.Text();
  EXPECT_TRUE(log.Contains("SplitTargetAreaCoefficient x1: 100 y1: 200 x2: 100 y2:200,length:18\n"));
  EXPECT_TRUE(log.Contains("INFO SplitTargetAreaCoefficient takes "));

  struct Row {
    correction::CoefficientTypeEnum type;
    int code, bpp;
  } rows[] = {{ChromaCoefficientType, 1, 18}, {MultilayerCoefficientType, 3, 32}, {LowGrayCoefficientType, 7, 18}};
  for (const Row& r : rows) {
    vyx::Result<Bytes> area = s.SplitTargetAreaCoefficient(fd, r.type, {10, 20, 30, 40});
    ASSERT_TRUE(area.ok()) << area.error().Text();
    EXPECT_EQ(area.value().size(), static_cast<size_t>(30 * 40 * r.bpp));
    EXPECT_EQ(area.value(), LibArea(path, r.code, "A", 10, 20, 39, 59));
  }
  vyx::Result<Bytes> outside = s.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {390, 0, 20, 1});
  EXPECT_EQ(outside.error().Text(), "readSingleCoefZoneCoef coefficientType:0, failed: 5");
  EXPECT_FALSE(s.CloseDB(fd));
}

TEST_F(SplitV4Test, AnUnsupportedTypeFailsAfterTheIdentifierLookupAndBeforeAnyRead) {
  std::string path = MakeDb(ScreenPlan(), Path("a.db"));
  testsupport::WriteText(Path("empty.db"), "");
  testsupport::DefaultLogCapture log;
  DBSplitter s;
  int fd = s.OpenDB(path).value();
  int empty = s.OpenDB(Path("empty.db")).value();
  EXPECT_EQ(s.SplitTargetAreaCoefficient(fd, correction::AllCoefficientType, {0, 0, 1, 1}).error().Text(),
            "unsupported coefficient:3");
  EXPECT_FALSE(log.Contains("readSingleCoefZoneCoef  coefType"));
  // Without identifiers the lookup fails first.
  EXPECT_EQ(s.SplitTargetAreaCoefficient(empty, correction::AllCoefficientType, {0, 0, 1, 1}).error().Text(),
            "get screen id failed: get empty screen id list");
  // The cut refuses before calling the library (which would refuse empty bytes otherwise).
  EXPECT_EQ(s.CutTargetAreaCoefficient("", {0, 0, 1, 1}, correction::AllCoefficientType, 1, {1, 1}).error().Text(),
            "unsupported coefficient:3");
  EXPECT_EQ(s.SplitTargetObjCoefficient(fd, correction::LineCoefficientType, "B").error().Text(),
            "unsupported coefficient:4");
  EXPECT_FALSE(s.CloseDB(fd));
  EXPECT_FALSE(s.CloseDB(empty));
}

TEST_F(SplitV4Test, LayerIntervalsAreTheScreenRecordsOrFailWhenThereAreNone) {
  Plan plan = ScreenPlan();
  plan.types = {1};
  plan.intervals = {};
  std::string none = MakeDb(plan, Path("none.db"));
  std::string four = MakeDb(ScreenPlan(), Path("four.db"));
  DBSplitter s;
  int a = s.OpenDB(none).value();
  int b = s.OpenDB(four).value();
  EXPECT_EQ(s.GetLayerIntervalList(a).error().Text(), "layerIntervalLen is 0");
  EXPECT_EQ(s.GetLayerIntervalList(b).value(), (std::vector<int>{0, 16, 48, 112}));
  EXPECT_FALSE(s.CloseDB(a));
  EXPECT_FALSE(s.CloseDB(b));
}

TEST_F(SplitV4Test, CutOfARegionEqualsThatRegionOfTheArea) {
  Plan plan = ScreenPlan();
  plan.screen = coefvault::fixture::Screen{"A", 200, 100, {}};
  std::string path = MakeDb(plan, Path("a.db"));
  testsupport::DefaultLogCapture log;
  DBSplitter s;
  int fd = s.OpenDB(path).value();
  struct Row {
    correction::CoefficientTypeEnum type;
    int layers, bpp;
  } rows[] = {{ChromaCoefficientType, 1, 18}, {MultilayerCoefficientType, 4, 32}, {LowGrayCoefficientType, 1, 18}};
  for (const Row& r : rows) {
    Bytes area = s.SplitTargetAreaCoefficient(fd, r.type, {20, 10, 120, 60}).value();
    vyx::Result<Bytes> piece = s.CutTargetAreaCoefficient(area, {30, 5, 40, 20}, r.type, r.layers, {120, 60});
    ASSERT_TRUE(piece.ok()) << piece.error().Text();
    EXPECT_EQ(piece.value(), Region(area, 120, r.bpp, 30, 5, 69, 24));
  }
  EXPECT_TRUE(log.Contains("cutZoneInfoCoefData  coefType: 0,layerSize:4,x1:30, y1:5, x2:69, y2:24\n"));
  EXPECT_TRUE(log.Contains("CutTargetAreaCoefficient x1: 30 y1: 5 x2: 69 y2:24,length:25600 md5:["));
  EXPECT_EQ(s.CutTargetAreaCoefficient("short", {0, 0, 1, 1}, ChromaCoefficientType, 1, {120, 60}).error().Text(),
            "cutZoneInfoCoefData  failed: 9");
  EXPECT_FALSE(s.CloseDB(fd));
}

TEST_F(SplitV4Test, EightThreadsCutWhileAnotherTaskHoldsTheLock) {
  Plan plan = ScreenPlan();
  plan.screen = coefvault::fixture::Screen{"A", 256, 128, {}};
  std::string path = MakeDb(plan, Path("a.db"));
  DBSplitter s;
  int fd = s.OpenDB(path).value();
  Bytes area = s.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {0, 0, 256, 128}).value();

  auto held = SplitV4TestPeer::Lock(s);
  std::latch done(8);
  std::vector<std::thread> cutters;
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i) {
    cutters.emplace_back([&, i] {
      got[i] = s.CutTargetAreaCoefficient(area, {i * 32, 0, 32, 128}, ChromaCoefficientType, 1, {256, 128}).value();
      done.count_down();
    });
  }
  // Every cut ends while the lock stays held; a read would wait for it.
  auto read = std::async(std::launch::async, [&] { return s.GetLayerIntervalList(fd).ok(); });
  for (auto& t : cutters) t.join();
  EXPECT_TRUE(done.try_wait());
  EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
  held.unlock();
  EXPECT_TRUE(read.get());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], Region(area, 256, 18, i * 32, 0, i * 32 + 31, 127)) << i;
  EXPECT_FALSE(s.CloseDB(fd));
}

TEST_F(SplitV4Test, ObjectReadsBySerialAndTheirFailures) {
  Plan plan;
  plan.version = 4;
  plan.cabinets = {{"C1", 12, 6}};
  plan.types = {1, 3, 7};
  plan.intervals = {0, 8};
  std::string path = MakeDb(plan, Path("obj.db"));
  DBSplitter s;
  int fd = s.OpenDB(path).value();
  struct Row {
    correction::CoefficientTypeEnum type;
    size_t bytes;
    std::string missing;
  } rows[] = {{ChromaCoefficientType, 12 * 6 * 18, "readLumChromaCoef  failed: 4"},
              {MultilayerCoefficientType, 12 * 6 * 16, "readMulitylayerCoef  failed: 4"},
              {LowGrayCoefficientType, 12 * 6 * 18, "readLowGrayCoef  failed: 4"}};
  for (const Row& r : rows) {
    vyx::Result<Bytes> data = s.SplitTargetObjCoefficient(fd, r.type, "C1");
    ASSERT_TRUE(data.ok()) << data.error().Text();
    EXPECT_EQ(data.value().size(), r.bytes);
    EXPECT_EQ(s.SplitTargetObjCoefficient(fd, r.type, "nobody").error().Text(), r.missing);
  }
  EXPECT_NE(s.SplitTargetObjCoefficient(fd, ChromaCoefficientType, "C1").value(),
            s.SplitTargetObjCoefficient(fd, LowGrayCoefficientType, "C1").value());
  EXPECT_FALSE(s.CloseDB(fd));
}

// ---- writing ----

class SplitV4WriteTest : public SplitV4Test {
 protected:
  // A new database with a header and the screen record "S" of 64 x 32.
  int NewScreenDb(DBSplitter& s, const std::string& name, std::vector<int> intervals = {}) {
    testsupport::WriteText(Path(name), "");
    int fd = s.OpenDB(Path(name)).value();
    EXPECT_FALSE(s.WriteDBInfo(fd, correction::ScreenType));
    EXPECT_FALSE(s.WriteAreaInfo(fd, "S", {64, 32}, intervals));
    return fd;
  }
  static correction::AreaCorrectionData Area(uint64_t id, tandrel::Rect r, size_t bpp, char fill) {
    return {id, r, std::string(static_cast<size_t>(r.width) * r.height * bpp, fill)};
  }
};

TEST_F(SplitV4WriteTest, HeaderScreenRecordAndAreasReadBack) {
  DBSplitter s;
  int fd = NewScreenDb(s, "new.db", {0, 16, 48});
  ASSERT_FALSE(s.WriteTargetAreaCoefficient(fd, ChromaCoefficientType, {Area(1, {0, 0, 4, 2}, 18, 'a')}));
  ASSERT_FALSE(s.WriteTargetAreaCoefficient(fd, MultilayerCoefficientType, {Area(1, {4, 0, 2, 2}, 24, 'm')}));
  ASSERT_FALSE(s.WriteTargetAreaCoefficient(fd, LowGrayCoefficientType, {Area(1, {0, 2, 2, 2}, 18, 'l')}));
  vyx::Result<correction::CoefficientDBInfo> info = s.AnalyticDB(fd);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info.value().CorrectObject, correction::ScreenType);
  EXPECT_EQ(info.value().Size, (tandrel::Size{64, 32}));
  EXPECT_EQ(s.GetLayerIntervalList(fd).value(), (std::vector<int>{0, 16, 48}));
  EXPECT_EQ(s.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {0, 0, 4, 2}).value(), std::string(144, 'a'));
  EXPECT_EQ(s.SplitTargetAreaCoefficient(fd, LowGrayCoefficientType, {0, 2, 2, 2}).value(), std::string(72, 'l'));
  EXPECT_FALSE(s.CloseDB(fd));

  // No intervals: a null list and the count 0.
  DBSplitter t;
  fd = NewScreenDb(t, "plain.db");
  EXPECT_EQ(t.GetLayerIntervalList(fd).error().Text(), "layerIntervalLen is 0");
  EXPECT_EQ(t.WriteDBInfo(0, correction::ScreenType).Text(), "unknown fd 0");
  EXPECT_FALSE(t.CloseDB(fd));
}

TEST_F(SplitV4WriteTest, AChromaAreaOfTheWrongLengthIsLoggedAndWrittenAllTheSame) {
  testsupport::DefaultLogCapture log;
  DBSplitter s;
  int fd = NewScreenDb(s, "new.db");
  correction::AreaCorrectionData area{7, {0, 0, 4, 2}, std::string(4 * 2 * 9, 'h')};
  EXPECT_FALSE(s.WriteTargetAreaCoefficient(fd, ChromaCoefficientType, {area}));
  EXPECT_TRUE(log.Contains(
      "ERROR WriteTargetAreaCoefficient failed! cabinetId:7 x1:0,y1:0,x2:3,y2:1, coefficientType:0 dataLen:72\n"))
      << log.Text();
  EXPECT_TRUE(log.Contains("INFO  cabinetId:7 x1:0,y1:0,x2:3,y2:1,coefficientType:0, dataLen:72, md5:["));
  EXPECT_FALSE(s.CloseDB(fd));
}

TEST_F(SplitV4WriteTest, AnAreaWithoutDataStopsTheBatchAfterTheAreasBeforeIt) {
  DBSplitter s;
  int fd = NewScreenDb(s, "new.db");
  std::vector<correction::AreaCorrectionData> areas{Area(1, {0, 0, 2, 2}, 18, 'x'), {2, {2, 0, 2, 2}, ""},
                                                    Area(3, {4, 0, 2, 2}, 18, 'z')};
  EXPECT_EQ(s.WriteTargetAreaCoefficient(fd, ChromaCoefficientType, areas).Text(), "data cannot be empty");
  EXPECT_TRUE(s.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {0, 0, 2, 2}).ok());
  EXPECT_FALSE(s.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {4, 0, 2, 2}).ok());
  EXPECT_EQ(s.WriteTargetAreaCoefficient(fd, correction::AllCoefficientType, {Area(1, {0, 0, 1, 1}, 18, 'x')}).Text(),
            "unsupported coefficient:3");
  EXPECT_FALSE(s.CloseDB(fd));
}

TEST_F(SplitV4WriteTest, EmptyBatchesOnlyLookUpTheScreenAndCheckNoType) {
  DBSplitter s;
  int fd = NewScreenDb(s, "new.db");
  EXPECT_FALSE(s.WriteTargetAreaCoefficient(fd, correction::AllCoefficientType, {}));
  EXPECT_FALSE(s.WriteTargetObjCoefficient(fd, correction::CabinetType, correction::AllCoefficientType, {}, {}));
  testsupport::WriteText(Path("bare.db"), "");
  int bare = s.OpenDB(Path("bare.db")).value();
  EXPECT_EQ(s.WriteTargetAreaCoefficient(bare, ChromaCoefficientType, {}).Text(),
            "get screen id failed: get empty screen id list");
  EXPECT_FALSE(s.CloseDB(fd));
  EXPECT_FALSE(s.CloseDB(bare));
}

TEST_F(SplitV4WriteTest, ObjectsOfEachKindReadBackAndMultilayerNeedsIntervals) {
  testsupport::WriteText(Path("obj.db"), "");
  DBSplitter s;
  int fd = s.OpenDB(Path("obj.db")).value();
  ASSERT_FALSE(s.WriteDBInfo(fd, correction::ModulesType));
  correction::ObjCorrectionData chroma{"M1", std::string(3 * 2 * 18, 'c'), {3, 2}};
  correction::ObjCorrectionData multi{"M2", std::string(3 * 2 * 16, 'm'), {3, 2}};
  EXPECT_EQ(s.WriteTargetObjCoefficient(fd, correction::ModulesType, MultilayerCoefficientType, {multi}, {}).Text(),
            "multilayer Coefficient layerIntervalList cannot be empty");
  EXPECT_FALSE(s.AnalyticDB(fd).ok()) << "nothing of the object was written";
  // A chroma batch ignores the intervals.
  ASSERT_FALSE(s.WriteTargetObjCoefficient(fd, correction::ModulesType, ChromaCoefficientType, {chroma}, {}));
  testing::internal::CaptureStdout();
  ASSERT_FALSE(
      s.WriteTargetObjCoefficient(fd, correction::ModulesType, MultilayerCoefficientType, {multi}, {0, 16}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-------------id[M2]layerInterval:[0 16]\n,len(data):96");
  ASSERT_FALSE(s.WriteTargetObjCoefficient(fd, correction::ModulesType, LowGrayCoefficientType,
                                           {{"M1", std::string(3 * 2 * 18, 'g'), {3, 2}}}, {9}));
  EXPECT_EQ(s.SplitTargetObjCoefficient(fd, ChromaCoefficientType, "M1").value(), chroma.Data);
  EXPECT_EQ(s.SplitTargetObjCoefficient(fd, MultilayerCoefficientType, "M2").value(), multi.Data);
  EXPECT_EQ(s.SplitTargetObjCoefficient(fd, LowGrayCoefficientType, "M1").value(), std::string(108, 'g'));
  vyx::Result<correction::CoefficientDBInfo> info = s.AnalyticDB(fd);
  EXPECT_EQ(info.value().CorrectObject, correction::ModulesType);
  EXPECT_EQ(info.value().Size, (tandrel::Size{3, 2}));
  EXPECT_EQ(s.WriteTargetObjCoefficient(fd, correction::ModulesType, ChromaCoefficientType, {{"E", "", {1, 1}}}, {})
                .Text(),
            "data cannot be empty");
  EXPECT_FALSE(s.CloseDB(fd));
}

// ---- V3 conversion ----

class ConvertTest : public SplitV4Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    std::filesystem::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    SetConverterPath("");
    SetConverterTimeout(kDefaultConverterTimeout);
  }
  // An executable shell script standing in for the converter.
  void UseScript(const std::string& body) {
    testsupport::WriteText(Path("tool.sh"), "#!/bin/sh\n" + body);
    ::chmod(Path("tool.sh").c_str(), 0755);
    SetConverterPath(Path("tool.sh"));
  }
  size_t TempFiles() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tmp_), {}));
  }
  std::string tmp_ = dir_ / "tmp";
  std::string oldTmp_;
};

TEST_F(ConvertTest, ConverterExitsDecideTheResultAndTheSourceStaysByteIdentical) {
  Plan v3 = ScreenPlan();
  v3.version = 3;
  Plan failing = v3;
  failing.convertExit = 3;
  struct Row {
    std::string path;
    bool copy;            // a new file that the caller owns
    std::string error;    // empty: success
  } rows[] = {
      {MakeDb(v3, Path("v3.db")), true, ""},
      {MakeDb(ScreenPlan(), Path("v4.db")), false, ""},  // exit 8: nothing to convert
      {MakeDb(failing, Path("bad.db")), false, "call db convert tool return failed,errCode：3"},
  };
  for (const Row& r : rows) {
    std::string before = testsupport::ReadText(r.path);
    DBSplitter s;
    vyx::Result<std::string> got = s.ConvertDB(r.path);
    EXPECT_EQ(testsupport::ReadText(r.path), before) << r.path;
    if (!r.error.empty()) {
      EXPECT_EQ(got.error().Text(), r.error);
      EXPECT_EQ(TempFiles(), 0u) << "the temporary file goes after a failure";
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    if (!r.copy) {
      EXPECT_EQ(got.value(), r.path);
      EXPECT_EQ(TempFiles(), 0u);
      continue;
    }
    std::filesystem::path copy = got.value();
    EXPECT_EQ(copy.parent_path(), std::filesystem::path(tmp_));
    EXPECT_THAT(copy.filename().string(), ::testing::MatchesRegex("db.+\\.db"));
    EXPECT_TRUE(s.IsV4DB(copy.string()));
    int fd = s.OpenDB(copy.string()).value();
    EXPECT_EQ(s.AnalyticDB(fd).value().ObjSNList, (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(s.CloseDB(fd));
    std::filesystem::remove(copy);
  }
}

TEST_F(ConvertTest, AMissingConverterStartsNothingAndLeavesNoTemporaryFile) {
  Plan v3 = ScreenPlan();
  v3.version = 3;
  std::string path = MakeDb(v3, Path("v3.db"));
  SetConverterPath(Path("no/such/coefvaultConvertTool"));
  DBSplitter s;
  vyx::Result<std::string> got = s.ConvertDB(path);
  EXPECT_THAT(got.error().Text(), ::testing::StartsWith("look up db convert tool failed: stat "));
  EXPECT_EQ(TempFiles(), 0u);

  // Not executable counts as missing too.
  testsupport::WriteText(Path("tool"), "#!/bin/sh\nexit 0\n");
  ::chmod(Path("tool").c_str(), 0644);
  SetConverterPath(Path("tool"));
  EXPECT_THAT(s.ConvertDB(path).error().Text(), ::testing::StartsWith("look up db convert tool failed: "));
  EXPECT_EQ(TempFiles(), 0u);
}

// A listening socket opened as the server's libraries open theirs, without
// close-on-exec.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // How /proc names it among a process's descriptors.
  std::string Link() const {
    struct stat st {};
    ::fstat(fd_, &st);
    return "socket:[" + std::to_string(st.st_ino) + "]";
  }

 private:
  int fd_ = -1;
};

// A process's descriptors and what each names.
std::map<int, std::string> Descriptors(const std::string& pid) {
  std::map<int, std::string> fds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    fds[std::stoi(entry.path().filename().string())] = target;
  }
  return fds;
}

// Ended: no such process, or one that only waits to be reaped by init.
bool ProcessEnded(const std::string& pid) {
  std::string stat = testsupport::ReadText("/proc/" + pid + "/stat");
  size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ConvertTest, TheConverterHoldsNoDescriptorOfTheServer) {
  Listener listener;
  const std::string pid = Path("pid"), release = Path("release");
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  UseScript("echo $$ > '" + pid + ".tmp'\nmv '" + pid + ".tmp' '" + pid + "'\nread x < '" + release + "'\nexit 8\n");
  const std::string source = Path("v3.db");
  testsupport::WriteText(source, "x");
  // Both ends stay open here until the converter has ended, so a line sent
  // before the converter opens the FIFO waits there for it.
  const int hold = ::open(release.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  auto run = std::async(std::launch::async, [&] { return DBSplitter().ConvertDB(source); });
  // Lets the converter go on every way out.
  struct Release {
    int fd;
    decltype(run)& converter;
    bool sent = false;
    void Send() {
      if (!sent) (void)!::write(fd, "\n", 1);
      sent = true;
    }
    ~Release() {
      Send();
      if (converter.valid()) converter.wait_for(60s);
      ::close(fd);
    }
  } releaseOnExit{hold, run};
  ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(pid); }, 30s));
  const std::map<int, std::string> fds = Descriptors(Lines(testsupport::ReadText(pid)).at(0));
  const std::map<int, std::string> ours = Descriptors("self");
  releaseOnExit.Send();
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(run.get().value(), source);

  ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
  for (int fd : {1, 2}) {
    EXPECT_THAT(fds.at(fd), ::testing::StartsWith("pipe:")) << fd;
    EXPECT_NE(fds.at(fd), ours.at(fd)) << "the converter writes into pipes the server reads, not into its outputs";
  }
  for (const auto& [fd, target] : fds) {
    EXPECT_NE(target, listener.Link()) << fd;
    // Past the standard three only what the shell opened itself: its script,
    // the FIFO it reads and its saved copies of the standard three.
    if (fd > 2) {
      EXPECT_THAT(target, ::testing::AnyOf(Path("tool.sh"), release, "/dev/null", fds.at(1), fds.at(2))) << fd;
    }
  }
}

TEST_F(ConvertTest, AConverterPastItsTimeOutIsKilledWithWhatItStarted) {
  SetConverterTimeout(2s);
  const std::string pids = Path("pids");
  UseScript("echo $$ > '" + pids + ".tmp'\nsleep 20 &\necho $! >> '" + pids + ".tmp'\nmv '" + pids + ".tmp' '" +
            pids + "'\nwait\nexit 0\n");
  const std::string source = Path("v3.db");
  testsupport::WriteText(source, "x");
  const auto start = std::chrono::steady_clock::now();
  vyx::Result<std::string> got = DBSplitter().ConvertDB(source);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got.error().Text(), "wait db convert tool failed: it ran longer than 2s and was killed");
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 15s);
  EXPECT_EQ(TempFiles(), 0u);
  std::vector<std::string> started = Lines(testsupport::ReadText(pids));
  ASSERT_EQ(started.size(), 2u) << "the converter and the program it started";
  for (const std::string& pid : started) {
    EXPECT_TRUE(testsupport::WaitFor([&] { return ProcessEnded(pid); })) << pid;
  }
}

TEST_F(ConvertTest, AConverterFloodingItsOutputsLeavesOursAloneAndIsLoggedShort) {
  constexpr size_t kFlood = 8u << 20;
  const std::string flood = "head -c " + std::to_string(kFlood) + " /dev/zero | tr '\\0' ";
  UseScript(flood + "o\n" + flood + "e >&2\nexit 8\n");
  const std::string source = Path("v3.db");
  testsupport::WriteText(source, "x");
  testsupport::DefaultLogCapture log;
  // Our own outputs go to files while the converter runs.
  int saved[2] = {::dup(1), ::dup(2)};
  for (int fd : {1, 2}) {
    int file = ::open(Path("own" + std::to_string(fd)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, fd);
    ::close(file);
  }
  vyx::Result<std::string> got = DBSplitter().ConvertDB(source);
  for (int fd : {1, 2}) {
    ::dup2(saved[fd - 1], fd);
    ::close(saved[fd - 1]);
  }
  EXPECT_EQ(got.value(), source);
  EXPECT_EQ(std::filesystem::file_size(Path("own1")), 0u);
  EXPECT_EQ(std::filesystem::file_size(Path("own2")), 0u);
  size_t named = 0;
  for (const std::string& line : Lines(log.Text())) {
    if (line.find("db convert tool wrote 8388608 bytes to standard ") == std::string::npos) continue;
    ++named;
    EXPECT_LT(line.size(), 4096u + 128u);
    EXPECT_THAT(line, ::testing::AnyOf(::testing::EndsWith(": " + std::string(4096, 'o')),
                                       ::testing::EndsWith(": " + std::string(4096, 'e'))));
  }
  EXPECT_EQ(named, 2u) << "one short line for each output";
}

TEST_F(ConvertTest, TheConverterGetsSourceTargetAndOneAsItsArguments) {
  std::string args = Path("args.txt");
  testsupport::WriteText(Path("tool.sh"),
                         "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" > '" + args + "'\nexit 8\n");
  ::chmod(Path("tool.sh").c_str(), 0755);
  SetConverterPath(Path("tool.sh"));
  DBSplitter s;
  std::string source = Path("some file; $(rm -rf x).db");
  testsupport::WriteText(source, "x");
  EXPECT_EQ(s.ConvertDB(source).value(), source);
  std::vector<std::string> lines;
  std::stringstream in(testsupport::ReadText(args));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "3");
  EXPECT_EQ(lines[1], source);
  EXPECT_THAT(lines[2], ::testing::StartsWith(tmp_ + "/db"));
  EXPECT_EQ(lines[3], "1");
  EXPECT_FALSE(std::filesystem::exists(lines[2]));
}

}  // namespace
}  // namespace pylora::splitV4
