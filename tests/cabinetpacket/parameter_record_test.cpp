// The addressed receiving-card record and its container, byte for byte.
#include "cabinetpacket/internal/common/parameter_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

std::string Zeros(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? " 00" : "00";
  return out;
}

std::string Encode(uint16_t cardType, uint32_t addr, uint16_t wait, uint16_t poll, uint16_t pollWait,
                   std::string_view data) {
  auto r = TransformDataToBin(cardType, addr, static_cast<uint32_t>(data.size()), wait, poll, pollWait, data);
  EXPECT_FALSE(r.error());
  return r.value();
}

TEST(ParameterRecordTest, RecordsEncodeTheirHeaderFieldsAtUnalignedOffsets) {
  struct Case {
    const char* name;
    std::string record;
    std::string hex;
  };
  const Case cases[] = {
      {"valid tag", Encode(1, 0x06000200, 50, 0, 0, "\x5A"),
       "21 00 00 00 01 00 00 02 00 06 01 00 00 00 32 00 00 00 00 00 " + Zeros(12) + " 5A"},
      {"every field distinct", Encode(0x0102, 0x11223344, 0xA1A2, 0xB1B2, 0xC1C2, std::string("\x00\xFF", 2)),
       "22 00 00 00 02 01 44 33 22 11 02 00 00 00 A2 A1 B2 B1 C2 C1 " + Zeros(12) + " 00 FF"},
      {"without data", Encode(1, 0x02000051, 0, 50, 0, ""),
       "20 00 00 00 01 00 51 00 00 02 00 00 00 00 00 00 32 00 00 00 " + Zeros(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.record), c.hex);
  }
}

TEST(ParameterRecordTest, ContainerCarriesLengthAndChecksumOfItsRecords) {
  const std::string tag = Encode(1, 0x06000200, 50, 0, 0, "\x5A");
  struct Case {
    const char* name;
    std::string records;
    size_t length;
    std::string headHex;  // the first ten bytes
  };
  const Case cases[] = {
      {"valid tag only", tag, 97, "52 43 43 42 61 00 00 00 0C 56"},
      {"no records", "", 64, "52 43 43 42 40 00 00 00 55 55"},
      // 0x5555 + 2 x 0xB7
      {"the same record twice", tag + tag, 130, "52 43 43 42 82 00 00 00 C3 56"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bin = MakeCabinetConfigBinary(c.records);
    ASSERT_EQ(bin.size(), c.length);
    EXPECT_EQ(Hex(bin.substr(0, 10)), c.headHex);
    EXPECT_EQ(Hex(bin.substr(10, 54)), Zeros(54));
    EXPECT_EQ(bin.substr(64), c.records);  // kept as given, duplicates too
  }
}

TEST(ParameterRecordTest, ChecksumWrapsModulo65536) {
  // Data bytes of 0xFF and one last byte chosen so that the record's bytes
  // sum to 65536 - 0x5555.
  std::string data(170, '\xFF');
  data.back() = '\0';
  std::string record = Encode(1, 0, 0, 0, 0, data);
  unsigned sum = 0;
  for (unsigned char c : record) sum += c;
  const unsigned wanted = 65536 - 0x5555;
  ASSERT_LT(sum, wanted);
  ASSERT_LE(wanted - sum, 255u);
  data.back() = static_cast<char>(wanted - sum);
  record = Encode(1, 0, 0, 0, 0, data);
  const std::string bin = MakeCabinetConfigBinary(record);
  EXPECT_EQ(Hex(bin.substr(8, 2)), "00 00");
  // One byte more carries past the wrap.
  const std::string more = MakeCabinetConfigBinary(record + std::string(1, '\x07'));
  EXPECT_EQ(Hex(more.substr(8, 2)), "07 00");
}

}  // namespace
}  // namespace pylora::cabinetpacket
