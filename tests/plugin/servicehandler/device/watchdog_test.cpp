// The watchdog feeder, with the stand-in watchdog from the program folder and
// scripted ones.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "device_fixture.h"
#include "plugin/servicehandler/device/watchdog.h"
#include "plugin/servicehandler/device/watchdog_feed.h"
#include "vyxcbb/vyxcore/platform.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace pylora::devicetest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(WatchdogCheckTest, OnlyStatusLinesEndingInAZeroPass) {
  struct Case {
    const char* output;
    const char* failingLine;  // null: passes
  };
  const Case cases[] = {
      {"ERR_CODE 0\n", nullptr},
      {"status: ERR_CODE: 0\n", nullptr},
      {"ERR_CODE 0", nullptr},
      {"", nullptr},
      {"fed\nall good\n", nullptr},
      {"ERR_CODE 1\n", "ERR_CODE 1"},
      {"ERR_CODE=0\n", "ERR_CODE=0"},
      {"ERR_CODE 0 \n", "ERR_CODE 0 "},
      {"ERR_CODE 0\r\n", "ERR_CODE 0\r"},
      {"x ERR_CODE 0\ny ERR_CODE 2\nz ERR_CODE 3\n", "y ERR_CODE 2"},
      {"ERR_CODE  0\n", nullptr},  // split at every blank: the last piece is "0"
  };
  for (const Case& c : cases) {
    vyx::Error e = watchdog::CheckError(c.output);
    if (c.failingLine == nullptr) {
      EXPECT_FALSE(e) << c.output;
    } else {
      EXPECT_EQ(e.Text(), std::string("internal error:") + c.failingLine) << c.output;
    }
  }
}

std::string StandInPath() {
  return (std::filesystem::path(vyx::platform::ExecutablePath().value()).parent_path() / "watch_dog").string();
}

TEST(WatchdogExecTest, StandInTakesAFeedAndPrintsItsStatus) {
  std::vector<std::string> logged;
  auto log = [&](const std::string& line) { logged.push_back(line); };
  vyx::Result<std::string> out = watchdog::ExecCommand(StandInPath(), watchdog::FeedArgs(::getpid()), log);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(out.value(), fmt::format("fed by pid {}\nERR_CODE: 0\n", ::getpid()));
  EXPECT_FALSE(watchdog::CheckError(out.value()));

  // Its complaint on standard error is not read; the status line fails the check.
  out = watchdog::ExecCommand(StandInPath(), {"--feed"}, log);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value(), "ERR_CODE: 1\n");
  out = watchdog::ExecCommand(StandInPath(), {"--feed", "pid=2147483647"}, log);  // beyond any pid_max
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value(), "ERR_CODE: 2\n");
  EXPECT_TRUE(logged.empty());

  vyx::Result<std::string> missing = watchdog::ExecCommand("/nonexistent/watch_dog", {"--feed"}, log);
  EXPECT_THAT(missing.error().Text(), StartsWith("command start failed. "));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], StartsWith("command start failed. "));
}

TEST(WatchdogExecTest, AHangingProgramIsKilledAtTheTimeOutAndALongOutputIsCut) {
  testsupport::TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    testsupport::WriteText(dir / name, "#!/bin/sh\n" + body);
    ::chmod((dir / name).c_str(), 0755);
    return dir / name;
  };
  std::vector<std::string> logged;
  auto log = [&](const std::string& line) { logged.push_back(line); };
  const auto start = std::chrono::steady_clock::now();
  vyx::Result<std::string> out =
      watchdog::ExecCommand(script("hang.sh", "echo 'ERR_CODE: 0'\nexec sleep 30\n"), {"--feed"}, log, {}, 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(out.error().Text(), "command timed out. it ran longer than 500ms and was killed");
  EXPECT_EQ(logged, std::vector<std::string>{"command timed out. it ran longer than 500ms and was killed"});

  out = watchdog::ExecCommand(script("flood.sh", "head -c 1048576 /dev/zero | tr '\\0' x\necho 'ERR_CODE: 0'\n"),
                              {"--feed"}, log);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(out.value(), std::string(watchdog::kOutputKept, 'x'));
}

TEST(WatchdogExecTest, ProgramComesFromTheProgramFolderOrAnAbsoluteSetting) {
  EXPECT_EQ(WatchdogProgramPath("").value(), StandInPath());
  EXPECT_EQ(WatchdogProgramPath(R"({"program":"/opt/wd/watch_dog"})").value(), "/opt/wd/watch_dog");
  vyx::Result<std::string> relative = WatchdogProgramPath(R"({"program":"watch_dog"})");
  EXPECT_TRUE(relative.error());
  EXPECT_EQ(relative.value(), StandInPath());
  EXPECT_EQ(WatchdogProgramPath("not json").value(), StandInPath());
}

class WatchdogTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    SetWatchdogOptions({std::chrono::milliseconds(10)});
  }
  void TearDown() override {
    DeviceFixture::TearDown();
    SetWatchdogOptions({});
  }

  // The feeder's object, with the program given or the stand-in.
  static std::string WatchdogObject(const std::string& program = "", const std::string& name = kWatchdogObject) {
    std::string parm = program.empty() ? "" : fmt::format(R"({{"program":"{}"}})", program);
    return fmt::format("[[objects.object]]\ncomponentID = \"{}\"\nobjectName = \"{}\"\ninitParm = '{}'\n", kWatchdogId,
                       name, parm);
  }

  // A watchdog that notes every feed in `feeds` and prints `status`.
  std::string Script(const std::string& name, const std::string& status, const std::string& feeds = "feeds.txt") {
    std::string path = dir_ / name;
    testsupport::WriteText(path,
                           fmt::format("#!/bin/sh\necho \"$1 $2\" >> '{}'\nprintf '{}'\n", dir_ / feeds, status));
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string Feeds() const { return dir_ / "feeds.txt"; }
  size_t FeedCount(const std::string& feeds = "feeds.txt") const {
    std::string text = testsupport::ReadText(dir_ / feeds);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(WatchdogTest, FeedsTheStandInAndLogsTheArgumentsEveryTenthFeed) {
  Start(false, "", WatchdogObject());
  EXPECT_TRUE(LogShows(fmt::format("INFO FeedWatchDog args: [[--feed pid={}]]", ::getpid())));
  std::string log = Log();
  EXPECT_THAT(log, ::testing::Not(HasSubstr("checkError")));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("FeedWatchDog nerror")));
}

TEST_F(WatchdogTest, ArgumentsAreLoggedOnceInTenFeeds) {
  Start(false, "", WatchdogObject(Script("feed.sh", "ERR_CODE: 0\\n")));
  ASSERT_TRUE(testsupport::WaitFor([&] { return FeedCount() >= 35; }, 20s));
  (void)loader_->Stop();  // the feeding ends with the objects
  loader_.reset();
  size_t feeds = FeedCount();
  size_t logged = Count(Log(), "FeedWatchDog args: ");
  // The counter is the process's: earlier feeds may have left it at 0 to 9,
  // and a feed stopped during its run is counted but not noted.
  EXPECT_GE(logged, feeds / 10);
  EXPECT_LE(logged, (feeds + 10) / 10);
  EXPECT_THAT(testsupport::ReadText(Feeds()), StartsWith(fmt::format("--feed pid={}\n", ::getpid())));
}

TEST_F(WatchdogTest, FailedStatusIsLoggedAndFeedingGoesOn) {
  Start(false, "", WatchdogObject(Script("bad.sh", "fed\\nERR_CODE: 7\\n")));
  EXPECT_TRUE(LogShows("ERROR checkError str is fed\nERR_CODE: 7\n, err is internal error:ERR_CODE: 7"));
  size_t seen = FeedCount();
  EXPECT_TRUE(testsupport::WaitFor([&] { return FeedCount() >= seen + 3; }, 10s));
}

TEST_F(WatchdogTest, ATimedOutFeedIsLoggedAndFeedingGoesOn) {
  SetWatchdogOptions({std::chrono::milliseconds(10), std::chrono::milliseconds(300)});
  // The first feed hangs until it is killed; the later ones answer at once.
  std::string path = dir_ / "slow_watch_dog";
  testsupport::WriteText(path, fmt::format("#!/bin/sh\nif [ ! -e '{0}' ]; then : > '{0}'; exec sleep 30; fi\n"
                                           "echo \"$1 $2\" >> '{1}'\necho 'ERR_CODE 0'\n",
                                           dir_ / "hung", Feeds()));
  ::chmod(path.c_str(), 0755);
  Start(false, "", WatchdogObject(path));
  ASSERT_TRUE(LogShows("ERROR FeedWatchDog nerror: [command timed out. it ran longer than 300ms and was killed]"));
  EXPECT_TRUE(testsupport::WaitFor([&] { return FeedCount() >= 3; }, 20s));
  EXPECT_EQ(Count(Log(), "ERROR command timed out. "), 1u);
}

TEST_F(WatchdogTest, MissingProgramStopsTheFeedingAfterOneAttempt) {
  // A second feeder with a working program shows the time passing.
  std::string missing = dir_ / "late_watch_dog";
  Start(false, "",
        WatchdogObject(missing) +
            WatchdogObject(Script("clock.sh", "ERR_CODE 0\\n", "clock.txt"), "servicehandler.watchdog.clock"));
  ASSERT_TRUE(LogShows("ERROR FeedWatchDog nerror: [command start failed. "));
  // The program turns up, but nothing tries it again.
  Script("late_watch_dog", "ERR_CODE 0\\n", "late.txt");
  size_t ticks = FeedCount("clock.txt");
  ASSERT_TRUE(testsupport::WaitFor([&] { return FeedCount("clock.txt") >= ticks + 10; }, 20s));
  EXPECT_EQ(FeedCount("late.txt"), 0u);
  EXPECT_EQ(Count(Log(), "ERROR command start failed. "), 1u);
  EXPECT_EQ(Command(CmdCodeGetDeviceList).code, Success);  // the server goes on
}

TEST_F(WatchdogTest, HasNoCommandsAndNoEvents) {
  Start(false, "", WatchdogObject());
  auto send = [](uint32_t type) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(type);
    m->SetCode(1);
    m->SetTargets({kWatchdogObject});
    return vyx::SendMessage(m);
  };
  EXPECT_EQ(send(vyx::CommandMessage).error().Text(), "commandMessage code is not defined");
  EXPECT_EQ(send(vyx::EventMessage).error().Text(), "message type is not defined");
}

}  // namespace
}  // namespace pylora::devicetest
