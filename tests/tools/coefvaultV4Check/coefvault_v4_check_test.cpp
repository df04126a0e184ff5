// The self-check program run as a user runs it, on folders of the test's own.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coef_fill.h"
#include "fixture/coefvault_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSecondName = "\xC8\xAB\xC6\xC1\xCF\xB5\xCA\xFD_20250303180421.db";
const std::string kScreenId = "{90dfb781-ef93-4611-8a4e-0756a4d382d8}";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CoefvaultV4CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    coefvault::fixture::Plan plan;
    plan.screen = coefvault::fixture::Screen{kScreenId, 96, 48, {}};
    plan.types = {1};
    ASSERT_EQ(coefvault::fixture::Make(plan, second_), "");
  }

  Outcome Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    testsupport::ChildProcess::Options o;
    o.args = std::move(args);
    o.env = std::move(env);
    o.env.emplace("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=1");
    o.stdoutPath = dir_ / "out.txt";
    o.stderrPath = dir_ / "err.txt";
    testsupport::ChildProcess program(CHECK_PROGRAM, o);
    auto status = program.Wait(240s);
    return {status.value_or(-1), testsupport::ReadText(dir_ / "out.txt"), testsupport::ReadText(dir_ / "err.txt")};
  }

  std::vector<std::string> Paths() { return {"--check-db=" + checkDb_, "--second-db=" + second_}; }

  testsupport::TempDir dir_;
  std::string checkDb_ = dir_ / "1234324.db";
  std::string second_ = dir_ / kSecondName;
};

TEST_F(CoefvaultV4CheckTest, FirstRunCreatesTheCheckDatabaseAndASecondRunPassesToo) {
  ASSERT_FALSE(std::filesystem::exists(checkDb_));
  Outcome first = Run(Paths());
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("[  PASSED  ] 6 tests."));
  EXPECT_TRUE(std::filesystem::exists(checkDb_));
  // Library buffers all given back: the leak checker has nothing to say.
  EXPECT_THAT(first.err, Not(HasSubstr("LeakSanitizer")));

  Outcome second = Run(Paths());
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("[  PASSED  ] 6 tests."));
}

TEST_F(CoefvaultV4CheckTest, CasesRunInTheirOrder) {
  Outcome list = Run({"--gtest_list_tests"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "SdkV4ScreenTest.\n"
            "  recvCardLowGaryReadWirteTest\n"
            "  recvCardLowGaryReplaceTest\n"
            "  MutiLayerReadWriteTest\n"
            "  LowgrayAndMutiLayerReadWriteTest\n"
            "  ScreenInfoReadWriteTest\n"
            "SdkV4ScreenAAAAAAAAAAATest.\n"
            "  ScreenInfoReadWriteTest\n");
}

TEST_F(CoefvaultV4CheckTest, TheRunnersFilterSelectsOneCase) {
  auto args = Paths();
  args.insert(args.begin(), "--gtest_filter=SdkV4ScreenTest.ScreenInfoReadWriteTest");
  Outcome run = Run(args);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[  PASSED  ] 1 test."));
  EXPECT_THAT(run.out, Not(HasSubstr("recvCardLowGaryReadWirteTest")));
}

TEST_F(CoefvaultV4CheckTest, SettingsComeFromTheEnvironmentToo) {
  Outcome run = Run({"--gtest_filter=SdkV4ScreenAAAAAAAAAAATest.*"},
                    {{"COEFVAULTV4CHECK_SECOND_DB", second_}, {"COEFVAULTV4CHECK_OPEN_TEXT", "456"}});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[  PASSED  ] 1 test."));
  EXPECT_THAT(run.out, Not(HasSubstr("SKIPPED")));
}

TEST_F(CoefvaultV4CheckTest, DefaultPathsLieInTheTemporaryFolder) {
  testsupport::TempDir tmp;
  std::filesystem::copy_file(second_, tmp / kSecondName);
  Outcome run = Run({"--gtest_filter=*.ScreenInfoReadWriteTest"}, {{"TMPDIR", tmp.Path().string()}});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[  PASSED  ] 2 tests."));
  EXPECT_TRUE(std::filesystem::exists(tmp / "1234324.db"));
}

TEST_F(CoefvaultV4CheckTest, ACheckDatabaseInAMissingFolderFailsTheCases) {
  Outcome run = Run({"--check-db=" + (dir_ / "missing/1234324.db"), "--second-db=" + second_});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("5 FAILED TESTS"));
  EXPECT_THAT(run.out, HasSubstr("[  FAILED  ] SdkV4ScreenTest.recvCardLowGaryReadWirteTest"));
  EXPECT_THAT(run.out, HasSubstr("[       OK ] SdkV4ScreenAAAAAAAAAAATest.ScreenInfoReadWriteTest"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(CoefvaultV4CheckTest, WithoutTheSecondDatabaseItsCaseIsSkipped) {
  std::string absent = dir_ / "absent.db";
  Outcome run = Run({"--gtest_filter=SdkV4ScreenAAAAAAAAAAATest.*", "--check-db=" + checkDb_, "--second-db=" + absent});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[  SKIPPED ] 1 test"));
  EXPECT_THAT(run.out, HasSubstr("no database at " + absent));
  EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST_F(CoefvaultV4CheckTest, BadSettingsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : {Case{{"--open-text=12a"}, "three decimal digits"}, Case{{"--open-text=1234"}, "three decimal digits"},
                        Case{{"--databse=x"}, "unknown argument --databse=x"}}) {
    Outcome run = Run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_THAT(run.out, Not(HasSubstr("[ RUN")));
  }
}

TEST(CoefFillTest, EveryByteIsBelow255AndFollowsTheUnseededGenerator) {
  std::srand(1);  // the state of a generator nobody seeded
  std::string bytes = coefcheck::FillCoef(1 << 20);
  ASSERT_EQ(bytes.size(), 1u << 20);
  auto top = static_cast<unsigned char>(*std::max_element(bytes.begin(), bytes.end(), [](char a, char b) {
    return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
  }));
  EXPECT_EQ(top, 254);
  std::srand(1);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char>(bytes[i]), std::rand() % 255) << i;
}

}  // namespace
