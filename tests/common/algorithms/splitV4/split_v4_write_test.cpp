// Writing of new V4 databases: what a refused library call gives, and that a
// failed write leaves the writes before it in place.
#include <gtest/gtest.h>

#include <numeric>

#include "common/algorithms/splitV4/split_v4.h"
#include "support/temp_dir.h"

namespace pylora::splitV4 {
namespace {

using correction::AreaCorrectionData;
using correction::ChromaCoefficientType;
using correction::CoefficientTypeEnum;
using correction::LowGrayCoefficientType;
using correction::MultilayerCoefficientType;
using correction::ObjCorrectionData;

class SplitV4WriteFailureTest : public ::testing::Test {
 protected:
  // A new database with a header and the screen record "S" of 16 x 8.
  int NewScreenDb(const std::string& name) {
    testsupport::WriteText(dir_ / name, "");
    int fd = v4_.OpenDB(dir_ / name).value();
    EXPECT_FALSE(v4_.WriteDBInfo(fd, correction::ScreenType));
    EXPECT_FALSE(v4_.WriteAreaInfo(fd, "S", {16, 8}, {}));
    return fd;
  }

  testsupport::TempDir dir_;
  DBSplitter v4_;
};

// More intervals than the library keeps (100).
std::vector<int> TooManyIntervals() {
  std::vector<int> v(101);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST_F(SplitV4WriteFailureTest, RefusedAreaWritesGiveTheTextOfTheirCallAndKeepTheAreasBefore) {
  struct Row {
    CoefficientTypeEnum type;
    const char* want;
  } rows[] = {
      {ChromaCoefficientType, "call c writeLumChromaCoefByArea  failed: 1"},
      {MultilayerCoefficientType, "call c writeMulitylayerLumCoefByarea failed: 1"},
      {LowGrayCoefficientType, "call c writeLowGrayCoefByArea  failed: 1"},
  };
  int fd = NewScreenDb("areas.db");
  for (const Row& r : rows) {
    // A rectangle without width has no inclusive corners: the library refuses it.
    std::vector<AreaCorrectionData> areas{{1, {0, 0, 2, 2}, std::string(2 * 2 * 18, 'a')},
                                          {2, {4, 0, 0, 2}, std::string(18, 'b')},
                                          {3, {8, 0, 2, 2}, std::string(2 * 2 * 18, 'c')}};
    EXPECT_EQ(v4_.WriteTargetAreaCoefficient(fd, r.type, areas).Text(), r.want);
    EXPECT_EQ(v4_.SplitTargetAreaCoefficient(fd, r.type, {0, 0, 2, 2}).value(), areas[0].Data) << r.want;
    EXPECT_FALSE(v4_.SplitTargetAreaCoefficient(fd, r.type, {8, 0, 2, 2}).ok()) << r.want;
  }
  EXPECT_FALSE(v4_.CloseDB(fd));
}

TEST_F(SplitV4WriteFailureTest, RefusedRecordAndObjectWritesGiveTheTextOfTheirCall) {
  int fd = NewScreenDb("objects.db");
  EXPECT_EQ(v4_.WriteAreaInfo(fd, "T", {16, 8}, TooManyIntervals()).Text(), "writeScreenInfo  failed: 7");

  struct Row {
    CoefficientTypeEnum type;
    ObjCorrectionData object;
    std::vector<int> intervals;
    const char* want;
  } rows[] = {
      // No pixels: refused.
      {ChromaCoefficientType, {"C", "x", {0, 0}}, {}, "writeLumChromaCoef  failed: 1"},
      {LowGrayCoefficientType, {"L", "x", {0, 0}}, {}, "writeLowGrayCoef  failed: 1"},
      // The object record comes first and is refused.
      {MultilayerCoefficientType, {"M", std::string(16, 'm'), {1, 1}}, TooManyIntervals(),
       "writeScreenInfo  failed: 7"},
      {static_cast<CoefficientTypeEnum>(9), {"U", "x", {1, 1}}, {}, "unsupported coefficient:9"},
  };
  for (const Row& r : rows) {
    // A good object before the refused one in the same batch stays written.
    const bool multi = r.type == MultilayerCoefficientType;
    ObjCorrectionData good{"G" + r.object.SN, std::string(multi ? 8 : 18, 'g'), {1, 1}};
    if (multi) {
      ASSERT_FALSE(v4_.WriteTargetObjCoefficient(fd, correction::CabinetType, r.type, {good}, {0}));
      EXPECT_EQ(v4_.WriteTargetObjCoefficient(fd, correction::CabinetType, r.type, {r.object}, r.intervals).Text(),
                r.want);
    } else {
      EXPECT_EQ(
          v4_.WriteTargetObjCoefficient(fd, correction::CabinetType, r.type, {good, r.object}, r.intervals).Text(),
          r.want);
    }
  }
  EXPECT_EQ(v4_.SplitTargetObjCoefficient(fd, ChromaCoefficientType, "GC").value(), std::string(18, 'g'));
  EXPECT_EQ(v4_.SplitTargetObjCoefficient(fd, LowGrayCoefficientType, "GL").value(), std::string(18, 'g'));
  EXPECT_EQ(v4_.SplitTargetObjCoefficient(fd, MultilayerCoefficientType, "GM").value(), std::string(8, 'g'));
  EXPECT_FALSE(v4_.SplitTargetObjCoefficient(fd, ChromaCoefficientType, "C").ok());
  EXPECT_FALSE(v4_.CloseDB(fd));
}

TEST_F(SplitV4WriteFailureTest, EveryWriteOfANumberNotOpenFails) {
  std::vector<AreaCorrectionData> areas{{1, {0, 0, 1, 1}, std::string(18, 'a')}};
  std::vector<ObjCorrectionData> objects{{"A", std::string(18, 'a'), {1, 1}}};
  for (int fd : {0, 7}) {
    std::string want = "unknown fd " + std::to_string(fd);
    EXPECT_EQ(v4_.WriteDBInfo(fd, correction::ScreenType).Text(), want);
    EXPECT_EQ(v4_.WriteAreaInfo(fd, "S", {1, 1}, {}).Text(), want);
    EXPECT_EQ(v4_.WriteTargetAreaCoefficient(fd, ChromaCoefficientType, areas).Text(), want);
    EXPECT_EQ(v4_.WriteTargetObjCoefficient(fd, correction::CabinetType, ChromaCoefficientType, objects, {}).Text(),
              want);
  }
}

}  // namespace
}  // namespace pylora::splitV4
