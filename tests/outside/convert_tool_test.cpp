// The converter stand-in and the fixture program, run as the program runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "coefvaultV4.h"
#include "outside/coefvault_helpers.h"
#include "support/child_process.h"

namespace coefvault_test {
namespace {

using coefvault::fixture::Plan;
using namespace std::chrono_literals;

std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& errPath = "/dev/null") {
  testsupport::ChildProcess::Options options;
  options.args = args;
  options.stderrPath = errPath;
  testsupport::ChildProcess child(program, options);
  return child.Wait(60s);
}

Plan ScreenPlan(int version) {
  Plan plan;
  plan.version = version;
  plan.screen = coefvault::fixture::Screen{"SCR", 96, 64, {}};
  plan.cabinets = {{"C1", 48, 32}};
  plan.types = {1, 3};
  plan.intervals = {0, 16};
  plan.seed = 9;
  if (version == 2) plan.password = kPassword;
  return plan;
}

class ConvertToolTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  testsupport::TempDir dir_;
};

TEST_F(ConvertToolTest, ExitCodeFollowsTheSourceAndOnlyV3IsCopied) {
  Plan forced = ScreenPlan(3);
  forced.convertExit = 5;
  Plan forcedV4 = ScreenPlan(4);
  forcedV4.convertExit = 3;
  Plan forcedCopy = ScreenPlan(4);
  forcedCopy.convertExit = 0;
  WriteFile(Path("empty.db"), "");
  WriteFile(Path("text.db"), "hello\n");
  struct Case {
    const char* what;
    std::string source;
    int exitCode;
  } cases[] = {
      {"V3", MakeFixture(ScreenPlan(3), Path("v3.db")), 0},
      {"V4", MakeFixture(ScreenPlan(4), Path("v4.db")), 8},
      {"V2", MakeFixture(ScreenPlan(2), Path("v2.db")), 3},
      {"empty file", Path("empty.db"), 3},
      {"text file", Path("text.db"), 3},
      {"missing file", Path("missing.db"), 3},
      {"V3 that names code 5", MakeFixture(forced, Path("forced.db")), 5},
      {"V4 that names code 3", MakeFixture(forcedV4, Path("forced4.db")), 3},
      {"V4 that names code 0", MakeFixture(forcedCopy, Path("copy4.db")), 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string target = Path("target" + std::to_string(++n) + ".db");
    WriteFile(target, "");  // the caller makes the empty file first
    std::string before = std::filesystem::exists(c.source) ? ReadFile(c.source) : std::string();
    EXPECT_EQ(RunProgram(COEFVAULT_CONVERT_TOOL, {c.source, target, "1"}), c.exitCode);
    if (std::filesystem::exists(c.source)) {
      EXPECT_EQ(ReadFile(c.source), before) << "the source never changes";
    }
    EXPECT_EQ(isV4DB(target.c_str()), c.exitCode == 0);
    if (c.exitCode != 0) {
      EXPECT_EQ(std::filesystem::file_size(target), 0u);
    }
  }
}

TEST_F(ConvertToolTest, V4CopyHoldsTheV3Content) {
  std::string source = MakeFixture(ScreenPlan(3), Path("v3.db"));
  std::string target = Path("copy.db");
  WriteFile(target, "");
  ASSERT_EQ(RunProgram(COEFVAULT_CONVERT_TOOL, {source, target, "1"}), 0);
  Db copy(target);
  Db same(MakeFixture(ScreenPlan(4), Path("v4.db")));
  for (const Db* db : {&copy, &same}) {
    Bytes list;
    ASSERT_EQ(getScreenList(&db->h, &list.p), 0);
    EXPECT_STREQ(list.p, "SCR;C1");
  }
  for (int type : {1, 3}) {
    Bytes a, b;
    int xs, ys, zs, cw;
    ASSERT_EQ(readSingleCoefZoneCoef(&copy.h, type, "SCR", 0, 0, 95, 63, &xs, &ys, &zs, &a.p, &cw, &a.n), 0);
    ASSERT_EQ(readSingleCoefZoneCoef(&same.h, type, "SCR", 0, 0, 95, 63, &xs, &ys, &zs, &b.p, &cw, &b.n), 0);
    EXPECT_TRUE(a.Str() == b.Str()) << type;
  }
  Bytes object;
  int xs, ys, zs, cw;
  ASSERT_EQ(readLumChromaCoef(&copy.h, "C1", &object.p, &xs, &ys, &zs, &cw, &object.n), 0);
  EXPECT_EQ(object.n, 48 * 32 * 18);
}

TEST_F(ConvertToolTest, WrongCommandLineIsRefused) {
  std::string source = MakeFixture(ScreenPlan(3), Path("v3.db"));
  WriteFile(Path("t.db"), "");
  EXPECT_EQ(RunProgram(COEFVAULT_CONVERT_TOOL, {source, Path("t.db")}), 2);
  EXPECT_EQ(RunProgram(COEFVAULT_CONVERT_TOOL, {source, Path("t.db"), "2"}), 2);
  EXPECT_EQ(RunProgram(COEFVAULT_CONVERT_TOOL, {source, source, "1"}), 2);
  EXPECT_FALSE(isV4DB(Path("t.db").c_str()));
}

TEST_F(ConvertToolTest, FixtureProgramWritesWhatItsPlanNames) {
  WriteFile(Path("plan.json"), R"({
    "version": 4, "seed": 3, "listSuffix": true,
    "screen": {"id": "S1", "width": 3840, "height": 2160},
    "cabinets": [{"serial": "C1", "width": 480, "height": 270}],
    "types": [1, 7], "intervals": [], "swVersion": "12.3"
  })");
  ASSERT_EQ(RunProgram(COEFVAULT_FIXTURE_TOOL, {Path("plan.json"), Path("made.db")}), 0);
  ASSERT_TRUE(isV4DB(Path("made.db").c_str()));
  Db db(Path("made.db"));
  Bytes list;
  ASSERT_EQ(getScreenList(&db.h, &list.p), 0);
  EXPECT_STREQ(list.p, "S1;C1;");
  Bytes tile;
  int xs, ys, zs, cw;
  ASSERT_EQ(readSingleCoefZoneCoef(&db.h, 7, "S1", 1920, 1080, 3839, 2159, &xs, &ys, &zs, &tile.p, &cw, &tile.n), 0);
  EXPECT_EQ(tile.n, 1920 * 1080 * 18);

  WriteFile(Path("bad.json"), R"({"version": 4, "screen": {"id": "S", "width": 4, "height": 4}, "sped": 1})");
  EXPECT_EQ(RunProgram(COEFVAULT_FIXTURE_TOOL, {Path("bad.json"), Path("bad.db")}, Path("err.txt")), 1);
  EXPECT_NE(ReadFile(Path("err.txt")).find("unknown key \"sped\""), std::string::npos);
  WriteFile(Path("multi.json"), R"({"version": 3, "screen": {"id": "S", "width": 4, "height": 4}, "types": [3]})");
  EXPECT_EQ(RunProgram(COEFVAULT_FIXTURE_TOOL, {Path("multi.json"), Path("multi.db")}, Path("err2.txt")), 1);
  EXPECT_NE(ReadFile(Path("err2.txt")).find("multilayer types need intervals"), std::string::npos);
}

}  // namespace
}  // namespace coefvault_test
