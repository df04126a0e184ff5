#include "cabinetpacket/internal/cabinetpacketmanager/vyx/module_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "common/json/json.h"
#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;

ModuleFileBody FullBody() {
  ModuleFileBody b;
  b.Name = "P2.5 front";
  b.ModuleType = "Normal";
  b.PixelCols = 128;
  b.PixelRows = 64;
  b.DriverChipType = "ICN2153";
  b.DataDirectType = "LeftToRight";
  b.DriverChipNum = 16;
  b.ScanType = "Scan_32";
  b.ProtocolType = "Hub75";
  b.InterfaceType = "HUB75E";
  b.InterfaceSpeed = 25000000;
  b.InterfaceNum = 2;
  b.RgbCode = "RGB";
  b.MuxType = "Decode138";
  b.MuxSelected = 1;
  b.PointTableData = "0,1,2\r\n3,4,5";
  b.Describe = "a<b & \"c\"\nd";
  return b;
}

constexpr const char* kFullXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Config>\n"
    "    <Module>\n"
    "        <Name>P2.5 front</Name>\n"
    "        <ModuleType>Normal</ModuleType>\n"
    "        <PixelCols>128</PixelCols>\n"
    "        <PixelRows>64</PixelRows>\n"
    "        <DriverChipType>ICN2153</DriverChipType>\n"
    "        <DataDirectType>LeftToRight</DataDirectType>\n"
    "        <DriverChipNum>16</DriverChipNum>\n"
    "        <ScanType>Scan_32</ScanType>\n"
    "        <ProtocolType>Hub75</ProtocolType>\n"
    "        <InterfaceType>HUB75E</InterfaceType>\n"
    "        <InterfaceSpeed>25000000</InterfaceSpeed>\n"
    "        <InterfaceNum>2</InterfaceNum>\n"
    "        <RGBCode>RGB</RGBCode>\n"
    "        <MUXType>Decode138</MUXType>\n"
    "        <MUXSelected>1</MUXSelected>\n"
    "        <PointTableData>0,1,2&#xD;&#xA;3,4,5</PointTableData>\n"
    "        <Describe>a&lt;b &amp; &#34;c&#34;&#xA;d</Describe>\n"
    "    </Module>\n"
    "</Config>";

class ModuleFileTest : public ::testing::Test {
 protected:
  bool Edit(const ModuleFileBody& body) { return ctx_.Vyx().EditCabinetModuleFile(ModuleFileData{body}); }

  testsupport::TempDir dir_;
  CabinetContext ctx_;
};

TEST_F(ModuleFileTest, WritesTheDocumentByteForByte) {
  ModuleFileBody body = FullBody();
  body.SavePath = dir_ / "module.xml";
  ASSERT_TRUE(Edit(body));
  std::string text = ReadText(body.SavePath);
  EXPECT_EQ(text, kFullXml);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1).size(), 39u);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(ModuleFileTest, WritesEmptyAndZeroFieldsAsElements) {
  ModuleFileBody body;
  body.SavePath = dir_ / "empty.xml";
  ASSERT_TRUE(Edit(body));
  std::string text = ReadText(body.SavePath);
  EXPECT_NE(text.find("        <PixelCols>0</PixelCols>\n"), std::string::npos);
  EXPECT_NE(text.find("        <ScanType></ScanType>\n"), std::string::npos);
  EXPECT_EQ(text.find("/>"), std::string::npos);
}

TEST(ModuleXmlEscapeTest, EscapesCharacterData) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"'x' > y", "&#39;x&#39; &gt; y"},
      {"tab\there", "tab&#x9;here"},
      {"\xE5\xB1\x8F", "\xE5\xB1\x8F"},  // a character of three bytes stays
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},  // NUL is no XML character
      {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // control characters
      {"\xFF", "\xEF\xBF\xBD"},  // a byte that is no UTF-8
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate, byte by byte
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // U+FFFD itself
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // beyond the first plane
  };
  for (const auto& c : cases) {
    std::string out;
    AppendXmlEscaped(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST_F(ModuleFileTest, ReplacesAnExistingFileEntirely) {
  std::string path = dir_ / "module.xml";
  testsupport::WriteText(path, std::string(10000, 'x'));
  ModuleFileBody body = FullBody();
  body.SavePath = path;
  ASSERT_TRUE(Edit(body));
  EXPECT_EQ(ReadText(path), kFullXml);
}

TEST_F(ModuleFileTest, FailsWithoutPathOrFolder) {
  ModuleFileData none;
  ASSERT_FALSE(json::Decode("{}", &none.Module));
  EXPECT_FALSE(ctx_.Vyx().EditCabinetModuleFile(none));

  ModuleFileBody body = FullBody();
  body.SavePath = dir_ / "missing/module.xml";
  EXPECT_FALSE(Edit(body));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(ModuleFileTest, AWriteFailingPartWayLeavesTheOldFile) {
  std::string path = dir_ / "module.xml";
  const std::string old = "<old/>";
  testsupport::WriteText(path, old);
  ModuleFileBody body = FullBody();
  body.SavePath = path;
  body.PointTableData = std::string(64 * 1024, '1');

  // The cut write runs in a process started afresh, with its own folder: a
  // fork of this threaded process could inherit a lock another thread held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto cutWrite = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool failed = !Edit(body);
    const bool oldKept = ReadText(path) == old;
    // No half-written file is left behind.
    const bool alone = std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()) == 1;
    std::error_code ec;
    fs::remove_all(dir_.Path(), ec);
    std::_Exit(failed && oldKept && alone ? 0 : 1);
  };
  EXPECT_EXIT(cutWrite(), ::testing::ExitedWithCode(0), "");
}

TEST(ModuleFileBodyTest, ANumberTooWideForItsFieldFailsTheBody) {
  ModuleFileBody body;
  vyx::Error err = json::Decode(R"({"savePath":"/x","DriverChipNum":300})", &body);
  EXPECT_TRUE(err);
  EXPECT_TRUE(body.SavePath.empty());  // nothing taken from a body that fails
  ASSERT_FALSE(json::Decode(R"({"savePath":"/x","rgbcode":"GRB","DriverChipNum":255})", &body));
  EXPECT_EQ(body.RgbCode, "GRB");
  EXPECT_EQ(body.DriverChipNum, 255);
}

}  // namespace
}  // namespace pylora::cabinetpacket
