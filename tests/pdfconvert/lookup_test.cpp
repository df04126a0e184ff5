// The converter lookup of a new job, run by a probe program copied into a
// program folder of the test's own.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Found {
  std::string path, shared, error;
};

class ConverterLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"prog", "onpath", "fromenv", "cwd/rel"}) fs::create_directories(root_.Path() / d);
    fs::copy_file(LOOKUP_PROBE, root_ / "prog/probe");
  }

  void PutConverter(const std::string& folder) { fs::create_symlink(FAKE_CONVERTER, root_ / (folder + "/wkhtmltopdf")); }

  Found Run(const std::string& pathEnv, const std::string& folderEnv) {
    testsupport::ChildProcess::Options o;
    o.env = {{"PATH", pathEnv}, {"WKHTMLTOPDF_PATH", folderEnv}};
    o.cwd = root_ / "cwd";
    o.stdoutPath = root_ / "probe.out";
    o.stderrPath = root_ / "probe.err";
    testsupport::ChildProcess probe(root_ / "prog/probe", o);
    auto status = probe.Wait(60s);
    EXPECT_EQ(status, 0) << testsupport::ReadText(root_ / "probe.err");
    Found f;
    std::string text = testsupport::ReadText(root_ / "probe.out");
    auto value = [&](const std::string& key) {
      size_t at = text.find(key + "=");
      if (at == std::string::npos) return std::string("<missing>");
      at += key.size() + 1;
      return text.substr(at, text.find('\n', at) - at);
    };
    return {value("path"), value("shared"), value("error")};
  }

  testsupport::TempDir root_;
};

TEST_F(ConverterLookupTest, TheProgramFolderComesFirst) {
  PutConverter("prog");
  PutConverter("onpath");
  PutConverter("fromenv");
  Found f = Run(root_ / "onpath", root_ / "fromenv");
  EXPECT_EQ(f.path, root_ / "prog/wkhtmltopdf");
  EXPECT_EQ(f.shared, f.path);  // the first one found becomes everybody's
  EXPECT_EQ(f.error, "");
}

TEST_F(ConverterLookupTest, TheSearchPathComesBeforeTheEnvironmentFolder) {
  PutConverter("onpath");
  PutConverter("fromenv");
  Found f = Run("/nonexistent:" + root_ / "onpath", root_ / "fromenv");
  EXPECT_EQ(f.path, root_ / "onpath/wkhtmltopdf");
  EXPECT_EQ(f.error, "");
}

TEST_F(ConverterLookupTest, TheEnvironmentFolderComesLast) {
  PutConverter("fromenv");
  Found f = Run(root_ / "onpath", root_ / "fromenv");
  EXPECT_EQ(f.path, root_ / "fromenv/wkhtmltopdf");
  EXPECT_EQ(f.shared, f.path);
}

TEST_F(ConverterLookupTest, NothingFoundFailsWithoutPath) {
  // A file without execute bit and one reached only through a relative
  // search path entry do not count.
  testsupport::WriteText(root_ / "prog/wkhtmltopdf", "not a program");
  fs::permissions(root_ / "prog/wkhtmltopdf", fs::perms::owner_read | fs::perms::owner_write);
  PutConverter("cwd/rel");
  Found f = Run("rel:" + root_ / "onpath", "");
  EXPECT_EQ(f.path, "");
  EXPECT_EQ(f.shared, "");
  EXPECT_EQ(f.error, "wkhtmltopdf not found");
}

}  // namespace
