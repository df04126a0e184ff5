#include "bootstrap/config/program_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <filesystem>

#include "bootstrap/config/process_support.h"
#include "common/util/file.h"
#include "support/temp_dir.h"

namespace pylora {
namespace {

using ::testing::HasSubstr;
using testsupport::ReadText;
using testsupport::WriteText;

constexpr const char* kRuntimeToml = R"([PanicLog]
  Path = "./log/pylora_panic.log"
[Protocol]
  Version = "V1.1"
[WebSocketServer]
  ListenPort = 19000
  HeartbeatInterval = 5
  HeartbeatTimes = 3
[UserConfig]
  UserConfigPath = "./UserConfig"
[ServerPort]
  HttpPort = 8080
  ProfilingPort = 9090
  FtpPort = 1211
  DiscoveryPort = 54622
[PyloraPath]
  ProgramName = "pylora"
[Unrelated]
  Other = 1
)";

class ProgramPathTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProgramPath> Make(const std::string& toml, const std::string& base = "/data") {
    WriteText(dir_.Path() / "runtime.toml", toml);
    auto r = ProgramPath::Make(base, dir_ / "runtime.toml");
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? std::move(r.value()) : nullptr;
  }
  testsupport::TempDir dir_;
};

TEST_F(ProgramPathTest, GettersDeriveFromTheDataFolderAndTheFile) {
  auto p = Make(kRuntimeToml);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->LogPath(), "/data/pylora/log/pylora.log");
  EXPECT_EQ(p->PanicLogPath(), "/data/pylora/log/pylora_panic.log");
  EXPECT_EQ(p->ExceptionLogPath(), "/data/pylora/log/exception.Log");
  EXPECT_EQ(p->WebLogPath(), "/data/pylora/log/web.log");
  EXPECT_EQ(p->UserConfigPath(), "/data/pylora/UserConfig");
  EXPECT_EQ(p->OPDPath(), "/data/pylora/OPD");
  EXPECT_EQ(p->PDFPath(), "/data/pylora/static");
  EXPECT_EQ(p->ProgramNamePath(), "/data/pylora");
  EXPECT_EQ(p->AppDataPath(), "/data");
  EXPECT_EQ(p->ProgramName(), "pylora");
  EXPECT_EQ(p->HttpPort(), 8080);
  EXPECT_EQ(p->HttpListen(), "0.0.0.0:8080");
  EXPECT_EQ(p->DeviceDiscoverPort(), 54622);
  EXPECT_EQ(p->FTPPort(), 1211);
  EXPECT_EQ(p->ProfilingPort(), 9090);

  p->IsOldPath = true;  // every getter falls back
  EXPECT_EQ(p->LogPath("old.log"), "old.log");
  EXPECT_EQ(p->HttpPort(19000), 19000);
}

TEST_F(ProgramPathTest, MissingKeysReadAsZeroAndEmpty) {
  auto p = Make("[ServerPort]\n  FtpPort = 1\n", "/data/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->HttpListen(), "0.0.0.0:0");
  EXPECT_EQ(p->ProgramName(), "");
  EXPECT_EQ(p->LogPath(), "/data/log/pylora.log");  // no program folder
}

TEST_F(ProgramPathTest, UnreadableOrInvalidFilesAreRefused) {
  auto missing = ProgramPath::Make("/data", dir_ / "nope.toml");
  EXPECT_THAT(missing.error().Text(), HasSubstr("open rumtime.toml file err:"));
  WriteText(dir_.Path() / "bad.toml", "[ServerPort\nHttpPort = ");
  auto bad = ProgramPath::Make("/data", dir_ / "bad.toml");
  EXPECT_THAT(bad.error().Text(), HasSubstr("decode rumtime.toml file err:"));
  WriteText(dir_.Path() / "kind.toml", "[ServerPort]\nHttpPort = \"x\"\n");
  EXPECT_FALSE(ProgramPath::Make("/data", dir_ / "kind.toml").ok());
}

TEST_F(ProgramPathTest, ReplaceFillsEveryPlaceholderWithEscapedPaths) {
  // A data folder with a quote and a backslash must still give valid TOML and JSON.
  auto p = Make(kRuntimeToml, "/da\"ta\\x");
  ASSERT_TRUE(p);
  WriteText(dir_.Path() / "vyx.toml", R"(a = "{{%orviktag.defaultlogpath%}}"
b = "{{%orviktag.defaultlogpath%}}"
parm = "{\"logRootPath\":\"{{%orviktag.exceptionlogpath%}}\"}"
)");
  auto r = p->ReplaceVyxToml(dir_ / "vyx.toml");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r.value(), dir_ / "vyx.toml.replaced.toml");
  toml::table t = toml::parse_file(r.value());
  EXPECT_EQ(t["a"].value_or(std::string()), "/da\"ta\\x/pylora/log/pylora.log");
  EXPECT_EQ(t["b"].value_or(std::string()), "/da\"ta\\x/pylora/log/pylora.log");
  EXPECT_EQ(t["parm"].value_or(std::string()), R"({"logRootPath":"/da\"ta\\x/pylora/log/exception.Log"})");
}

TEST_F(ProgramPathTest, ReplaceWithoutPlaceholdersCopiesAndReportsReadFailures) {
  auto p = Make(kRuntimeToml);
  WriteText(dir_.Path() / "plain.toml", "x = 1\n");
  auto r = p->ReplaceVyxToml(dir_ / "plain.toml");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ReadText(r.value()), "x = 1\n");
  auto missing = p->ReplaceVyxToml(dir_ / "none.toml");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.value(), dir_ / "none.toml");
}

TEST_F(ProgramPathTest, TheWorkingFolderTheExecutablesFolderAndTheDataFolderAreTheServers) {
  auto p = Make(kRuntimeToml, dir_ / "data");
  RegisterServerFolders(*p);
  std::vector<std::string> folders = ServerFolders();
  SetServerFolders({});
  std::error_code ec;
  EXPECT_THAT(folders, ::testing::Contains(std::filesystem::canonical(std::filesystem::current_path(), ec).string()));
  EXPECT_THAT(folders, ::testing::Contains(std::filesystem::canonical("/proc/self/exe", ec).parent_path().string()));
  EXPECT_THAT(folders, ::testing::Contains(std::filesystem::canonical(dir_.Path(), ec).string() + "/data/pylora"));
}

TEST(JoinPathTest, CleansLikeAPathJoin) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    const char* expected;
  } cases[] = {
      {{"/a", "b", "c.log"}, "/a/b/c.log"}, {{"/a/", "", "b//c/"}, "/a/b/c"}, {{"a", "..", "b"}, "b"},
      {{"/a", "../../b"}, "/b"},             {{"", ""}, ""},                   {{"..", "a"}, "../a"},
      {{"./x"}, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.parts), c.expected);
}

TEST_F(ProgramPathTest, RuntimeInformationFileHoldsElevenLines) {
  auto p = Make(kRuntimeToml);
  std::string file = dir_ / "prog/config/runtime_info.env";  // the folder is made first
  ASSERT_FALSE(WriteRuntimeInfoTo(file, *p, "2025-09-23 20:03:19.082", 4242));
  EXPECT_EQ(ReadText(file),
            "# ZQK Pylora运行时信息 - 由Pylora进程自动生成\n"
            "# 生成时间: 2025-09-23 20:03:19.082\n"
            "SOFTWARE_NAME=ZQK\n"
            "HTTP_PORT=8080\n"
            "WEBSOCKET_PORT=8080\n"
            "PROFILING_PORT=9090\n"
            "FTP_PORT=1211\n"
            "DISCOVERY_PORT=54622\n"
            "START_TIME=2025-09-23 20:03:19.082\n"
            "PID=4242\n"
            "STATUS=RUNNING\n");
  EXPECT_THAT(RuntimeInfoTime(), ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})"));
}

}  // namespace
}  // namespace pylora
