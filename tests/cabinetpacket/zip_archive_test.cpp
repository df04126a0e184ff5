#include "cabinetpacket/internal/common/zip_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cabinetpacket/internal/common/zip_helper.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

using testsupport::cabinet::MakeRawZip;
using testsupport::cabinet::MakeZip;
using testsupport::cabinet::NoiseBytes;
using testsupport::cabinet::RawZipItem;
using testsupport::cabinet::ZipItem;

vyx::Result<std::map<std::string, std::string>> ReadAll(std::string_view archive, std::string_view password,
                                                        ZipLimits limits = {}) {
  InflateBudget budget(limits.maxTotalBytes);
  return EncryptZip(archive, password, limits, budget);
}

TEST(ZipArchiveTest, WrittenEntriesReadBackInEveryForm) {
  const std::string noise = NoiseBytes(300 * 1024);
  const std::string text(200 * 1024, 'v');
  struct Case {
    const char* name;
    std::string password;
    bool deflate;
  } cases[] = {{"encrypted, deflated", "pw", true},
               {"encrypted, stored", "pw", false},
               {"plain, deflated", "", true},
               {"plain, stored", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = MakeZip({{"noise.bin", noise, true, c.deflate},
                                   {"text.txt", text, true, c.deflate},
                                   {"empty", "", true, c.deflate},
                                   {"\xE5\xB1\x8F.cfg", "x", true, c.deflate}},
                                  c.password);
    auto read = ReadAll(archive, c.password);
    ASSERT_TRUE(read.ok()) << read.error().Text();
    EXPECT_EQ(read.value().size(), 4u);
    EXPECT_EQ(read.value()["noise.bin"], noise);
    EXPECT_EQ(read.value()["text.txt"], text);
    EXPECT_EQ(read.value()["empty"], "");
    EXPECT_EQ(read.value()["\xE5\xB1\x8F.cfg"], "x");

    auto reader = ZipReader::Open(archive, {});
    ASSERT_TRUE(reader.ok());
    for (const ZipDirEntry& e : reader.value().Entries()) {
      EXPECT_EQ(e.Encrypted(), !c.password.empty()) << e.name;
      EXPECT_TRUE(e.flags & 8) << e.name;  // sizes in a data descriptor
      EXPECT_EQ(e.method, c.deflate ? 8 : 0);
      EXPECT_GE(e.modDate >> 9, 44) << e.name;  // written now, years counted from 1980
    }
    // The 12-byte encryption header and the descriptor are all the overhead.
    if (!c.deflate) {
      EXPECT_EQ(reader.value().Entries()[1].compressedSize, text.size() + (c.password.empty() ? 0 : 12));
    }
  }
}

TEST(ZipArchiveTest, AGivenTimeIsKeptAndZeroStaysZero) {
  ZipWriter writer("pw");
  ZipEntryOptions options;
  options.modified = DosTime{0, 0};
  ASSERT_FALSE(writer.Add("zero", "z", options));
  options.modified = DosTime{0x6000, 0x5821};
  ASSERT_FALSE(writer.Add("given", "g", options));
  auto archive = writer.Finish();
  ASSERT_TRUE(archive.ok());
  auto reader = ZipReader::Open(archive.value(), {});
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader.value().Entries()[0].modTime, 0);
  EXPECT_EQ(reader.value().Entries()[0].modDate, 0);
  EXPECT_EQ(reader.value().Entries()[1].modTime, 0x6000);
  EXPECT_EQ(reader.value().Entries()[1].modDate, 0x5821);
  // The check byte follows the time, whatever it is.
  EXPECT_TRUE(ReadAll(archive.value(), "pw").ok());
}

TEST(ZipArchiveTest, EncryptionHeadersAreFreshEveryTime) {
  std::string a = MakeZip({{"a", "same content"}}, "pw");
  std::string b = MakeZip({{"a", "same content"}}, "pw");
  EXPECT_NE(a, b);
}

TEST(ZipArchiveTest, EveryEntryMustDecryptUnderThePassword) {
  struct Case {
    const char* name;
    std::string archive;
    std::string password;
    std::string error;  // part of the error text
  } cases[] = {
      {"wrong password", MakeZip({{"a", "data"}}, "right"), "wrong", "wrong password"},
      {"one plain entry among encrypted ones", MakeZip({{"a", "data"}, {"b", "plain", false}}, "pw"), "pw", "entry b"},
      {"a plain archive read with a password", MakeZip({{"a", std::string(100, 'a')}}), "pw", "entry a"},
      {"encrypted entry read without password", MakeZip({{"a", "data"}}, "pw"), "", "no password"},
      {"no zip at all", "just some text, no archive", "", "zip: not a valid zip file"},
      {"empty bytes", "", "pw", "zip: not a valid zip file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ReadAll(c.archive, c.password);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().Text().find(c.error), std::string::npos) << read.error().Text();
  }
}

TEST(ZipArchiveTest, DamagedArchivesFailCleanly) {
  const std::string data = NoiseBytes(4096) + std::string(4096, 'z');
  std::string good = MakeZip({{"entry", data}}, "pw");
  // Flip bytes inside the entry's data: CRC or inflate notices.
  for (size_t at : {60u, 500u, 3000u}) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    EXPECT_FALSE(ReadAll(bad, "pw").ok()) << at;
  }
  // Cut anywhere: never read, never a crash.
  for (size_t len = 0; len < good.size(); len += 97) EXPECT_FALSE(ReadAll(good.substr(0, len), "pw").ok()) << len;

  uint32_t crc = 0;
  RawZipItem unknown{"x", 12, crc, 4, "abcd"};
  auto read = ReadAll(MakeRawZip({unknown}), "");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Text(), "zip: entry x: unsupported compression algorithm");

  RawZipItem wrongCrc{"y", 0, 0x12345678, 4, "abcd"};
  read = ReadAll(MakeRawZip({wrongCrc}), "");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Text(), "zip: entry y: checksum error");
}

TEST(ZipArchiveTest, CapsRefuseBeforeAndWhileInflating) {
  // Entries per archive.
  std::vector<ZipItem> many;
  for (int i = 0; i < 5; ++i) many.push_back({"e" + std::to_string(i), "x"});
  auto tooMany = ReadAll(MakeZip(many), "", ZipLimits{4, 1 << 20, 1 << 20});
  ASSERT_FALSE(tooMany.ok());
  EXPECT_TRUE(tooMany.error().Is(ZipLimitError()));
  EXPECT_EQ(tooMany.error().Text(), "zip: more than 4 entries");

  // Bytes per entry, as declared.
  auto zeros = testsupport::cabinet::DeflatedZeros(64ull << 20);
  auto declared = ReadAll(MakeRawZip({{"big", 8, zeros.crc, 64ull << 20, zeros.compressed}}), "",
                          ZipLimits{10, 16 << 20, 1ull << 30});
  ASSERT_FALSE(declared.ok());
  EXPECT_TRUE(declared.error().Is(ZipLimitError()));
  EXPECT_EQ(declared.error().Text(), "zip: entry big: unpacks to more than 16777216 bytes");

  // A header that lies about the size: inflating stops at the size it gave.
  auto lying = ReadAll(MakeRawZip({{"liar", 8, zeros.crc, 1 << 20, zeros.compressed}}), "");
  ASSERT_FALSE(lying.ok());
  EXPECT_EQ(lying.error().Text(), "zip: entry liar: sizes do not match its data");

  // Bytes of the whole packet, over several archives sharing one budget.
  ZipLimits limits{10, 1 << 20, 1 << 20};
  InflateBudget budget(limits.maxTotalBytes);
  std::string half = MakeZip({{"half", std::string(600 * 1024, 'h')}});
  ASSERT_TRUE(EncryptZip(half, "", limits, budget).ok());
  auto second = EncryptZip(half, "", limits, budget);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(ZipLimitError()));
  EXPECT_EQ(second.error().Text(), "zip: entry half: the packet unpacks to more than 1048576 bytes");
}

TEST(ZipArchiveTest, Zip64SizesAreRead) {
  auto zeros = testsupport::cabinet::DeflatedZeros((4ull << 30) + 5);
  std::string archive = MakeRawZip({{"huge", 8, zeros.crc, (4ull << 30) + 5, zeros.compressed}});
  auto reader = ZipReader::Open(archive, {});
  ASSERT_TRUE(reader.ok()) << reader.error().Text();
  EXPECT_EQ(reader.value().Entries()[0].uncompressedSize, (4ull << 30) + 5);
  // Far beyond the default cap of one entry: refused without inflating.
  InflateBudget budget(1ull << 30);
  EXPECT_TRUE(reader.value().Read(0, "", budget).error().Is(ZipLimitError()));
}

TEST(ZipHelperTest, AddAndCompressRefuseWhatTheyCannotWrite) {
  ZipHelper zip = NewZipHelper();
  EXPECT_EQ(zip.dirsplit, "\\");
  EXPECT_EQ(zip.Add("", "data").Text(), "Params nerror, file name or file body is nil");
  EXPECT_EQ(zip.Add("name", "").Text(), "Params nerror, file name or file body is nil");
  auto empty = zip.Compress();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), "no files for compress");

  ASSERT_FALSE(zip.Add("a.rcfgx", "one"));
  ASSERT_FALSE(zip.Add("a.rcfgx", "two"));  // a later one of the name replaces
  ASSERT_FALSE(zip.Add("b.rcfgx", "three"));
  auto archive = zip.Compress();
  ASSERT_TRUE(archive.ok());
  auto reader = ZipReader::Open(archive.value(), {});
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(reader.value().Entries().size(), 2u);
  for (const auto& e : reader.value().Entries()) {
    EXPECT_FALSE(e.Encrypted());
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.externalAttrs, 0u);  // no file mode
  }
  auto files = zip.Uncompress(archive.value());
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files.value(), (std::map<std::string, std::string>{{"a.rcfgx", "two"}, {"b.rcfgx", "three"}}));
}

TEST(ZipHelperTest, CompressAddsTheFilesOfItsFoldersUnderTheirPaths) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir.Path() / "a.txt", "A");
  testsupport::WriteText(dir.Path() / "sub/b.txt", "B");
  ZipHelper zip = NewZipHelper();
  zip.dirs = {dir.Path().string() + "/"};
  zip.dirsplit = "/";
  ASSERT_FALSE(zip.Add("extra", "E"));
  auto archive = zip.Compress();
  ASSERT_TRUE(archive.ok());
  auto files = ReadAll(archive.value(), "");
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files.value(),
            (std::map<std::string, std::string>{{dir / "a.txt", "A"}, {dir / "sub/b.txt", "B"}, {"extra", "E"}}));
}

TEST(ZipHelperTest, UncompressKeysEntriesByBaseNameTheLaterWinning) {
  std::string archive =
      MakeZip({{"a/config.json", "first"}, {"config.json", "second"}, {"dir/sub/", "folder"}, {"x/Mode.zip", "mode"}});
  auto files = NewZipHelper().Uncompress(archive);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files.value(),
            (std::map<std::string, std::string>{{"config.json", "second"}, {"sub", "folder"}, {"Mode.zip", "mode"}}));

  EXPECT_EQ(NewZipHelper().Uncompress("").error().Text(), "uncompress failed, because the data is nil");
  EXPECT_EQ(NewZipHelper().Uncompress("no archive").error().Text(), "zipReader fail.nerror:zip: not a valid zip file");
  EXPECT_EQ(NewZipHelper().Uncompress(MakeRawZip({})).error().Text(), "no files included in the zip");
  // An entry that cannot be read is left out; the others stay.
  std::string mixed = MakeRawZip({{"bad", 0, 0x1, 4, "abcd"}, {"good", 0, 0x3610A686, 5, "hello"}});
  files = NewZipHelper().Uncompress(mixed);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files.value(), (std::map<std::string, std::string>{{"good", "hello"}}));
}

TEST(ZipHelperTest, EncryptZipKeepsStoredNamesTheLaterWinning) {
  std::string archive = MakeZip({{"a/b.txt", "one"}, {"a/b.txt", "two"}, {"c", "three"}}, "pw");
  auto files = ReadAll(archive, "pw");
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files.value(), (std::map<std::string, std::string>{{"a/b.txt", "two"}, {"c", "three"}}));
}

}  // namespace
}  // namespace pylora::cabinetpacket
