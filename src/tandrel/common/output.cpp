#include "tandrel/common/output.h"

namespace pylora::tandrel::output {

namespace {

// Sign apart, magnitude as an unsigned 16-bit value: -32768 is 0x8000.
uint16_t Magnitude(int16_t v) { return static_cast<uint16_t>(v < 0 ? -static_cast<int32_t>(v) : v); }
uint8_t Low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t High(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

}  // namespace

std::vector<uint8_t> FrameRemaping::ToBytes() const {
  uint16_t x = Magnitude(OffestX);
  uint16_t y = Magnitude(OffestY);
  uint8_t signs = static_cast<uint8_t>((OffestX < 0 ? 0x01 : 0) | (OffestY < 0 ? 0x10 : 0));
  return {signs,           Low(x),      High(x), Low(y),      High(y), static_cast<uint8_t>(CustomColourEn ? 0 : 1),
          0,               Low(RData),  0,       Low(GData),  0,       Low(BData),
          static_cast<uint8_t>(CustomColourEn ? 1 : 0)};
}

WzBytes FrameRemaping::ToWzBytes() const {
  uint16_t x = Magnitude(OffestX);
  uint16_t y = Magnitude(OffestY);
  WzBytes out;
  out.Video = {static_cast<uint8_t>(OffestX < 0 ? 1 : 0),
               static_cast<uint8_t>(OffestY < 0 ? 1 : 0),
               Low(x),
               High(x),
               Low(y),
               High(y),
               static_cast<uint8_t>(CustomColourEn ? 0 : 1)};
  out.Colour = {0, Low(RData), 0, Low(GData), 0, Low(BData), static_cast<uint8_t>(CustomColourEn ? 1 : 0)};
  return out;
}

namespace {

struct GamutRow {
  const char* name;
  double rx, ry, gx, gy, bx, by, wx, wy;
  uint32_t temperature;
};

GamutColorInfo MakeGamut(const GamutRow& row) {
  const bool rec709 = std::string(row.name) == "Rec.709";
  const double rLum = rec709 ? 692.57184699356 : 900;
  const double gLum = rec709 ? 2194.314185390092 : 1900;
  const double bLum = rec709 ? 233.1139676163 : 320;
  const char* white = std::string(row.name) == "DCI-P3(D63)" ? "D63" : "D65";
  GamutColorInfo info;
  info.TargetGamut.Name = row.name;
  info.TargetGamut.Gamut.RLxy = {row.name, rLum, row.rx, row.ry};
  info.TargetGamut.Gamut.GLxy = {row.name, gLum, row.gx, row.gy};
  info.TargetGamut.Gamut.BLxy = {row.name, bLum, row.bx, row.by};
  info.TargetGamut.Gamut.WLxy = {white, 3120, row.wx, row.wy};
  info.ColorTemperature = row.temperature;
  return info;
}

}  // namespace

const std::map<std::string, GamutColorInfo>& TargetGamut() {
  static const std::map<std::string, GamutColorInfo> table = [] {
    const GamutRow rows[] = {
        {"Rec.709", 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329, 6504},
        {"Rec.2020", 0.708, 0.292, 0.17, 0.797, 0.131, 0.046, 0.3127, 0.329, 6504},
        {"DCI-P3(D65)", 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329, 6504},
        {"DCI-P3(D63)", 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.314, 0.351, 6304},
        {"NTSC", 0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.31, 0.316, 6776},
        {"PAL", 0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329, 6500},
        {"AdobeRGB", 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.329, 6500},
        {"sRGB", 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329, 6500},
        {"Rec.601-625", 0.64, 0.33, 0.29, 0.6, 0.15, 0.06, 0.3127, 0.329, 6500},
        {"Rec.601-525", 0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329, 6500},
    };
    std::map<std::string, GamutColorInfo> out;
    for (const auto& row : rows) out.emplace(row.name, MakeGamut(row));
    return out;
  }();
  return table;
}

const std::map<std::string, double>& TargetColorTemperature() {
  static const std::map<std::string, double> table = {
      {"Rec.601-625", 6500}, {"Rec.601-525", 6500}, {"Rec.709", 6504},     {"Rec.2020", 6504},
      {"DCI-P3(D65)", 6504}, {"DCI-P3(D63)", 6304}, {"NTSC", 6776},        {"PAL", 6500},
  };
  return table;
}

const std::set<std::string>& ZQKShowStandardGamut() {
  static const std::set<std::string> names = {"Rec.709", "Rec.2020", "DCI-P3(D65)", "DCI-P3(D63)"};
  return names;
}

const std::map<OutputBitDepth, uint8_t>& BitDepthToUint8() {
  static const std::map<OutputBitDepth, uint8_t> table = {{Output8Bit, 8}, {Output10Bit, 10}, {Output12Bit, 12}};
  return table;
}

}  // namespace pylora::tandrel::output
