#include "tandrel/common/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pylora::tandrel::output {
namespace {

std::vector<uint8_t> Hex(std::initializer_list<int> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(FrameRemapingTest, ByteForms) {
  struct Case {
    const char* name;
    FrameRemaping entry;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> video;
    std::vector<uint8_t> colour;
  };
  const Case cases[] = {
      {"negative x, colour off",
       {.Index = 9, .OffestX = -5, .OffestY = 3, .RData = 255, .GData = 0, .BData = 16},
       Hex({0x01, 0x05, 0x00, 0x03, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x10, 0x00}),
       Hex({0x01, 0x00, 0x05, 0x00, 0x03, 0x00, 0x01}),
       Hex({0x00, 0xFF, 0x00, 0x00, 0x00, 0x10, 0x00})},
      {"negative y, colour on",
       {.OffestX = 0, .OffestY = -1, .CustomColourEn = true},
       Hex({0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}),
       Hex({0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00}),
       Hex({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01})},
      {"ninth colour bit is lost",
       {.RData = 0x1FF, .GData = 0x100, .BData = 0xABCD},
       Hex({0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xCD, 0x00}),
       Hex({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}),
       Hex({0x00, 0xFF, 0x00, 0x00, 0x00, 0xCD, 0x00})},
      {"smallest offsets",
       {.OffestX = -32768, .OffestY = -32768},
       Hex({0x11, 0x00, 0x80, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
       Hex({0x01, 0x01, 0x00, 0x80, 0x00, 0x80, 0x01}),
       Hex({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {"largest offsets, both bytes",
       {.OffestX = 32767, .OffestY = 0x1234},
       Hex({0x00, 0xFF, 0x7F, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
       Hex({0x00, 0x00, 0xFF, 0x7F, 0x34, 0x12, 0x01}),
       Hex({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.entry.ToBytes(), c.bytes) << c.name;
    WzBytes wz = c.entry.ToWzBytes();
    EXPECT_EQ(wz.Video, c.video) << c.name;
    EXPECT_EQ(wz.Colour, c.colour) << c.name;
  }
}

TEST(OutputTablesTest, StandardGamutsAndTemperatures) {
  const auto& gamuts = TargetGamut();
  ASSERT_EQ(gamuts.size(), 10u);
  EXPECT_FALSE(TargetColorTemperature().contains("AdobeRGB"));
  EXPECT_FALSE(TargetColorTemperature().contains("sRGB"));
  EXPECT_EQ(TargetColorTemperature().size(), 8u);
  EXPECT_EQ(TargetColorTemperature().at("DCI-P3(D63)"), 6304);

  const auto& rec709 = gamuts.at("Rec.709");
  EXPECT_EQ(rec709.TargetGamut.Name, "Rec.709");
  EXPECT_EQ(rec709.TargetGamut.Gamut.RLxy, (GamutCoordinates{"Rec.709", 692.57184699356, 0.64, 0.33}));
  EXPECT_EQ(rec709.TargetGamut.Gamut.GLxy.Lum, 2194.314185390092);
  EXPECT_EQ(rec709.TargetGamut.Gamut.WLxy, (GamutCoordinates{"D65", 3120, 0.3127, 0.329}));
  const auto& d63 = gamuts.at("DCI-P3(D63)");
  EXPECT_EQ(d63.TargetGamut.Gamut.WLxy, (GamutCoordinates{"D63", 3120, 0.314, 0.351}));
  EXPECT_EQ(d63.TargetGamut.Gamut.BLxy, (GamutCoordinates{"DCI-P3(D63)", 320, 0.15, 0.06}));
  EXPECT_EQ(d63.ColorTemperature, 6304u);
  EXPECT_EQ(gamuts.at("NTSC").ColorTemperature, 6776u);
  for (const auto& name : ZQKShowStandardGamut()) EXPECT_TRUE(gamuts.contains(name)) << name;
  EXPECT_EQ(BitDepthToUint8().at(Output12Bit), 12);
  EXPECT_FALSE(BitDepthToUint8().contains(OutputAuto));
}

TEST(OutputJsonTest, OutputInfoAndPortsUseTheProtocolKeys) {
  const std::string text =
      R"({"screenId":"s","lowDelay":true,"additionalFrameDelay":2,"outputBitDepth":{"bitDepth":255,"currentBitDepth":1},)"
      R"("threeD":{"enable":false,"sourceMode":0,"eyePriority":1,"rightEyeOffset":{"x":-2,"y":0},"threeDFrame":0,)"
      R"("threeDFrameList":[1,2],"threeDEmitterInfo":{"enable":true,"ms":1,"us":500}},"currentFrameRate":59.94,)"
      R"("curtainMaxFrameRate":120,"phaseList":[0,0.5],"curPhase":{"type":3,"value":1.25,)"
      R"("absoluteValue":{"phaseline":-3,"phasepixel":4,"isValid":true}},"genlock":{"masterLayerGroupId":1,)"
      R"("selectedType":2,"syncframeratelist":[{"selectedType":1,"frameratevalue":50}],"selectSource":0},)"
      R"("frameRemapingData":{"screenId":"s","frameType":1,"frameSwitch":true,"frameRemaping":[{"index":0,)"
      R"("offsetX":-5,"offsetY":3,"rData":255,"gData":0,"bData":16,"customColourEn":false}]},)"
      R"("hDREOTFParams":{"overridePeakLum":false,"peakLuminance":1000,"highLightRatio":1,"darkRatio":2,"sceRatio":3},)"
      R"("gamutList":{"currentGamutName":"Rec.709","colorGamutInfoList":null},"subpixelParam":{"mode":4,)"
      R"("csc":{"contrast":1,"saturation":2,"hue":-3},"sharpness":5},"defaultSubpixelParam":null,)"
      R"("maxBrightnessInfo":{"state":true,"nit":800,"ratio":0.75}})";
  OutputInfo info;
  ASSERT_FALSE(json::Decode(text, &info));
  EXPECT_EQ(json::Encode(info), text);
  EXPECT_EQ(info.FrameRemapingData.FrameRemapings->at(0).ToBytes().size(), 13u);

  OutPutPortsInfo ports;
  ASSERT_FALSE(json::Decode(R"({"cardId":1,"canvasId":2,"outputPortInfoList":[{"id":3,"type":0,"linkState":true}]})",
                            &ports));
  EXPECT_EQ(json::Encode(ports),
            R"({"cardId":1,"canvasId":2,"outputPortInfoList":[{"id":3,"type":0,"linkState":true,"backupState":false,)"
            R"("loopBackState":false,"silkScreenNo":0,"interfaceType":0}]})");
  EXPECT_EQ(json::Encode(PortListInfo{}), R"({"outputCardID":0,"canvasID":0,"outputIDs":null})");
  EXPECT_TRUE(json::Decode(R"({"frameRemapingData":{"frameRemaping":[{"offsetX":40000}]}})", &info));
  EXPECT_TRUE(json::Decode(R"({"outputBitDepth":{"bitDepth":256}})", &info));
}

}  // namespace
}  // namespace pylora::tandrel::output
