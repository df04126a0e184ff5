// The built program, run as a user would: copied into a program folder of its
// own with a minimal configuration, data folder in a temporary place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::ChildProcess;
using testsupport::ReadText;
using testsupport::WaitFor;
using testsupport::WriteText;
using namespace std::chrono_literals;

constexpr const char* kVyxToml = R"([[appender]]
name = "main"
type = "file"
filename = "{{%orviktag.defaultlogpath%}}"

[[logger]]
name = ""
group = ""
minlevel = "DEBUG"
maxlevel = "FATAL"
  [[logger.rule]]
  minlevel = "DEBUG"
  maxlevel = "FATAL"
  layout = "[%L] %M"
  appenderName = "main"

[[objects.object]]
componentID = "go.vyx.vyxexcep"
objectName = "exception"
initParm = "{\"logRootPath\":\"{{%orviktag.exceptionlogpath%}}\",\"taskRecover\":true}"
[[objects.object]]
componentID = "go.vyx.vyxredirect"
objectName = "redirect"
[[objects.object]]
componentID = "go.vyx.commandDispatcher"
objectName = "commandDispatcher"
[[objects.object]]
componentID = "go.vyx.eventDispatcher"
objectName = "eventDispatcher"
[[objects.object]]
componentID = "go.pylora.datacenter"
objectName = "datacenter"
)";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prog_);
    fs::copy_file(PYLORA_EXE, exe_);
    WriteText(prog_ / "config/server/runtime.toml",
              "[Protocol]\n  Version = \"V1.1\"\n[ServerPort]\n  HttpPort = 19999\n  FtpPort = 1211\n"
              "  DiscoveryPort = 54622\n  ProfilingPort = 9090\n[PyloraPath]\n  ProgramName = \"pylora\"\n");
    WriteText(prog_ / "config/server/vyx.toml", kVyxToml);
  }

  ChildProcess::Options Options(std::vector<std::string> args) {
    ChildProcess::Options o;
    o.args = std::move(args);
    o.env = {{"PYLORA_DATA_DIR", data_.string()}, {"PYLORA_SYSTEMD_UNIT_DIR", (dir_.Path() / "units").string()}};
    o.cwd = dir_.Path().string();  // not the program folder: the program moves there itself
    o.stdoutPath = (dir_.Path() / "stdout.txt").string();
    o.stderrPath = (dir_.Path() / "stderr.txt").string();
    return o;
  }

  std::string Stdout() { return ReadText(dir_.Path() / "stdout.txt"); }
  std::string Stderr() { return ReadText(dir_.Path() / "stderr.txt"); }
  std::string MainLog() { return ReadText(data_ / "pylora/log/pylora.log"); }

  testsupport::TempDir dir_;
  fs::path prog_ = dir_.Path() / "prog";
  fs::path exe_ = prog_ / "pylora";
  fs::path data_ = dir_.Path() / "data";
};

TEST_F(ProgramTest, VersionPrintsEightLinesAndExits) {
  ChildProcess p(exe_, Options({"-version"}));
  ASSERT_EQ(p.Wait(30s), 0);
  std::string out = Stdout();
  EXPECT_THAT(out, ::testing::MatchesRegex("AppName: ZQK\nAppVersion: 1\\.5\\.0\nPyloraVersion: 1\\.5\\.0\nK6Enabled: false\n"
                                           "BuildTime: [A-Z][a-z]{2} [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8}\\.[0-9]{2}\n"
                                           "GitCommit: [0-9a-f]{40}\nGitVersion: [0-9a-f]{7}\nGitCurrentBranch: .+\n"));
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(ProgramTest, UnknownFlagExitsWithUsage) {
  ChildProcess p(exe_, Options({"-nosuchflag"}));
  ASSERT_EQ(p.Wait(30s), 2);
  EXPECT_THAT(Stderr(), HasSubstr("flag provided but not defined: -nosuchflag"));
  EXPECT_THAT(Stderr(), HasSubstr("-vyxConfig string"));
}

TEST_F(ProgramTest, RunsUntilTerminatedAndClosesItsLog) {
  ChildProcess p(exe_, Options({}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(prog_ / "config/runtime_info.env"); }, 60s)) << Stderr();
  EXPECT_THAT(ReadText(prog_ / "config/runtime_info.env"), HasSubstr("HTTP_PORT=19999\nWEBSOCKET_PORT=19999\n"));
  std::string prepared = ReadText(prog_ / "config/server/vyx.toml.replaced.toml");
  EXPECT_THAT(prepared, HasSubstr("filename = \"" + (data_ / "pylora/log/pylora.log").string() + "\""));
  EXPECT_THAT(prepared, HasSubstr((data_ / "pylora/log/exception.Log").string()));
  EXPECT_TRUE(fs::exists(data_ / "pylora/log/pylora_panic.log"));
  EXPECT_TRUE(fs::exists(data_ / "pylora/UserConfig/manualDiscoveryIP.json"));
  EXPECT_THAT(Stderr(), HasSubstr(" sysConfig is "));

  p.Signal(SIGTERM);
  ASSERT_EQ(p.Wait(60s), 0);
  std::string log = MainLog();
  EXPECT_THAT(log, HasSubstr("[INFO] =========Start Version Info=========\n[INFO] AppName: ZQK\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] UserVersion: V0.0.1\n[INFO] =========End Version Info=========\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] writeRunTime at config/runtime_info.env\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] receive sig[terminated] exit\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] vyx run stop =========End=========\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] service stop =========End=========\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] service stop success\n"));
  // The signal reaches the service's stop and the run routine: the loader stops once, quietly.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("[ERROR]")));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("stopped once")));
}

TEST_F(ProgramTest, InstallWritesAUnitOnceAndUninstallRemovesIt) {
  ChildProcess install(exe_, Options({"install"}));
  ASSERT_EQ(install.Wait(30s), 0) << Stderr();
  fs::path unit = dir_.Path() / "units/Pylora.service";
  std::string text = ReadText(unit);
  EXPECT_THAT(text, HasSubstr("ExecStart=" + exe_.string() + "\n"));
  EXPECT_THAT(text, HasSubstr("WorkingDirectory=" + prog_.string() + "\n"));
  EXPECT_THAT(text, HasSubstr("WantedBy=multi-user.target\n"));
  EXPECT_THAT(text, HasSubstr("\nNoNewPrivileges=yes\n"));
  EXPECT_THAT(text, HasSubstr("\nProtectSystem=full\n"));
  EXPECT_TRUE(fs::is_symlink(dir_.Path() / "units/multi-user.target.wants/Pylora.service"));
  if (fs::exists("/usr/bin/systemd-analyze")) {
    std::string cmd = "/usr/bin/systemd-analyze verify " + unit.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  ChildProcess again(exe_, Options({"install"}));
  EXPECT_EQ(again.Wait(30s), 1);
  EXPECT_THAT(Stderr(), HasSubstr("service Pylora already exists"));

  ChildProcess uninstall(exe_, Options({"uninstall"}));
  ASSERT_EQ(uninstall.Wait(30s), 0);
  EXPECT_FALSE(fs::exists(unit));
}

TEST_F(ProgramTest, MissingRuntimeConfigurationEndsThroughTheFatalPath) {
  fs::remove(prog_ / "config/server/runtime.toml");
  ChildProcess p(exe_, Options({}));
  ASSERT_EQ(p.Wait(60s), 1);
  EXPECT_THAT(Stderr(), ::testing::ContainsRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} GetProgramPath error: open rumtime.toml file err:"));
}

}  // namespace
