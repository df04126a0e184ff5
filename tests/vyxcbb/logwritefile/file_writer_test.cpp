#include "vyxcbb/logwritefile/file_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/gzip.h"
#include "support/temp_dir.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;

using testsupport::Gunzip;

std::vector<fs::path> Backups(const fs::path& dir, const std::string& suffix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("app-") && name.ends_with(suffix)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FileWriterTest, RotatesBySizeAndKeepsCompressedBackups) {
  testsupport::TempDir dir;
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "logs/app.log"));
  ASSERT_FALSE(w.SetCycle(true));
  ASSERT_FALSE(w.SetCycleSize(100));
  ASSERT_FALSE(w.SetCompress(true));
  ASSERT_FALSE(w.SetCycleMaxBackup(2));
  std::string line(40, 'x');
  line += '\n';  // 41 bytes: two lines fit in one file
  std::string all;
  for (int i = 0; i < 10; ++i) {
    std::string l = std::to_string(i) + line.substr(1);
    all += l;
    ASSERT_TRUE(w.Write(l).ok());
    w.Flush();
  }
  ASSERT_FALSE(w.Close());

  auto gz = Backups(dir.Path() / "logs", ".log.gz");
  ASSERT_EQ(gz.size(), 2u);  // only the newest two of four rotated files remain
  EXPECT_TRUE(Backups(dir.Path() / "logs", ".log").empty());
  // The kept backups and the current file hold the last six lines, in order.
  std::string tail = Gunzip(gz[0]) + Gunzip(gz[1]) + testsupport::ReadText(dir.Path() / "logs/app.log");
  EXPECT_EQ(tail, all.substr(all.size() - 6 * 41));
}

TEST(FileWriterTest, RotatesByLineCount) {
  testsupport::TempDir dir;
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "app.log"));
  ASSERT_FALSE(w.SetCycle(true));
  ASSERT_FALSE(w.SetCycleLines(3));
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(w.Write(fmt::format("line {}\n", i)).ok());
    w.Flush();
  }
  ASSERT_FALSE(w.Close());
  EXPECT_EQ(Backups(dir.Path(), ".log").size(), 2u);
  EXPECT_EQ(testsupport::ReadText(dir.Path() / "app.log"), "line 6\n");
}

TEST(FileWriterTest, AgesOutOldBackups) {
  testsupport::TempDir dir;
  fs::path old = dir.Path() / "app-2000-01-01T00-00-00.000.log.gz";
  testsupport::WriteText(old, "old");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "app.log"));
  ASSERT_FALSE(w.SetCycle(true));
  ASSERT_FALSE(w.SetCycleSize(10));
  ASSERT_FALSE(w.SetMaxAge(std::chrono::hours(24 * 10)));
  ASSERT_TRUE(w.Write("0123456789\n").ok());
  ASSERT_TRUE(w.Write("0123456789\n").ok());  // rotates, then prunes
  ASSERT_FALSE(w.Close());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(Backups(dir.Path(), ".log").size(), 1u);
}

TEST(FileWriterTest, WithoutRotationEverythingStaysInOneFile) {
  testsupport::TempDir dir;
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "app.log"));
  ASSERT_FALSE(w.SetCycleSize(5));  // ignored while rotation is off
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.Write("abcdef\n").ok());
  ASSERT_FALSE(w.Close());
  EXPECT_EQ(testsupport::ReadText(dir.Path() / "app.log"), "abcdef\nabcdef\nabcdef\n");
  EXPECT_FALSE(w.Write("late\n").ok());
}

}  // namespace
}  // namespace vyx
