// The reading of rcfgx documents: element paths, texts as they stand, the
// UTF-8 rule, the size cap, entities, chip codes, the XML entry and names;
// the JSON forms of the rcfgx and virtual cabinet records.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cabinetpacket/api/model/rcfgx.h"
#include "cabinetpacket/api/model/virtual_cabinet.h"
#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_xml.h"
#include "common/json/json.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

using testsupport::cabinet::RcfgxDoc;

constexpr uint64_t kCap = 16 << 20;

TEST(RcfgxXmlTest, ReadsEveryFieldAtItsPathUnderAnyRoot) {
  RcfgxDoc doc;
  doc.root = "AnyRootName";
  auto info = ReadRcfgxXml(doc.Xml(), kCap);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  XmlInfo want;
  want.Module.DriverChipType.ChipCode = "33";
  want.Module.PixCols = "96";
  want.Module.PixRows = "48";
  want.Module.DecodeType = "Decode138";
  want.Module.DataGroup = "2";
  want.Module.DataDirectType = "1";
  want.Module.OEPolarity = "0";
  want.Module.ScanType = "Scan_16";
  want.Width = "192";
  want.Height = "384";
  want.Weight = "8kg";
  want.Power = "100W";
  want.ProgramVersion = "V1.2.3";
  EXPECT_EQ(info.value(), want);
  EXPECT_EQ(FormatXmlInfo(want),
            "{Module:{DriverChipType:{ChipCode:33} PixCols:96 PixRows:48 DecodeType:Decode138 DataGroup:2 "
            "DataDirectType:1 OEPolarity:0 ScanType:Scan_16} Width:192 Height:384 Weight:8kg Power:100W "
            "ProgramVersion:V1.2.3}");
}

TEST(RcfgxXmlTest, TextsStandAsTheyAreAndOnlyExactPathsCount) {
  RcfgxDoc doc;
  doc.width = " 192 ";
  doc.height = " ";  // whitespace only, still a text
  doc.weight = "8<![CDATA[<kg>]]>&amp;&#65;";
  doc.power = "1<Unit>W</Unit>00";  // a child's text is not the element's
  doc.version = "";
  // Other case, other places and other elements are not read.
  doc.extra = "<width>1</width><Weight>9</Weight><Other><Width>2</Width></Other><ScanType>x</ScanType>";
  auto info = ReadRcfgxXml(doc.Xml(), kCap);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info.value().Width, " 192 ");
  EXPECT_EQ(info.value().Height, " ");
  EXPECT_EQ(info.value().Weight, "8<kg>&A");
  EXPECT_EQ(info.value().Power, "100");
  EXPECT_EQ(info.value().ProgramVersion, "");
  EXPECT_EQ(info.value().Module.ScanType, "Scan_16");

  // Missing elements leave empty texts; of repeated ones the last counts.
  auto bare = ReadRcfgxXml("<r><Width>1</Width><Width>2</Width></r>", kCap);
  ASSERT_TRUE(bare.ok());
  XmlInfo want;
  want.Width = "2";
  EXPECT_EQ(bare.value(), want);
}

TEST(RcfgxXmlTest, OnlyUtf8DocumentsWithinTheCapAreRead) {
  RcfgxDoc plain;
  plain.declaration = "";
  std::string body = plain.Xml();
  struct Case {
    const char* name;
    std::string xml;
    uint64_t cap;
    std::string error;  // empty: read
  } cases[] = {
      {"no declaration", body, kCap, ""},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body, kCap, ""},
      {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body, kCap, ""},
      {"byte order mark", "\xEF\xBB\xBF" + body, kCap, ""},
      {"exactly the cap", body, body.size(), ""},
      {"GB2312 declared", "<?xml version=\"1.0\" encoding=\"GB2312\"?>" + body, kCap, "encoding \"GB2312\" declared"},
      {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, kCap, "encoding \"UTF-16\" declared"},
      {"Latin-1 bytes", "<r><Width>\xE9</Width></r>", kCap, "invalid UTF-8"},
      {"a cut sequence", "<r><Width>\xE6\x97</Width></r>", kCap, "invalid UTF-8"},
      {"one byte above the cap", body, body.size() - 1, "above the cap"},
      {"not XML", "no markup at all", kCap, "xml: "},
      {"an open element", "<r><Width>1</r>", kCap, "xml: "},
      {"empty", "", kCap, "xml: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = ReadRcfgxXml(c.xml, c.cap);
    auto chip = ReadDriverChipType(c.xml, c.cap);
    if (c.error.empty()) {
      ASSERT_TRUE(info.ok()) << info.error().Text();
      EXPECT_EQ(info.value().Width, "192");
      EXPECT_TRUE(chip.ok());
    } else {
      ASSERT_FALSE(info.ok());
      EXPECT_NE(info.error().Text().find(c.error), std::string::npos) << info.error().Text();
      EXPECT_FALSE(chip.ok());
    }
  }
}

TEST(RcfgxXmlTest, EntitiesOfTheDocumentTypeAreNeverExpanded) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir / "secret.txt", "TOP-SECRET");
  std::string xml = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt") +
                    "\"><!ENTITY y \"inner\">]><r><Width>&x;</Width><Height>&y;</Height></r>";
  auto info = ReadRcfgxXml(xml, kCap);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info.value().Width.find("TOP-SECRET"), std::string::npos);
  EXPECT_EQ(info.value().Height.find("inner"), std::string::npos);
}

TEST(RcfgxXmlTest, DriverChipTypeTextIsReadDirectlyInsideTheElement) {
  RcfgxDoc doc;
  doc.chipCode = "";
  doc.driverChipText = "MBI5754";
  auto chip = ReadDriverChipType(doc.Xml(), kCap);
  ASSERT_TRUE(chip.ok());
  EXPECT_EQ(chip.value(), "MBI5754");
  auto none = ReadDriverChipType("<r/>", kCap);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), "");
}

TEST(RcfgxXmlTest, ChipCodesNameTheirChips) {
  struct Case {
    const char* code;
    const char* chip;
  } known[] = {
      {"33", "MBI5153"},   {"81", "ICN2053"},   {"107", "ICND2055"},  {"118", "ICND2065"}, {"119", "MBI5253B"},
      {"122", "SM16259"},  {"148", "MBI5759"},  {"158", "ICN2053"},   {"167", "ICND2076"}, {"174", "XM11202"},
      {"176", "SCL8081"},  {"177", "MBI5754"},  {"179", "MBI5254"},   {"193", "XM11202"},  {"194", "XM11202"},
      {"221", "SM16389"},  {"247", "XM11202"},  {"300", "MBI5153"},   {"0", "MBI5153"},    {"0158", "ICN2053"},
      {"4294967295", "MBI5153"},
  };
  for (const Case& c : known) {
    SCOPED_TRACE(c.code);
    auto chip = ChipNameOfCode(c.code);
    ASSERT_TRUE(chip.ok()) << chip.error().Text();
    EXPECT_EQ(chip.value(), c.chip);
  }
  for (const char* bad : {"abc", " 33 ", "33 ", "+33", "-1", "3.5", "0x21", "4294967296", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    auto chip = ChipNameOfCode(bad);
    ASSERT_FALSE(chip.ok());
    EXPECT_EQ(chip.error().Text().rfind("ParseUint chipCode failed: parsing \"" + std::string(bad) + "\": ", 0), 0u)
        << chip.error().Text();
  }
}

TEST(RcfgxXmlTest, TheXmlEntryIsFoundByItsExactEnding) {
  EXPECT_EQ(GetXmlEntry({{"a.bin", "b"}, {"cab.xml", "x"}}).value(), "x");
  EXPECT_EQ(GetXmlEntry({{"dir/cab.xml", "x"}}).value(), "x");
  for (const auto& entries : std::vector<std::map<std::string, std::string>>{
           {}, {{"cab.XML", "x"}}, {{"xml", "x"}}, {{"cab.xml.bak", "x"}}, {{"cab.rcfgx2", "x"}}}) {
    auto xml = GetXmlEntry(entries);
    ASSERT_FALSE(xml.ok());
    EXPECT_EQ(xml.error().Text(), "illegal file, not found any xml file");
  }
}

TEST(RcfgxXmlTest, ImportedNamesComeFromTheFileName) {
  struct Case {
    const char* file;
    const char* name;
    const char* stored;
  } cases[] = {
      {"P2.5_front_v3.rcfgx", "P2", "v3.rcfgx"},
      {"cabinet.rcfgx", "cabinet", "cabinet.rcfgx"},
      {"noext", "noext", "noext"},
      {"dir/sub_x/cab.rcfgx", "dir/sub_x/cab", "cab.rcfgx"},
      {"a_b\\c.rcfgx", "a_b\\c", "c.rcfgx"},
      {"x_..\\..\\evil", "x_", "evil"},
      {"trailing_", "trailing_", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(RcfgxRecordName(c.file), c.name);
    EXPECT_EQ(RcfgxStoredPart(c.file), c.stored);
  }
}

TEST(RcfgxRecordJsonTest, RecordsWriteTheirKeysWithTheModuleFlattened) {
  RcfgxFileInfo r;
  r.ID = 7;
  r.CreateTime = 1700000000123;
  r.Version = "V1";
  r.FilePath = "/data/rcfgx/1_a.rcfgx";
  r.CabinetInfo = {"Cab", {"500", "1000"}, "Maker", "M1", "2.5", "100W", "8kg", "192", "384"};
  r.ModuleInfo.Chip = "ICN2053";
  r.ModuleInfo.DriverChipType.ChipCode = "158";
  r.ModuleInfo.PixCols = "96";
  r.ModuleInfo.PixRows = "48";
  r.ModuleInfo.DecodeType = "138";
  r.ModuleInfo.DataGroup = "2";
  r.ModuleInfo.DataDirectType = "1";
  r.ModuleInfo.OEPolarity = "0";
  r.ModuleInfo.ScanType = "16";
  EXPECT_EQ(json::Encode(r),
            R"({"id":7,"createTime":1700000000123,"version":"V1","cabinetInfo":{"name":"Cab","size":{"width":"500",)"
            R"("height":"1000"},"producer":"Maker","model":"M1","pitch":"2.5","power":"100W","weight":"8kg",)"
            R"("pixelCols":"192","pixelRows":"384"},"moduleInfo":{"chip":"ICN2053","pixelCols":"96","pixelRows":"48",)"
            R"("decodeType":"138","dataGroup":"2","layout":"1","OEPolarity":"0","scanType":"16"}})");
  RcfgxFileInfo back;
  ASSERT_FALSE(json::Decode(json::Encode(r), &back));
  r.FilePath.clear();
  r.ModuleInfo.DriverChipType.ChipCode.clear();
  EXPECT_EQ(back, r);

  VirtualCabinetData v{3, 48, 96, "P", "M", "2.5", {"500", "1000"}, "8kg", "100W", 1700000000123, "Cab"};
  EXPECT_EQ(json::Encode(v),
            R"({"id":3,"pixelRows":48,"pixelCols":96,"producer":"P","model":"M","pitch":"2.5",)"
            R"("size":{"width":"500","height":"1000"},"weight":"8kg","power":"100W","createTime":1700000000123,)"
            R"("name":"Cab"})");
}

}  // namespace
}  // namespace pylora::cabinetpacket
