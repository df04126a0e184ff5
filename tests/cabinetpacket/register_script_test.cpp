// Register scripts turned into write records, whole binaries and read
// commands; OTP programming blocks; register answers; the configuration
// binary of a whole record and its declared files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/parameter_record.h"
#include "cabinetpacket/internal/common/record_codings.h"
#include "cabinetpacket/internal/common/register_script.h"

namespace pylora::cabinetpacket {
namespace {

std::string Hex(std::string_view bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string Bytes_(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

uint32_t ReadLE(std::string_view b, size_t offset, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[offset + i])) << (8 * i);
  return v;
}

// (address, data length) of each record.
std::vector<std::pair<uint32_t, uint32_t>> Addresses(std::string_view records) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  size_t pos = 0;
  while (pos + 32 <= records.size()) {
    const uint32_t total = ReadLE(records, pos, 4);
    out.emplace_back(ReadLE(records, pos + 6, 4), ReadLE(records, pos + 10, 4));
    if (total < 32) break;
    pos += total;
  }
  EXPECT_EQ(pos, records.size()) << "records do not end where the bytes end";
  return out;
}

constexpr const char* kTwoLineScript =
    "// #define REG 0x10\n"
    "REGS.WRITE(0x00, 0x00, 0x00, REG, 0x00, 0x02, 0xAB, 0xCD);\n";

const std::string kRecord =
    "22 00 00 00 01 00 10 00 00 00 02 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 AB CD";

class RegisterScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { V().SetLogger(log_); }
  VYXManager& V() { return ctx_.Vyx(); }

  std::shared_ptr<testing::CaptureLogger> log_ = std::make_shared<testing::CaptureLogger>();
  CabinetContext ctx_;
};

TEST_F(RegisterScriptTest, TwoLineScriptGivesOneWriteRecordAndAWholeBinary) {
  nerror::Result<Bytes> info = V().GenerateWriteInfoBin(kTwoLineScript);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(Hex(info.value()), kRecord);

  nerror::Result<Bytes> bin = V().GenerateWriteRegisterBin(kTwoLineScript);
  ASSERT_TRUE(bin.ok()) << bin.error().Text();
  ASSERT_EQ(bin.value().size(), 98u);
  EXPECT_EQ(bin.value().substr(0, 4), "RCCB");
  EXPECT_EQ(ReadLE(bin.value(), 4, 4), 98u);
  EXPECT_EQ(bin.value().substr(64), info.value());
  // The checksum sits right behind the total length.
  EXPECT_EQ(ReadLE(bin.value(), 8, 2), 0x5702u);
  EXPECT_TRUE(log_->Has("INFO GenerateWriteRegisterBin data count : 1"));
}

// Write scripts that fail the whole parse, and what the same arguments give
// in a read command.
TEST_F(RegisterScriptTest, WriteScriptsThatFailAndTheirReadForms) {
  struct Case {
    const char* name;
    std::string writeArgs;   // a REGS.WRITE line
    std::string readHex;     // the read command's bytes with the same arguments
  };
  const std::string def = "#define BIG 0x1234\n";
  const Case cases[] = {
      {"length mismatch", "0x00, 0x00, 0x00, 0x10, 0x00, 0x03, 0xAB, 0xCD", "00 00 00 10 00 03 AB CD"},
      {"upper-case prefix", "0X00, 0x00, 0x00, 0x10, 0x00, 0x02, 0xAB, 0xCD", "00 00 00 10 00 02 AB CD"},
      {"over a byte", "0x00, 0x00, 0x00, 0x100, 0x00, 0x02, 0xAB, 0xCD", "00 00 00 00 02 AB CD"},
      {"name over a byte", "0x00, 0x00, 0x00, BIG, 0x00, 0x02, 0xAB, 0xCD", "00 00 00 00 02 AB CD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string write = "// " + def + "REGS.WRITE(" + c.writeArgs + ");";
    nerror::Result<Bytes> bin = V().GenerateWriteRegisterBin(write);
    EXPECT_EQ(bin.error().GetCode(), nerror::InvalidParam);
    EXPECT_EQ(bin.error().Description(), "command data worng");
    EXPECT_TRUE(bin.value().empty());
    nerror::Result<Bytes> info = V().GenerateWriteInfoBin(write);
    EXPECT_TRUE(info.ok());
    EXPECT_TRUE(info.value().empty());

    nerror::Result<std::vector<Bytes>> read = V().GenerateReadRegisterBin(def + "REGS.READ(" + c.writeArgs + ");");
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value().size(), 1u);
    EXPECT_EQ(Hex(read.value()[0]), c.readHex);
  }
}

TEST_F(RegisterScriptTest, LinesThatTheWriteParsePassesOver) {
  // Comment lines only: nothing to write.
  const std::string comments = "// REGS.WRITE(0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x01);\n  // second\r\n\n";
  nerror::Result<Bytes> bin = V().GenerateWriteRegisterBin(comments);
  EXPECT_EQ(bin.error().GetCode(), nerror::InvalidParam);
  EXPECT_EQ(bin.error().Description(), "SerializeBinBinary input size is empty");
  EXPECT_TRUE(bin.value().empty());
  nerror::Result<Bytes> info = V().GenerateWriteInfoBin(comments);
  EXPECT_TRUE(info.ok());
  EXPECT_TRUE(info.value().empty());

  // A "delay" line is passed over even when it holds a (bad) write command;
  // a definition line outside a comment is passed over too.
  const std::string script =
      "#define REG 0x10\r\n"
      "REGS.WRITE(0x00, 0x00, 0x00, 0x11, 0x00, 0x05); delay 10\n"
      "REGS.WRITE(0x00, 0x00, 0x00, REG, 0x00, 0x02, 0xAB, 0xCD);\n";
  info = V().GenerateWriteInfoBin(script);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(Hex(info.value()), kRecord);
}

TEST(RegisterScriptParserTest, DefinitionsAndCommandsAreFoundAsTheNotationSays) {
  // The later definition wins; a definition needs "0x" and a digit.
  ScriptDefines defs = CollectDefines("#define A 0x01\n// #define A 0x02\n#define B 0X03\n#define C 0x\n#define D  0x4");
  EXPECT_EQ(defs, (ScriptDefines{{"A", "0x02"}}));

  // Commands need a non-empty argument text, ")" then ";"; a read command on a
  // comment line counts.
  auto read = SerializeReadBinary("REGS.READ();REGS.READ(1)x REGS.READ(0x1, 2);// REGS.READ(FF);");
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value().size(), 2u);
  EXPECT_EQ(Hex(read.value()[0]), "01 02");
  EXPECT_EQ(Hex(read.value()[1]), "FF");

  // Two commands on one line are checked together: the line fails.
  auto two = SerializeWriteBinary(
      "REGS.WRITE(0,0,0,1,0,1,5); REGS.WRITE(0,0,0,2,0,1,6);");
  EXPECT_EQ(two.error().Description(), "command data worng");

  // Lengths wrap modulo 65536: FF FA plus 6 is 0, never a count.
  EXPECT_FALSE(JudgeWriteParam(FindCommands("REGS.WRITE(0,0,0,0,FF,FA);", "REGS.WRITE"), {}));
  EXPECT_TRUE(JudgeWriteParam(FindCommands("REGS.WRITE(0,0,0,0,0,0);", "REGS.WRITE"), {}));

  auto empty = SerializeReadBinary("nothing here");
  EXPECT_EQ(empty.error().GetCode(), nerror::InvalidParam);
  EXPECT_EQ(empty.error().Description(), "SerializeBinBinary input size is empty");
}

// Lines whose write commands are whole only together: each piece would
// become a record without its length, so the line fails.
TEST(RegisterScriptParserTest, ALineFailsUnlessEachOfItsWriteCommandsIsWhole) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"two pieces of one command", "REGS.WRITE(0,0,0,1); REGS.WRITE(0,2,AB,CD);"},
      {"pieces beside a broken name",
       "REGS.W\x9cITE(0,0,0,1,0,1,5); REGS.WRITE(0,0,05); REGS.WRITE(0,0,1,5); REGS.WR,0,1,>,2,0,1,>);\ndelay 5\n"},
      {"a command of five bytes", "REGS.WRITE(0,0,0,1,0);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = c.script.substr(0, c.script.find('\n'));
    EXPECT_FALSE(JudgeWriteParam(FindCommands(line, "REGS.WRITE"), {}));
    auto writes = SerializeWriteBinary(c.script);
    EXPECT_EQ(writes.error().GetCode(), nerror::InvalidParam);
    EXPECT_EQ(writes.error().Description(), "command data worng");
    EXPECT_TRUE(writes.value().empty());
  }
}

TEST_F(RegisterScriptTest, OtpBlocksPerSlot) {
  IcData data{0x1234, 2, {"AAAA", "AQID"}};
  nerror::Result<Bytes> otp = V().GenerateOtpBin(7, 1, data);
  ASSERT_TRUE(otp.ok());
  ASSERT_EQ(otp.value().size(), 512u);
  EXPECT_EQ(otp.value().substr(0, 256), std::string(256, '\0'));
  EXPECT_EQ(Hex(otp.value().substr(256, 11)), "07 FF 34 12 01 06 00 03 01 02 03");
  EXPECT_EQ(otp.value().substr(267), std::string(245, '\0'));

  // A bad base64 text: the whole groups before the fault are used.
  otp = V().GenerateOtpBin(0x107, 0, IcData{0x51234, 1, {"AQIDBA!!"}});
  ASSERT_TRUE(otp.ok());
  EXPECT_EQ(Hex(otp.value().substr(0, 11)), "07 FF 34 12 00 06 00 03 01 02 03");
  EXPECT_TRUE(log_->Mentions("base64"));

  // 248 bytes fill a block exactly; 249 would not fit.
  std::string fits = std::string(248, '\x01');
  auto b64 = [](const std::string& raw) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= raw.size(); i += 3) {
      uint32_t n = (uint8_t(raw[i]) << 16) | (uint8_t(raw[i + 1]) << 8) | uint8_t(raw[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out.push_back(k[(n >> s) & 63]);
    }
    if (raw.size() - i == 1) {
      uint32_t n = uint8_t(raw[i]) << 16;
      out += {k[n >> 18], k[(n >> 12) & 63], '=', '='};
    } else if (raw.size() - i == 2) {
      uint32_t n = (uint8_t(raw[i]) << 16) | (uint8_t(raw[i + 1]) << 8);
      out += {k[n >> 18], k[(n >> 12) & 63], k[(n >> 6) & 63], '='};
    }
    return out;
  };
  otp = V().GenerateOtpBin(1, 1, IcData{1, 1, {b64(fits)}});
  ASSERT_TRUE(otp.ok());
  ASSERT_EQ(otp.value().size(), 256u);
  EXPECT_EQ(static_cast<uint8_t>(otp.value()[7]), 248);
  EXPECT_EQ(ReadLE(otp.value(), 5, 2), 248u);

  otp = V().GenerateOtpBin(1, 1, IcData{1, 3, {"AQID", b64(std::string(249, '\x01'))}});
  EXPECT_EQ(otp.error().GetCode(), nerror::InvalidParam);
  EXPECT_TRUE(otp.value().empty());

  // Slots beyond the contents give nothing, whatever their bits.
  otp = V().GenerateOtpBin(1, 1, IcData{1, 0xFF, {}});
  ASSERT_TRUE(otp.ok());
  EXPECT_TRUE(otp.value().empty());
}

TEST_F(RegisterScriptTest, RegisterAnswersGiveTheWritesLeftPerSlot) {
  nerror::Result<RegisterAckData> empty = V().CheckRegister(0, "R", Bytes_({0, 1, 0xFF, 0xFF, 1, 2, 3, 4}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().RegisterName, "R");
  EXPECT_EQ(empty.value().RestNum, std::vector<int>(16, -1));
  EXPECT_TRUE(log_->Has("INFO uuid empty"));

  nerror::Result<RegisterAckData> shortAnswer = V().CheckRegister(0, "R", Bytes_({1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(shortAnswer.error().GetCode(), nerror::InvalidParam);
  EXPECT_EQ(shortAnswer.value(), RegisterAckData{});

  Bytes answer = Bytes_({0, 0, 0x03, 0x00, 0, 0, 0, 0, /* ack */ 1, 0x01, 0x00, 0x02, 0, 0, 0, 0});
  nerror::Result<RegisterAckData> checked = V().CheckRegister(9, "OTP", answer);
  ASSERT_TRUE(checked.ok());
  std::vector<int> want(16, -1);
  want[0] = 2;
  want[1] = -2;
  EXPECT_EQ(checked.value().RestNum, want);
  EXPECT_TRUE(log_->Has("INFO slaveReqValue failed 1"));

  // Slot 15 takes the top two bits of the OTP value.
  answer = Bytes_({0, 0, 0x00, 0x80, 0, 0, 0, 0, 1, 0x00, 0x80, 0, 0, 0, 0xC0, 0});
  checked = V().CheckRegister(0, "OTP", answer);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked.value().RestNum[15], 3);
}

TEST_F(RegisterScriptTest, EmptyRecordGivesTheFixedGroupsInOrder) {
  CabinetFileInfo record;
  nerror::Result<Bytes> bin = V().GenerateBin(record);
  ASSERT_TRUE(bin.ok()) << bin.error().Text();
  const std::string expected = V().GenerateVyxValidTagBin().value() +
                               V().GenerateCabinetBaseInfoBin(record.BaseInfo).value() +
                               V().GenerateCabinetFuncCfgBin(record.CabinetFuncCfgInfo).value() +
                               V().GenerateGammaBin({}, 8).value() + V().GenerateGammaBin({}, 10).value() +
                               V().GenerateDefaultValueBin().value();
  EXPECT_EQ(bin.value(), MakeCabinetConfigBinary(expected));
  auto records = Addresses(std::string_view(bin.value()).substr(64));
  ASSERT_GE(records.size(), 9u);
  EXPECT_EQ(records.front().first, CabinetVYXValidTagAddr);
  EXPECT_EQ(records[1].first, CabinetNameAddr);
  EXPECT_EQ(records[2].first, CabinetMenufactureAddr);
  // Two gamma groups of three records with no data, then the defaults.
  const size_t n = records.size();
  for (size_t i = n - 9; i < n - 3; ++i) EXPECT_EQ(records[i].second, 0u) << i;
  EXPECT_EQ(records[n - 9].first, GammaTable8BitAddr);
  EXPECT_EQ(records[n - 6].first, GammaTable10BitAddr);
  EXPECT_EQ(records[n - 1].first, AntiGammaTableAddr);
  EXPECT_TRUE(log_->Has("INFO WriteInfoBin len is 0"));

  EXPECT_EQ(V().GenerateBin(record).value(), bin.value());

  // The register script's records go between the function records and gamma.
  record.ParameterAdjust.Rcvparameter = kTwoLineScript;
  Bytes withScript = V().GenerateBin(record).value();
  auto scripted = Addresses(std::string_view(withScript).substr(64));
  ASSERT_EQ(scripted.size(), n + 1);
  EXPECT_EQ(scripted[n - 9], std::make_pair(0x10u, 2u));
  EXPECT_TRUE(log_->Has("INFO WriteInfoBin len is 34"));
}

TEST_F(RegisterScriptTest, FilesInfoNamesTheDescriptionThenTheBinary) {
  for (const std::string name : {"A", ""}) {
    nerror::Result<std::vector<ConfigFile>> files = V().GenerateFilesInfo(name);
    ASSERT_TRUE(files.ok());
    EXPECT_EQ(files.value(), (std::vector<ConfigFile>{{name + ".rcfgx2", name + ".rcfgx2", "", "TQ", "AM_COG", "V1.0.0"},
                                                      {name + ".bin", name + ".bin", "", "TQ", "AM_COG", "V1.0.0"}}));
  }
}

}  // namespace
}  // namespace pylora::cabinetpacket
