#include "common/util/zip_helper.h"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pylora {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

struct Entry {
  std::string name;
  std::string content;
  bool folder = false;
  bool encrypted = false;
};

// An archive made with libzip directly, as another program would write it.
std::string MakeArchive(const TempDir& dir, const std::vector<Entry>& entries) {
  std::string path = dir / "made.zip";
  fs::remove(path);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& e : entries) {
    if (e.folder) {
      EXPECT_GE(zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(idx, 0);
    if (e.encrypted) {
      EXPECT_EQ(zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_TRAD_PKWARE, "secret"), 0);
    }
  }
  EXPECT_EQ(zip_close(za), 0);
  return ReadText(path);
}

// Entry names and compression methods of an archive file.
std::map<std::string, int> Methods(const std::string& path) {
  std::map<std::string, int> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    out[st.name] = st.comp_method;
  }
  zip_close(za);
  return out;
}

TEST(ZipHelperTest, AddRefusesEmptyNameOrContentAndKeepsTheTable) {
  ZipHelper zip;
  ASSERT_FALSE(zip.Add("a.json", "{}"));
  for (auto [name, content] : {std::pair<std::string, std::string>{"", "x"}, {"b.json", ""}}) {
    vyx::Error err = zip.Add(name, content);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "Params nerror, file name or file body is nil");
  }
  EXPECT_EQ(zip.filelist, (std::map<std::string, std::string>{{"a.json", "{}"}}));
  ASSERT_FALSE(zip.Add("a.json", "[1]"));
  EXPECT_EQ(zip.filelist.at("a.json"), "[1]");
}

TEST(ZipHelperTest, CompressedEntriesComeBackUnderTheirLastNameElement) {
  TempDir dir;
  ZipHelper zip;
  std::string big(200000, 'z');
  ASSERT_FALSE(zip.Add("dir/manifest.json", R"({"a":1})"));
  ASSERT_FALSE(zip.Add("big.bin", big));
  std::string path = dir / "out.zip";
  ASSERT_FALSE(zip.Compress2File(path));

  EXPECT_EQ(Methods(path), (std::map<std::string, int>{{"big.bin", ZIP_CM_DEFLATE}, {"dir/manifest.json", ZIP_CM_DEFLATE}}));
  auto files = ZipHelper::Uncompress(ReadText(path));
  ASSERT_TRUE(files.ok()) << files.error().Text();
  EXPECT_EQ(files.value(), (std::map<std::string, std::string>{{"manifest.json", R"({"a":1})"}, {"big.bin", big}}));
}

TEST(ZipHelperTest, NothingToCompressLeavesAnExistingFileAlone) {
  TempDir dir;
  std::string path = dir / "keep.zip";
  WriteText(path, "old content");
  ZipHelper zip;
  zip.dirs = {dir / "empty/"};
  fs::create_directories(dir / "empty");
  vyx::Error err = zip.Compress2File(path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "no files for compress");
  EXPECT_EQ(ReadText(path), "old content");
}

TEST(ZipHelperTest, AShorterArchiveReplacesALongerFileWhole) {
  TempDir dir;
  std::string path = dir / "over.zip";
  WriteText(path, std::string(100000, 'J'));
  ZipHelper zip;
  ASSERT_FALSE(zip.Add("a.txt", "hello"));
  ASSERT_FALSE(zip.Compress2File(path));
  std::string bytes = ReadText(path);
  EXPECT_LT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.find("JJJJ"), std::string::npos);
  EXPECT_EQ(Methods(path).size(), 1u);
}

TEST(ZipHelperTest, FoldersAreWalkedWithTheCallersSpellingAndSeparator) {
  TempDir dir;
  std::string root = (dir.Path() / "tree").string() + "/";
  WriteText(root + "b.txt", "B");
  WriteText(root + "a/inner.txt", "I");
  // A link to a missing file cannot be read and is skipped; a link to a
  // folder is not followed, so a link back up ends no walk in circles.
  fs::create_symlink(dir.Path() / "missing", root + "dangling");
  fs::create_directory_symlink(root, root + "loop");
  ZipHelper zip;
  zip.dirs = {root};
  zip.dirsplit = "//";  // visible in the names, and still a path
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(zip.Compress2File(dir / "tree.zip"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(zip.filelist, (std::map<std::string, std::string>{{root + "a//inner.txt", "I"}, {root + "b.txt", "B"}}));
}

TEST(ZipHelperTest, UncompressFailures) {
  TempDir dir;
  const std::string emptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::string textStart;
  };
  const Case cases[] = {
      {"no bytes", "", "uncompress failed, because the data is nil"},
      {"not an archive", "plain text, not a zip", "zipReader fail.nerror:"},
      {"archive without entries", emptyArchive, "no files included in the zip"},
  };
  for (const auto& c : cases) {
    auto got = ZipHelper::Uncompress(c.bytes);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Text().rfind(c.textStart, 0), 0u) << c.name << ": " << got.error().Text();
  }
  EXPECT_GT(ZipHelper::Uncompress("plain text, not a zip").error().Text().size(),
            std::string("zipReader fail.nerror:").size());
}

TEST(ZipHelperTest, UnpackingStopsAtItsBoundsOnEntryAndWhole) {
  TempDir dir;
  // Deflate shrinks each zero-filled megabyte to about a kilobyte.
  const std::string archive = MakeArchive(dir, {{"a", std::string(1 << 20, '\0')}, {"b", std::string(1 << 20, '\0')}});
  ASSERT_LT(archive.size(), size_t{64} << 10);
  struct Case {
    UnzipLimits limits;
    std::string error;  // empty: unpacks
  };
  const Case cases[] = {
      {{}, ""},
      {{2 << 20, 1 << 20}, ""},
      {{2 << 20, (1 << 20) - 1}, "zip entry larger than 1048575 bytes"},
      {{(2 << 20) - 1, 1 << 20}, "zip content larger than 2097151 bytes"},
  };
  for (const Case& c : cases) {
    auto got = ZipHelper::Uncompress(archive, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got.value().at("b").size(), size_t{1} << 20);
    } else {
      ASSERT_FALSE(got.ok()) << c.error;
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(ZipHelperTest, FolderEntriesAndRepeatedNamesAndUnreadableEntries) {
  TempDir dir;
  std::string archive = MakeArchive(dir, {
                                             {"reports/", "", true},
                                             {"reports/a.json", "first"},
                                             {"other/a.json", "second"},
                                             {"locked.bin", "hidden", false, true},
                                             {"plain.txt", "visible"},
                                         });
  ::testing::internal::CaptureStdout();
  auto files = ZipHelper::Uncompress(archive);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(files.ok()) << files.error().Text();
  // The later of two entries with the same last element wins; an entry that
  // needs a password is skipped and the rest still come back.
  EXPECT_EQ(files.value(),
            (std::map<std::string, std::string>{{"reports", ""}, {"a.json", "second"}, {"plain.txt", "visible"}}));
}

}  // namespace
}  // namespace pylora
