// coefvaultV2 stand-in, through its C interface only; its buffers are released
// with coefvaultV4's freeMemory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coefvaultV2.h"
#include "coefvaultV4.h"
#include "outside/coefvault_helpers.h"

namespace coefvault_test {
namespace {

using coefvault::fixture::Plan;

struct Rect {
  int x1, y1, x2, y2;
};

class CoefvaultV2Test : public ::testing::Test {
 protected:
  void TearDown() override { dataBaseClose(); }

  std::string Path(const std::string& name) const { return dir_ / name; }

  // A 64 x 32 screen database of the given save type.
  std::string Screen(int saveType, const std::string& name = "screen.db") {
    Plan plan;
    plan.version = 2;
    plan.password = kPassword;
    plan.saveType = saveType;
    plan.screen = coefvault::fixture::Screen{"screen", 64, 32, {}};
    plan.v2Layers = {0, 16, 48, 112};
    return MakeFixture(plan, Path(name));
  }

  std::string Cabinets(bool listSuffix) {
    Plan plan;
    plan.version = 2;
    plan.password = kPassword;
    plan.saveType = 2;
    plan.cabinets = {{"A", 32, 16}, {"B", 48, 24}};
    plan.listSuffix = listSuffix;
    return MakeFixture(plan, Path(listSuffix ? "suffix.db" : "cabinets.db"));
  }

  testsupport::TempDir dir_;
};

int ReadRect(int (*read)(const int*, const int*, const int*, const int*, char**, int*), const Rect& r, Bytes& out) {
  return read(&r.x1, &r.y1, &r.x2, &r.y2, &out.p, &out.n);
}

TEST_F(CoefvaultV2Test, OpensOnlyWithTheDatabasesPassword) {
  std::string v2 = Screen(0);
  Plan v4;
  v4.screen = coefvault::fixture::Screen{"s", 4, 4, {}};
  std::string v4Path = MakeFixture(v4, Path("v4.db"));
  WriteFile(Path("empty.db"), "");
  struct Case {
    const char* what;
    const char* password;
    std::string path;
    int lastErr;
  } cases[] = {
      {"another password", "abcdefghijklmno", v2, COEFVAULT_V2_EPASSWORD},
      {"14 letters", "qwertyuiopasdf", v2, COEFVAULT_V2_EPASSWORD},
      {"capitals", "QWERTYUIOPASDFG", v2, COEFVAULT_V2_EPASSWORD},
      {"no password", nullptr, v2, COEFVAULT_V2_EPASSWORD},
      {"a V4 file", kPassword, v4Path, COEFVAULT_V2_ENOTV2},
      {"an empty file", kPassword, Path("empty.db"), COEFVAULT_EOPEN},
      {"a missing file", kPassword, Path("missing.db"), COEFVAULT_EOPEN},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(openDataBase(c.password, c.path.c_str())) << c.what;
    EXPECT_EQ(getLastErr(), c.lastErr) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("missing.db")));
  EXPECT_EQ(getDataBaseCoefSaveType(), -1) << "nothing is open";
  EXPECT_EQ(getLastErr(), COEFVAULT_V2_ENOTOPEN);

  ASSERT_TRUE(openDataBase(kPassword, v2.c_str()));
  EXPECT_FALSE(openDataBase(kPassword, v2.c_str())) << "one database per process";
  EXPECT_EQ(getLastErr(), COEFVAULT_V2_EBUSY);
  dataBaseClose();
  EXPECT_TRUE(openDataBase(kPassword, v2.c_str()));
  EXPECT_TRUE(checkV2DB(v2.c_str()));
  EXPECT_FALSE(checkV2DB(v4Path.c_str()));
  EXPECT_FALSE(checkV2DB(Path("empty.db").c_str()));
  EXPECT_EQ(ReadFile(v2).find(kPassword), std::string::npos) << "the password is not stored";
}

TEST_F(CoefvaultV2Test, SaveTypeDecidesWhichScreenCoefficientsExist) {
  struct Case {
    int saveType;
    bool chroma, multilayer, lowGray;
  } cases[] = {{0, true, false, false}, {1, true, true, false}, {2, false, false, true}, {5, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saveType);
    ASSERT_TRUE(openDataBase(kPassword, Screen(c.saveType, "save" + std::to_string(c.saveType) + ".db").c_str()));
    EXPECT_EQ(getDataBaseCoefSaveType(), c.saveType);
    int width = 0, height = 0, count = -1, type = -1;
    EXPECT_EQ(readScreenInfo(&width, &height, &count, &type), 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(type, 1);
    Rect r{10, 20, 10, 20};
    Bytes chroma, lowGray;
    EXPECT_EQ(ReadRect(readCoefficients, r, chroma) == 0, c.chroma);
    EXPECT_EQ(chroma.n, c.chroma ? 18 : 0);
    EXPECT_EQ(ReadRect(readLowGrayCoefficients, r, lowGray) == 0, c.lowGray);
    EXPECT_EQ(lowGray.n, c.lowGray ? 18 : 0);
    if (!c.lowGray) {
      EXPECT_EQ(getLastErr(), COEFVAULT_ENODATA);
    }
    Bytes multi;
    Lib<unsigned> layers;
    Lib<int> intervals;
    EXPECT_EQ(readMultiLayerCoefficients(&r.x1, &r.y1, &r.x2, &r.y2, &multi.p, &multi.n, &layers.p, &layers.n,
                                         &intervals.p, &intervals.n) == 0,
              c.multilayer);
    dataBaseClose();
  }
}

TEST_F(CoefvaultV2Test, MultilayerReadGivesTheLayerAndIntervalLists) {
  ASSERT_TRUE(openDataBase(kPassword, Screen(1).c_str()));
  EXPECT_EQ(getMultiLayerSize(), 4);
  Rect r{0, 0, 63, 31};
  Bytes data;
  Lib<unsigned> layers;
  Lib<int> intervals;
  ASSERT_EQ(readMultiLayerCoefficients(&r.x1, &r.y1, &r.x2, &r.y2, &data.p, &data.n, &layers.p, &layers.n,
                                       &intervals.p, &intervals.n),
            0);
  EXPECT_EQ(data.n, 64 * 32 * 32);
  ASSERT_EQ(layers.n, 4);
  EXPECT_EQ(std::vector<unsigned>(layers.p, layers.p + 4), (std::vector<unsigned>{0, 16, 48, 112}));
  ASSERT_EQ(intervals.n, 4);
  EXPECT_EQ(std::vector<int>(intervals.p, intervals.p + 4), (std::vector<int>{0, 4, 5, 6}));

  // A sub-rectangle is the cut of the whole, as coefvaultV4 cuts it.
  Rect sub{5, 6, 20, 9};
  Bytes inner, cut;
  Lib<unsigned> l2;
  Lib<int> i2;
  ASSERT_EQ(readMultiLayerCoefficients(&sub.x1, &sub.y1, &sub.x2, &sub.y2, &inner.p, &inner.n, &l2.p, &l2.n, &i2.p,
                                       &i2.n),
            0);
  ASSERT_EQ(cutZoneInfoCoefData(data.p, data.n, 5, 6, 20, 9, 4, 64, 32, 0, &cut.p, &cut.n), 0);
  EXPECT_TRUE(inner.Str() == cut.Str());
}

TEST_F(CoefvaultV2Test, NegativeMultiLayerSizeComesWithTheLastError) {
  Plan plan;
  plan.version = 2;
  plan.password = kPassword;
  plan.screen = coefvault::fixture::Screen{"s", 8, 8, {}};
  plan.multiLayerSize = -1;
  plan.lastErr = 42;
  ASSERT_TRUE(openDataBase(kPassword, MakeFixture(plan, Path("fail.db")).c_str()));
  EXPECT_EQ(getMultiLayerSize(), -1);
  EXPECT_EQ(getLastErr(), 42);
}

TEST_F(CoefvaultV2Test, CabinetDatabaseListsSerialsAndReadsInsideACabinet) {
  ASSERT_TRUE(openDataBase(kPassword, Cabinets(false).c_str()));
  int width = 0, height = 0, count = 0, type = -1;
  ASSERT_EQ(readScreenInfo(&width, &height, &count, &type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(count, 2);
  Bytes serials;
  ASSERT_EQ(getAllCalibrationDoneCabinetID(&serials.p), 0);
  EXPECT_STREQ(serials.p, "A;B");
  int complete = 0;
  ASSERT_EQ(getCabinetInfoByCabName("B", &width, &height, &complete), 0);
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 24);

  int kind = 1;
  Rect whole{0, 0, 47, 23}, sub{10, 5, 19, 14};
  Bytes all, inner, cut;
  ASSERT_EQ(readCabinetCoefficients("B", &whole.x1, &whole.y1, &whole.x2, &whole.y2, &all.p, &all.n, &kind), 0);
  EXPECT_EQ(all.n, 48 * 24 * 18);
  ASSERT_EQ(readCabinetCoefficients("B", &sub.x1, &sub.y1, &sub.x2, &sub.y2, &inner.p, &inner.n, &kind), 0);
  ASSERT_EQ(cutZoneInfoCoefData(all.p, all.n, 10, 5, 19, 14, 1, 48, 24, 7, &cut.p, &cut.n), 0);
  EXPECT_TRUE(inner.Str() == cut.Str());

  Rect outside{40, 0, 48, 0};
  Bytes none;
  EXPECT_NE(readCabinetCoefficients("B", &outside.x1, &outside.y1, &outside.x2, &outside.y2, &none.p, &none.n, &kind),
            0);
  EXPECT_EQ(readCabinetCoefficients("C", &sub.x1, &sub.y1, &sub.x2, &sub.y2, &none.p, &none.n, &kind),
            COEFVAULT_EUNKNOWNID);
  EXPECT_EQ(getLastErr(), COEFVAULT_EUNKNOWNID);
  EXPECT_EQ(none.p, nullptr);
}

TEST_F(CoefvaultV2Test, SerialListMayEndEverySerial) {
  ASSERT_TRUE(openDataBase(kPassword, Cabinets(true).c_str()));
  Bytes serials;
  ASSERT_EQ(getAllCalibrationDoneCabinetID(&serials.p), 0);
  EXPECT_STREQ(serials.p, "A;B;");
}

}  // namespace
}  // namespace coefvault_test
