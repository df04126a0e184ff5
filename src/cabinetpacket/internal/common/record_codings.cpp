#include "cabinetpacket/internal/common/record_codings.h"

#include <algorithm>
#include <cmath>

#include "cabinetpacket/api/model/cabinet_records.h"
#include "cabinetpacket/internal/common/cfg_helpers.h"

namespace pylora::cabinetpacket {

namespace {

// round(1023 x ((k + 1) / 262144)^(1/2.2)) for k = 0..511, five entries
// (k = 0, 29, 264, 334, 349) one lower, as the cards were calibrated.
constexpr uint8_t kAntiGammaLow[512] = {
    3, 5, 6, 7, 7, 8, 9, 9, 10, 10, 10, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15,
    15, 15, 16, 16, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 19, 20, 20, 20, 20, 20,
    21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 24, 25,
    25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 27, 27, 27, 27, 27, 27, 27, 28, 28, 28, 28, 28,
    28, 28, 28, 29, 29, 29, 29, 29, 29, 29, 29, 30, 30, 30, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31,
    31, 31, 31, 32, 32, 32, 32, 32, 32, 32, 32, 32, 33, 33, 33, 33, 33, 33, 33, 33, 33, 34, 34, 34,
    34, 34, 34, 34, 34, 34, 34, 35, 35, 35, 35, 35, 35, 35, 35, 35, 35, 36, 36, 36, 36, 36, 36, 36,
    36, 36, 36, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 38, 38, 38, 38, 38, 38, 38, 38, 38, 38, 38,
    39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 41,
    41, 41, 41, 41, 41, 41, 41, 41, 41, 41, 41, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 43,
    43, 43, 43, 43, 43, 43, 43, 43, 43, 43, 43, 43, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44,
    44, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46,
    46, 46, 46, 47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 48, 48, 48, 48, 48, 48, 48,
    48, 48, 48, 48, 48, 48, 48, 48, 49, 49, 49, 49, 49, 49, 49, 49, 49, 49, 49, 49, 49, 49, 49, 50,
    50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51,
    51, 51, 51, 51, 51, 52, 52, 52, 52, 52, 52, 52, 52, 52, 52, 52, 52, 52, 52, 52, 52, 53, 53, 53,
    53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54,
    54, 54, 54, 54, 54, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 56, 56,
    56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 57, 57, 57, 57, 57, 57, 57, 57,
    57, 57, 57, 57, 57, 57, 57, 57, 57, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58,
    58, 58, 58, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 60, 60,
    60, 60, 60, 60, 60, 60, 60, 60,
};

// round(1023 x ((k + 1) / 512)^(1/2.2)) for k = 0..511.
constexpr uint16_t kAntiGammaHigh[512] = {
    60, 82, 99, 113, 125, 136, 145, 154, 163, 171, 179, 186, 193, 199, 206, 212,
    218, 223, 229, 234, 240, 245, 250, 255, 259, 264, 269, 273, 277, 282, 286, 290,
    294, 298, 302, 306, 310, 314, 317, 321, 325, 328, 332, 335, 339, 342, 345, 349,
    352, 355, 359, 362, 365, 368, 371, 374, 377, 380, 383, 386, 389, 392, 395, 398,
    400, 403, 406, 409, 411, 414, 417, 419, 422, 425, 427, 430, 432, 435, 437, 440,
    442, 445, 447, 450, 452, 455, 457, 459, 462, 464, 467, 469, 471, 473, 476, 478,
    480, 482, 485, 487, 489, 491, 494, 496, 498, 500, 502, 504, 506, 509, 511, 513,
    515, 517, 519, 521, 523, 525, 527, 529, 531, 533, 535, 537, 539, 541, 543, 545,
    547, 549, 551, 552, 554, 556, 558, 560, 562, 564, 566, 567, 569, 571, 573, 575,
    577, 578, 580, 582, 584, 585, 587, 589, 591, 593, 594, 596, 598, 599, 601, 603,
    605, 606, 608, 610, 611, 613, 615, 616, 618, 620, 621, 623, 625, 626, 628, 630,
    631, 633, 634, 636, 638, 639, 641, 642, 644, 646, 647, 649, 650, 652, 653, 655,
    657, 658, 660, 661, 663, 664, 666, 667, 669, 670, 672, 673, 675, 676, 678, 679,
    681, 682, 684, 685, 687, 688, 690, 691, 692, 694, 695, 697, 698, 700, 701, 703,
    704, 705, 707, 708, 710, 711, 712, 714, 715, 717, 718, 719, 721, 722, 724, 725,
    726, 728, 729, 730, 732, 733, 734, 736, 737, 739, 740, 741, 743, 744, 745, 747,
    748, 749, 750, 752, 753, 754, 756, 757, 758, 760, 761, 762, 764, 765, 766, 767,
    769, 770, 771, 772, 774, 775, 776, 778, 779, 780, 781, 783, 784, 785, 786, 788,
    789, 790, 791, 793, 794, 795, 796, 797, 799, 800, 801, 802, 804, 805, 806, 807,
    808, 810, 811, 812, 813, 814, 816, 817, 818, 819, 820, 822, 823, 824, 825, 826,
    827, 829, 830, 831, 832, 833, 834, 836, 837, 838, 839, 840, 841, 842, 844, 845,
    846, 847, 848, 849, 850, 852, 853, 854, 855, 856, 857, 858, 859, 861, 862, 863,
    864, 865, 866, 867, 868, 869, 871, 872, 873, 874, 875, 876, 877, 878, 879, 880,
    881, 883, 884, 885, 886, 887, 888, 889, 890, 891, 892, 893, 894, 895, 897, 898,
    899, 900, 901, 902, 903, 904, 905, 906, 907, 908, 909, 910, 911, 912, 913, 914,
    915, 916, 918, 919, 920, 921, 922, 923, 924, 925, 926, 927, 928, 929, 930, 931,
    932, 933, 934, 935, 936, 937, 938, 939, 940, 941, 942, 943, 944, 945, 946, 947,
    948, 949, 950, 951, 952, 953, 954, 955, 956, 957, 958, 959, 960, 961, 962, 963,
    964, 965, 966, 967, 968, 969, 970, 971, 971, 972, 973, 974, 975, 976, 977, 978,
    979, 980, 981, 982, 983, 984, 985, 986, 987, 988, 989, 990, 991, 992, 992, 993,
    994, 995, 996, 997, 998, 999, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1006, 1007, 1008,
    1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1018, 1019, 1020, 1021, 1022, 1023,
};

std::array<uint8_t, kAntiGammaTableLen> BuildAntiGammaTable() {
  std::array<uint8_t, kAntiGammaTableLen> table{};
  std::copy(std::begin(kAntiGammaLow), std::end(kAntiGammaLow), table.begin());
  for (size_t k = 0; k < 512; ++k) {
    table[512 + 2 * k] = static_cast<uint8_t>(kAntiGammaHigh[k] & 0xFF);
    table[512 + 2 * k + 1] = static_cast<uint8_t>(kAntiGammaHigh[k] >> 8);
  }
  return table;
}

bool InRange(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Decodes one UTF-8 character at text[i]; an invalid or cut sequence reads
// as U+FFFD one byte wide.
uint32_t DecodeRune(std::string_view text, size_t i, size_t* width) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = at(i);
  *width = 1;
  if (b0 < 0x80) return b0;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  uint32_t cp = 0;
  if (InRange(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (InRange(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (InRange(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0xFFFD;
  }
  if (i + need >= text.size()) return 0xFFFD;
  for (size_t k = 1; k <= need; ++k) {
    const uint8_t b = at(i + k);
    if (k == 1 ? !InRange(b, lo, hi) : !InRange(b, 0x80, 0xBF)) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  *width = need + 1;
  return cp;
}

void ReplaceAll(std::string& text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c == from) {
      out.append(to);
    } else {
      out.push_back(c);
    }
  }
  text.swap(out);
}

}  // namespace

std::string LE16(uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string LE32(uint32_t value) {
  std::string out(4, '\0');
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

int64_t DecimalOrZero(std::string_view text) {
  int64_t value = 0;
  std::string error;
  return ParseInt64(text, &value, &error) ? value : 0;
}

uint8_t QuotientLow8(int64_t numerator, int64_t denominator) {
  // The most negative value over -1 does not fit: negate in unsigned arithmetic.
  if (denominator == -1) return static_cast<uint8_t>(uint64_t{0} - static_cast<uint64_t>(numerator));
  return static_cast<uint8_t>(static_cast<uint64_t>(numerator / denominator));
}

uint8_t CorrectionByte(const CorrectionFlags& flags) {
  uint8_t value = 0;
  if (flags.chroma || flags.brightness) value |= 0x01;
  if (flags.brightness) value |= 0x02;
  if (!flags.edgeCorrection) value |= 0x08;
  if (flags.multilayer) value |= 0x10;
  if (flags.dynamic) value |= 0x40;
  return value;
}

uint8_t AbnormalImageByte(uint8_t imageTypeWhenNoLink, uint8_t imageTypeWhenNoVideo) {
  uint8_t value = static_cast<uint8_t>(0xF0 | imageTypeWhenNoLink);
  if (imageTypeWhenNoVideo == PreviousFrame) value |= 0x04;
  if (imageTypeWhenNoVideo == PrestoreImage) value |= 0x08;
  return value;
}

uint8_t OptimizationLevelByte(uint8_t level) {
  switch (level) {
    case 0:
      return 0x00;
    case 1:
      return 0x05;
    case 2:
      return 0x15;
    case 3:
      return 0x25;
    default:
      return 0x05;
  }
}

uint16_t CoefficientValue(double coefficient) {
  const double scaled = coefficient * 2047.0;
  if (!std::isfinite(scaled)) return 0;
  // An integral double modulo 65536 is exact, so no integer conversion can overflow.
  double low = std::fmod(std::round(scaled), 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<uint16_t>(low);
}

uint16_t ThresholdInterValue(uint8_t grayR, uint8_t grayG, uint8_t grayB) {
  return static_cast<uint16_t>((grayR % 32u) + 32u * (grayG % 32u) + 1024u * (grayB % 32u));
}

bool RgbOrderCode(std::string_view rgbCode, uint8_t* out) {
  std::string text(rgbCode.rbegin(), rgbCode.rend());
  ReplaceAll(text, '0', "00");
  ReplaceAll(text, '1', "01");
  ReplaceAll(text, '2', "10");
  std::erase(text, '-');
  text.insert(0, "11");
  unsigned value = 0;
  for (char c : text) {
    if (c != '0' && c != '1') return false;
    value = value * 2 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  *out = static_cast<uint8_t>(value);
  return true;
}

std::string NameField(std::string_view text) {
  std::string field(kNameFieldLen, '\0');
  size_t width = 1;
  for (size_t i = 0; i < text.size() && i < kNameFieldLen; i += width) {
    field[i] = static_cast<char>(DecodeRune(text, i, &width) & 0xFF);
  }
  return field;
}

std::string PointTableData(std::string_view pointTable) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t end = pointTable.find('-', start);
    const std::string_view element = pointTable.substr(start, end == std::string_view::npos ? end : end - start);
    const bool number = !element.empty() && std::all_of(element.begin(), element.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    const bool one = number && element.find_first_not_of('0') != std::string_view::npos;
    out.push_back(one ? '\x01' : '\x00');
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string GammaData(const std::vector<uint32_t>& gammaTable) {
  std::string out;
  out.reserve(gammaTable.size() * 4);
  for (uint32_t entry : gammaTable) out.append(LE32(static_cast<uint32_t>(entry << 8)));
  return out;
}

const std::array<uint8_t, kAntiGammaTableLen>& AntiGammaTable() {
  static const std::array<uint8_t, kAntiGammaTableLen> table = BuildAntiGammaTable();
  return table;
}

}  // namespace pylora::cabinetpacket
