// Card addresses of the receiving-card parameter records and the codings of
// the cabinet configuration's values into record data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pylora::cabinetpacket {

// ---- card addresses ----
inline constexpr uint32_t CabinetVYXValidTagAddr = 0x06000200;
inline constexpr uint32_t CabinetNameAddr = 0x060002C0;
inline constexpr uint32_t CabinetMenufactureAddr = 0x060002A0;
inline constexpr uint32_t ModuleWidthAddr = 0x0200000A;
inline constexpr uint32_t ModuleHeightAddr = 0x0200000B;
inline constexpr uint32_t ChipNumInFlash = 0x02000010;
inline constexpr uint32_t ModuleColNum = 0x02000015;
inline constexpr uint32_t ModuleRowNum = 0x02000016;
inline constexpr uint32_t CabinetWidth = 0x02000017;
inline constexpr uint32_t CabinetHeight = 0x02000019;
inline constexpr uint32_t RgbOrderAddr = 0x0200005C;
inline constexpr uint32_t FlashPointTableAddr = 0x03000000;
inline constexpr uint32_t FlashTopoAddr = 0x03002000;
inline constexpr uint32_t ScreenGrayscaleAddr = 0x02000025;
inline constexpr uint32_t AntiGammaTableAddr = 0x44000000;
inline constexpr uint32_t RxCorrectionOnAddr = 0x02000051;
inline constexpr uint32_t LowGraySwitchEffectAddr = 0x0200049E;
inline constexpr uint32_t LowGraySwitchAddr = 0x010000C7;
inline constexpr uint32_t RxDisplayModeWhenNoSignalAddr = 0x02000053;
inline constexpr uint32_t EMCOptimizationAddr = 0x0200007A;
inline constexpr uint32_t RvBrightDecayEnAddr = 0x02000079;
inline constexpr uint32_t RvCardLightEnableAddr = 0x02000099;
inline constexpr uint32_t CorrectionThresholdSwitchAddr = 0x020004F4;
inline constexpr uint32_t LowThresholdRAddr = 0x0200009D;
inline constexpr uint32_t LowThresholdGAddr = 0x0200009F;
inline constexpr uint32_t LowThresholdBAddr = 0x020000A1;
inline constexpr uint32_t ThresholdInterValAddr = 0x020004FE;
inline constexpr uint32_t ThresholdCoefficientRAddr = 0x020000A5;
inline constexpr uint32_t ThresholdCoefficientGAddr = 0x020000A7;
inline constexpr uint32_t ThresholdCoefficientBAddr = 0x020000A9;
inline constexpr uint32_t GammaTable8BitAddr = 0x33000000;
inline constexpr uint32_t GammaTable10BitAddr = 0x33100000;
inline constexpr uint32_t AntiGammaBitWidthAddr = 0x020004C2;

inline constexpr uint32_t FlashTopoAddrOffset = 16;
inline constexpr uint8_t DefauleGrayScale = 16;
inline constexpr size_t kNameFieldLen = 32;
inline constexpr size_t kAntiGammaTableLen = 1536;

// ---- codings ----
std::string LE16(uint16_t value);
std::string LE32(uint32_t value);

// decimal(x): the text as a signed decimal integer, 0 when it is not one.
int64_t DecimalOrZero(std::string_view text);

// The low 8 bits of numerator / denominator truncated toward zero;
// denominator must not be 0.
uint8_t QuotientLow8(int64_t numerator, int64_t denominator);

struct CorrectionFlags {
  bool chroma = false;
  bool multilayer = false;
  bool lowGray = false;
  bool dynamic = false;
  bool brightness = false;
  bool edgeCorrection = false;
};

// The byte at the correction switch address.
uint8_t CorrectionByte(const CorrectionFlags& flags);

uint8_t AbnormalImageByte(uint8_t imageTypeWhenNoLink, uint8_t imageTypeWhenNoVideo);

uint8_t OptimizationLevelByte(uint8_t level);

// The low 16 bits of coefficient × 2047 rounded half away from zero (0 for a
// value that is not finite).
uint16_t CoefficientValue(double coefficient);

// Three gray values of 5 bits each, red lowest.
uint16_t ThresholdInterValue(uint8_t grayR, uint8_t grayG, uint8_t grayB);

// The colour order byte; false when the text cannot form one.
bool RgbOrderCode(std::string_view rgbCode, uint8_t* out);

// A 32-byte field: per UTF-8 character the low 8 bits of its code point at
// the offset where it starts; an invalid byte counts as one character
// U+FFFD. Text beyond 32 bytes is cut.
std::string NameField(std::string_view text);

// One byte per "-"-separated element: 0 for "0" (or a text that is not an
// unsigned decimal number), 1 for any larger number.
std::string PointTableData(std::string_view pointTable);

// Every entry shifted left by 8 as 32-bit little-endian, in order.
std::string GammaData(const std::vector<uint32_t>& gammaTable);

// 512 one-byte entries, then 512 little-endian 16-bit entries.
const std::array<uint8_t, kAntiGammaTableLen>& AntiGammaTable();

}  // namespace pylora::cabinetpacket
