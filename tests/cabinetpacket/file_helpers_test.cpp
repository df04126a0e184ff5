#include "cabinetpacket/internal/common/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cabinetpacket/capture_logger.h"
#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;
using testing::CaptureLogger;
using testsupport::ReadText;

fs::perms Masked(unsigned mode) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return fs::perms(mode & ~mask);
}

class FileHelpersTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  CaptureLogger log_;
};

TEST_F(FileHelpersTest, MakeDirCreatesMissingParentsOnceAndLogsIt) {
  std::string target = dir_ / "a/b/c";
  EXPECT_FALSE(MakeDir(log_, target));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ((fs::status(target).permissions() & fs::perms::all), Masked(0755));
  EXPECT_TRUE(log_.Has("INFO Mkdir Dir Succeed"));

  log_.Clear();
  EXPECT_FALSE(MakeDir(log_, target));
  EXPECT_FALSE(log_.Mentions("Mkdir Dir Succeed"));
}

TEST_F(FileHelpersTest, MakeDirLeavesAnExistingFileAndReportsAFolderItCannotMake) {
  testsupport::WriteText(dir_.Path() / "file", "x");
  EXPECT_FALSE(MakeDir(log_, dir_ / "file"));  // the path exists: nothing to do
  EXPECT_TRUE(fs::is_regular_file(dir_ / "file"));

  // Nobody, root included, makes folders in /proc.
  const std::string target = "/proc/pylora-cabinet-test/sub";
  nerror::Error err = MakeDir(log_, target);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.GetCode(), nerror::CreateDirFailed);
  EXPECT_EQ(err.Text(), "ImportVyxFiles Mkdir Dir fail " + target);
  EXPECT_TRUE(log_.Has("ERROR  MakeDir: ImportVyxFiles Mkdir Dir fail " + target));
}

TEST_F(FileHelpersTest, SaveFileDataMakesTheFolderAndLeavesOnlyTheLastContent) {
  std::string file = dir_ / "new/folder/data.bin";
  ASSERT_FALSE(SaveFileData(log_, "first content, longer", file));
  ASSERT_FALSE(SaveFileData(log_, "second", file));
  EXPECT_EQ(ReadText(file), "second");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, Masked(0644));
  // Nothing but the file is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "new/folder"), fs::directory_iterator()), 1);
}

TEST_F(FileHelpersTest, SaveFileDataReportsAFileItCannotOpen) {
  fs::create_directory(dir_ / "target");  // a folder stands where the file should go
  testsupport::WriteText(dir_.Path() / "plain", "x");
  nerror::Error err = SaveFileData(log_, "data", dir_ / "plain/data.bin");  // its folder is a file
  ASSERT_TRUE(err);
  EXPECT_EQ(err.GetCode(), nerror::OpenFileFailed);
  EXPECT_EQ(err.Text().rfind("Open file data file failed!", 0), 0u) << err.Text();
  EXPECT_TRUE(log_.Mentions("Open file data file failed!"));

  err = SaveFileData(log_, "data", dir_ / "target");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.GetCode(), nerror::WriteFileFailed);
  EXPECT_EQ(err.Text().rfind("Write data file failed!", 0), 0u) << err.Text();
  EXPECT_TRUE(fs::is_directory(dir_ / "target"));
}

TEST_F(FileHelpersTest, PathExistsTellsAbsenceFromFailure) {
  auto present = PathExists(dir_.Path().string());
  EXPECT_TRUE(present.ok() && present.value());
  auto absent = PathExists(dir_ / "none");
  EXPECT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value());
  testsupport::WriteText(dir_.Path() / "plain", "x");
  auto broken = PathExists(dir_ / "plain/below");  // a file used as a folder
  EXPECT_FALSE(broken.value());
  EXPECT_FALSE(broken.ok());
}

TEST(StrToGB18030Test, DecodesGB18030AndGivesNothingForBrokenBytes) {
  EXPECT_EQ(StrToGB18030("\xC6\xC1\xC4\xBB"
                         "P2.5.cfg"),
            "\xE5\xB1\x8F\xE5\xB9\x95P2.5.cfg");  // 屏幕
  EXPECT_EQ(StrToGB18030("plain ascii"), "plain ascii");
  EXPECT_EQ(StrToGB18030(""), "");
  // A four-byte sequence: U+20000.
  EXPECT_EQ(StrToGB18030("\x95\x32\x82\x36"), "\xF0\xA0\x80\x80");
  EXPECT_EQ(StrToGB18030("\xC6"), "");  // cut short
  EXPECT_EQ(StrToGB18030("ab\xFF\xFF"), "");  // no such character
}

TEST_F(FileHelpersTest, GetFileSizeCountsTheWholeTreeInMegabytes) {
  testsupport::WriteText(dir_.Path() / "top.bin", std::string(1048576, 'a'));
  testsupport::WriteText(dir_.Path() / "sub/half.bin", std::string(524288, 'b'));
  fs::create_directory(dir_ / "sub/empty");
  auto size = GetFileSize(log_, dir_.Path().string());
  ASSERT_TRUE(size.ok()) << size.error().Text();
  EXPECT_DOUBLE_EQ(size.value(), 1.5);
  EXPECT_TRUE(log_.Has("INFO GetFileSize: filesize:1.5"));
}

TEST_F(FileHelpersTest, GetFileSizeFailsOnAFolderItCannotList) {
  auto size = GetFileSize(log_, dir_ / "missing");
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error().GetCode(), nerror::InternalErr);
  EXPECT_EQ(size.error().Text(), "read dir err");
  EXPECT_TRUE(log_.Mentions("ERROR read dir " + (dir_ / "missing") + " err:"));
}

}  // namespace
}  // namespace pylora::cabinetpacket
