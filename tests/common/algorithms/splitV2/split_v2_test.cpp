// The V2 splitter over the stand-in coefvaultV2 library and fixture files.
#include "common/algorithms/splitV2/split_v2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include "coefvaultV2.h"
#include "common/algorithms/log_capture.h"
#include "fixture/coefvault_fixture.h"
#include "support/temp_dir.h"

namespace pylora::splitV2 {
namespace {

using coefvault::fixture::Plan;
using correction::ChromaCoefficientType;
using correction::LowGrayCoefficientType;
using correction::MultilayerCoefficientType;
using namespace std::chrono_literals;

constexpr const char* kPassword = "qwertyuiopasdfg";

Plan ScreenPlan(int saveType = 0) {
  Plan p;
  p.version = 2;
  p.password = kPassword;
  p.seed = 9;
  p.screen = coefvault::fixture::Screen{"s", 48, 24, {}};
  p.saveType = saveType;
  if (saveType == 1) p.v2Layers = {0, 16, 48, 112};
  return p;
}

Plan CabinetPlan(bool listSuffix = false) {
  Plan p;
  p.version = 2;
  p.password = kPassword;
  p.cabinets = {{"K1", 20, 10}, {"K2", 30, 15}};
  p.listSuffix = listSuffix;
  return p;
}

class SplitV2Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(SetPassword(kPassword)); }
  void TearDown() override { ClearPassword(); }
  std::string Make(const Plan& plan, const std::string& name) {
    std::string path = dir_ / name;
    EXPECT_EQ(coefvault::fixture::Make(plan, path), "");
    return path;
  }
  testsupport::TempDir dir_;
};

TEST_F(SplitV2Test, ARefusedOpenGivesTheSlotBackAtOnce) {
  std::string good = Make(ScreenPlan(), "good.db");
  testsupport::WriteText(dir_ / "text.db", "not a database");
  DBSplitter a;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(a.OpenDB(dir_ / "text.db"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OpenDB  isSuccess: false\n");
  EXPECT_FALSE(a.HoldsSlot());
  DBSplitter b;
  EXPECT_TRUE(b.OpenDB(good));  // would wait for ever if the slot were still taken
  b.CloseDB();
}

TEST_F(SplitV2Test, ASecondOpenWaitsUntilTheHolderCloses) {
  std::string one = Make(ScreenPlan(), "one.db");
  std::string two = Make(CabinetPlan(), "two.db");
  DBSplitter a, b;
  ASSERT_TRUE(a.OpenDB(one));
  auto second = std::async(std::launch::async, [&] { return b.OpenDB(two); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(a.AnalyticDB().value().CorrectObject, correction::ScreenType);  // the holder still reads its own
  a.CloseDB();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(b.AnalyticDB().value().CorrectObject, correction::CabinetType);
  b.CloseDB();
}

TEST_F(SplitV2Test, ASplitterDroppedWhileOpenClosesAndFreesTheSlot) {
  std::string path = Make(ScreenPlan(), "s.db");
  {
    DBSplitter a;
    ASSERT_TRUE(a.OpenDB(path));
  }
  DBSplitter b;
  EXPECT_TRUE(b.OpenDB(path));
}

TEST_F(SplitV2Test, AnalysisOfScreenAndCabinetDatabases) {
  struct Row {
    std::string name;
    Plan plan;
    correction::CorrectObject object;
    std::optional<std::vector<std::string>> serials;
    tandrel::Size size;
    std::vector<uint16_t> kinds;
  } rows[] = {
      {"screen", ScreenPlan(0), correction::ScreenType, std::nullopt, {48, 24}, {0}},
      {"multilayer", ScreenPlan(1), correction::ScreenType, std::nullopt, {48, 24}, {0, 1}},
      {"lowgray", ScreenPlan(2), correction::ScreenType, std::nullopt, {48, 24}, {2}},
      {"odd-save", ScreenPlan(5), correction::ScreenType, std::nullopt, {48, 24}, {5}},
      {"cabinets", CabinetPlan(), correction::CabinetType, std::vector<std::string>{"K1", "K2"}, {20, 10}, {0}},
      {"suffix", CabinetPlan(true), correction::CabinetType, std::vector<std::string>{"K1", "K2", ""}, {20, 10}, {0}},
  };
  for (const Row& r : rows) {
    std::string path = Make(r.plan, r.name + ".db");
    testsupport::DefaultLogCapture log;
    DBSplitter s;
    ASSERT_TRUE(s.OpenDB(path)) << r.name;
    vyx::Result<correction::CoefficientDBInfo> info = s.AnalyticDB();
    s.CloseDB();
    ASSERT_TRUE(info.ok()) << r.name << ": " << info.error().Text();
    EXPECT_EQ(info.value().CorrectObject, r.object) << r.name;
    EXPECT_EQ(info.value().ObjSNList, r.serials) << r.name;
    EXPECT_EQ(info.value().Size, r.size) << r.name;
    std::vector<uint16_t> kinds;
    for (auto k : info.value().CoefficientType.value()) kinds.push_back(k);
    EXPECT_EQ(kinds, r.kinds) << r.name;
    if (r.name == "odd-save") {
      EXPECT_TRUE(log.Contains("INFO unsupported type: 5\n")) << log.Text();
    }
    EXPECT_TRUE(log.Contains("parseDBFile getCoefTypes ------>   finish .... ")) << r.name;
  }
  // A screen database's null serial list, as the reply shows it.
  std::string path = Make(ScreenPlan(), "json.db");
  DBSplitter s;
  ASSERT_TRUE(s.OpenDB(path));
  EXPECT_THAT(json::Encode(s.AnalyticDB().value()), ::testing::HasSubstr(R"("objSNList":null)"));
  s.CloseDB();
}

TEST_F(SplitV2Test, AreaReadsByKindWithInclusiveCorners) {
  std::string path = Make(ScreenPlan(1), "s.db");
  testsupport::DefaultLogCapture log;
  DBSplitter s;
  ASSERT_TRUE(s.OpenDB(path));
  vyx::Result<Bytes> one = s.SplitTargetAreaCoefficient(ChromaCoefficientType, {10, 20, 1, 1});
  ASSERT_TRUE(one.ok()) << one.error().Text();
  EXPECT_EQ(one.value().size(), 18u);
  EXPECT_TRUE(log.Contains("x1:10, y1:20, x2:10, y2:20\n")) << log.Text();
  EXPECT_TRUE(log.Contains("INFO SplitTargetAreaCoefficient takes "));

  vyx::Result<Bytes> whole = s.SplitTargetAreaCoefficient(ChromaCoefficientType, {0, 0, 48, 24});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(one.value(), whole.value().substr((20 * 48 + 10) * 18, 18));
  EXPECT_EQ(s.SplitTargetAreaCoefficient(MultilayerCoefficientType, {0, 0, 2, 2}).value().size(), 2u * 2 * 32);

  log.Clear();
  EXPECT_EQ(s.SplitTargetAreaCoefficient(correction::AllCoefficientType, {0, 0, 1, 1}).error().Text(),
            "unsupported coefficient:3");
  EXPECT_EQ(s.SplitTargetAreaCoefficient(LowGrayCoefficientType, {0, 0, 1, 1}).error().Text(),
            "readCoefficients  failed: 5");  // save type 1 holds no low-gray
  s.CloseDB();
}

TEST_F(SplitV2Test, CabinetReadsBySerialAndRectangle) {
  std::string path = Make(CabinetPlan(), "c.db");
  DBSplitter s;
  ASSERT_TRUE(s.OpenDB(path));
  vyx::Result<Bytes> all = s.SplitTargetObjCoefficient(ChromaCoefficientType, "K2", {0, 0, 30, 15});
  ASSERT_TRUE(all.ok()) << all.error().Text();
  EXPECT_EQ(all.value().size(), 30u * 15 * 18);
  vyx::Result<Bytes> part = s.SplitTargetObjCoefficient(ChromaCoefficientType, "K2", {5, 2, 3, 1});
  EXPECT_EQ(part.value(), all.value().substr((2 * 30 + 5) * 18, 3 * 18));
  EXPECT_EQ(s.SplitTargetObjCoefficient(MultilayerCoefficientType, "K2", {0, 0, 1, 1}).error().Text(),
            "unsupported coefficient:1");
  EXPECT_EQ(s.SplitTargetObjCoefficient(ChromaCoefficientType, "none", {0, 0, 1, 1}).error().Text(),
            "readCabinetCoefficients ChromaCoefficientType failed: 4");
  EXPECT_EQ(s.SplitTargetObjCoefficient(LowGrayCoefficientType, "none", {0, 0, 1, 1}).error().Text(),
            "readCabinetCoefficients LowGrayCoefficientType failed: 4");
  s.CloseDB();
}

TEST_F(SplitV2Test, LayerCountAndLayerParameters) {
  Plan failing = ScreenPlan(1);
  failing.multiLayerSize = -1;
  Plan none = ScreenPlan(1);
  none.multiLayerSize = 0;
  Plan longer = ScreenPlan(1);
  longer.multiLayerSize = 7;  // more than either list holds
  struct Row {
    std::string name;
    Plan plan;
    std::string sizeError, listError;
    correction::MultilayerCoefficientParams params;
  } rows[] = {
      {"four", ScreenPlan(1), "", "", {{0, 0}, {16, 4}, {48, 5}, {112, 6}}},
      {"failing", failing, "getMultiLayerSize failed: 6", "GetLayerIntervalList GetMultiLayerSize failed:getMultiLayerSize failed: 6", {}},
      {"none", none, "", "", {}},
      {"longer", longer, "", "", {{0, 0}, {16, 4}, {48, 5}, {112, 6}}},
  };
  for (const Row& r : rows) {
    std::string path = Make(r.plan, r.name + ".db");
    testsupport::DefaultLogCapture log;
    DBSplitter s;
    ASSERT_TRUE(s.OpenDB(path)) << r.name;
    vyx::Result<int> size = s.GetMultiLayerSize();
    vyx::Result<correction::MultilayerCoefficientParams> params =
        s.GetLayerIntervalList(correction::ScreenType, {0, 0, 48, 24});
    vyx::Result<correction::MultilayerCoefficientParams> cabinet =
        s.GetLayerIntervalList(correction::CabinetType, {0, 0, 48, 24});
    s.CloseDB();
    EXPECT_EQ(size.error().Text(), r.sizeError) << r.name;
    EXPECT_EQ(params.error().Text(), r.listError) << r.name;
    EXPECT_EQ(params.value(), r.params) << r.name;
    EXPECT_EQ(cabinet.error().Text(), "GetLayerIntervalList objType 2 is not screen") << r.name;
    EXPECT_TRUE(cabinet.value().empty());
    if (r.name == "longer") {
      EXPECT_TRUE(log.Contains("GetLayerIntervalList layer size 7 cut to 4")) << log.Text();
    }
  }
}

// ---- the password ----

TEST_F(SplitV2Test, OnlyTheRightPasswordOpensAndItNeverReachesALogOrAnError) {
  std::string path = Make(ScreenPlan(), "s.db");
  testsupport::DefaultLogCapture log;
  testing::internal::CaptureStdout();
  std::string errors;
  ClearPassword();
  DBSplitter s;
  EXPECT_FALSE(s.OpenDB(path));  // none set
  errors += SetPassword("short").Text();
  errors += SetPassword("QWERTYUIOPASDFG").Text();
  ASSERT_FALSE(SetPassword("abcdefghijklmno"));
  EXPECT_FALSE(s.OpenDB(path));  // not this database's
  ASSERT_FALSE(SetPassword(kPassword));
  EXPECT_TRUE(s.OpenDB(path));
  s.CloseDB();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(errors, "the V2 database password must be 15 lowercase letters"
                    "the V2 database password must be 15 lowercase letters");
  for (const std::string& text : {log.Text(), out, errors}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find("abcdefghijklmno"), std::string::npos);
  }
}

TEST_F(SplitV2Test, PasswordFileMustBeTheOwnersAlone) {
  ClearPassword();
  std::string file = dir_ / "v2.key";
  testsupport::WriteText(file, std::string(kPassword) + "\n");
  ::chmod(file.c_str(), 0644);
  vyx::Error open = LoadPasswordFile(file);
  EXPECT_EQ(open.Text(), "V2 password file " + file +
                             " must belong to the service's account and be readable by it only (mode 0600)");
  EXPECT_FALSE(HasPassword());

  ::chmod(file.c_str(), 0600);
  EXPECT_FALSE(LoadPasswordFile(file));
  EXPECT_TRUE(HasPassword());
  DBSplitter s;
  EXPECT_TRUE(s.OpenDB(Make(ScreenPlan(), "s.db")));
  s.CloseDB();

  testsupport::WriteText(file, "Wrong-Secret-Value\n");
  ::chmod(file.c_str(), 0400);
  vyx::Error bad = LoadPasswordFile(file);
  EXPECT_EQ(bad.Text(), "V2 password file " + file + ": the V2 database password must be 15 lowercase letters");
  EXPECT_THAT(LoadPasswordFile(dir_ / "missing.key").Text(), ::testing::HasSubstr("No such file"));
  ::symlink(file.c_str(), (dir_ / "link.key").c_str());
  EXPECT_TRUE(LoadPasswordFile(dir_ / "link.key"));  // no symbolic links
}

}  // namespace
}  // namespace pylora::splitV2
