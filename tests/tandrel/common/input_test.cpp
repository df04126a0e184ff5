#include "tandrel/common/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tandrel/common/cabinet.h"

namespace pylora::tandrel::input {
namespace {

using ::testing::ElementsAre;

TEST(SubBoardTest, FixPutsColourSpaceAndDepthOntoTheModelCodes) {
  struct Case {
    uint8_t space, depth, fixedSpace, fixedDepth;
  };
  const Case cases[] = {
      {2, 10, 1, Bit10}, {1, 8, 2, Bit8}, {3, 12, 3, Bit12}, {3, 1, 3, 1}, {0, 0, 0, 0}, {5, 16, 5, 16},
  };
  for (const auto& c : cases) {
    subboard::InputInfo info;
    info.ColorSpaceTypes = c.space;
    info.CurrentSourceDepth = c.depth;
    info.Fix();
    EXPECT_EQ(info.ColorSpaceTypes, c.fixedSpace) << int(c.space);
    EXPECT_EQ(info.CurrentSourceDepth, c.fixedDepth) << int(c.depth);
  }
}

TEST(InputSrcInfoTest, NamesOfTypesSpacesGamutsAndRanges) {
  struct Case {
    int value;
    const char* name;
  };
  const Case inputTypes[] = {{0, "DVI "},      {6, "DP1.4 "},   {192, "DP1.4 "},   {9, "12G-SDI "},
                             {18, "PCIE"},     {22, "ST 2110 "}, {224, "internal-source"}, {11, "unknown"},
                             {255, "unknown"}};
  for (const auto& c : inputTypes) {
    InputSrcInfo s;
    s.InputType = static_cast<uint8_t>(c.value);
    EXPECT_EQ(s.GetInputSourceName(), c.name) << c.value;
  }
  const Case gamuts[] = {{0, ""}, {1, "Rec.601"}, {4, "DCI-P3(D65)"}, {5, "unknown"}};
  for (const auto& c : gamuts) {
    InputSrcInfo s;
    s.ColorGamut = static_cast<uint8_t>(c.value);
    EXPECT_EQ(s.Gamut(), c.name) << c.value;
  }
  const Case overwrite[] = {{0, "DCI-P3(D65)"}, {1, "Rec.601-525"}, {3, "Rec.2020"}, {9, "DCI-P3(D65)"}};
  for (const auto& c : overwrite) {
    InputSrcInfo s;
    s.OverWriteColorGamut = static_cast<uint8_t>(c.value);
    EXPECT_EQ(s.GetGamut(), c.name) << c.value;
  }
  const Case spaces[] = {{0, "RGB 4:4:4"}, {3, "YCbCr 4:2:0"}, {5, "XYZ"}, {6, "unknown"}, {-1, "unknown"}};
  for (const auto& c : spaces) {
    InputSrcInfo s;
    s.ColorSpaceType = static_cast<input::ColorSpaceType>(c.value);
    EXPECT_EQ(s.VideoType(), c.name) << c.value;
  }
  const Case ranges[] = {{0, "SDR"}, {1, "HDR10"}, {2, "HDR10"}, {3, "HLG"}, {4, "unknown"}};
  for (const auto& c : ranges) {
    InputSrcInfo s;
    s.HDRSDRInformation = static_cast<uint8_t>(c.value);
    EXPECT_EQ(s.DynamicRange(), c.name) << c.value;
  }
}

TEST(InputSrcInfoTest, DepthAndRefreshRate) {
  InputSrcInfo s;
  for (auto [depth, code] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 0}, {10, 0}}) {
    s.CurrentSourceDepth = static_cast<uint8_t>(depth);
    EXPECT_EQ(s.BitDepth(), code) << depth;
  }
  s.SourceFieldRate = 5994;
  EXPECT_EQ(s.GetRefreshRate(), 59.94f);
  EXPECT_EQ(json::Encode(s.GetRefreshRate()), "59.94");
}

TEST(InputSrcInfoTest, UpdateCopiesTheReportAndKeepsTheRest) {
  InputSrcInfo s;
  s.InputType = 3;
  s.IP = "10.0.0.1";
  s.OverWriteColorGamut = 2;
  s.XOffset = 7;
  subboard::InputInfo r;
  r.SlotNum = 9;
  r.PortIndex = 9;
  r.SourcePLCK = 9;
  r.SourceStatus = 1;
  r.ColorSpaceTypes = 2;
  r.RangePara = 1;
  r.ColorGamut = 3;
  r.CurrentSourceDepth = 10;
  r.InterlacedInputFlag = 1;
  r.HDRSDRInformation = 3;
  r.HdcpState = 1;
  r.SourceActiveWidth = 3840;
  r.SourceActiveHeight = 2160;
  r.SourceFieldRate = 6000;
  r.SourceHTotal = 4400;
  r.SourceVBackPorch = 72;
  s.UpdateInputSrcInfo(r);

  InputSrcInfo expected;
  expected.InputType = 3;
  expected.IP = "10.0.0.1";
  expected.OverWriteColorGamut = 2;
  expected.XOffset = 7;
  expected.SourceStatus = 1;
  expected.ColorSpaceType = static_cast<input::ColorSpaceType>(2);
  expected.Range = 1;
  expected.ColorGamut = 3;
  expected.CurrentSourceDepth = 10;  // copied as reported: Fix is the caller's
  expected.InterlacedInputFlag = 1;
  expected.HDRSDRInformation = 3;
  expected.HdcpState = 1;
  expected.SourceDetInColPixel = 3840;
  expected.SourceDetInRowPixel = 2160;
  expected.SourceFieldRate = 6000;
  expected.SourceHTotal = 4400;
  expected.SourceVBackPorch = 72;
  EXPECT_EQ(s, expected);
}

TEST(MetaDataTest, UpdateAndHdrTypeOfTheSource) {
  subboard::HDRInfo r{.SlotNum = 4, .PortIndex = 2, .InfoFrameType = 1, .SourceTye = 3, .MaxLight = 1000,
                      .WhitePointY = 0.5f};
  MetaData m;
  m.UpdateMetaData(r);
  EXPECT_EQ(m, (MetaData{.InfoFrameType = 1, .SourceTye = 3, .MaxLight = 1000, .WhitePointY = 0.5f}));
  for (auto [source, type] : {std::pair{0, 2}, {3, 1}, {1, 0}, {255, 0}}) {
    m.SourceTye = static_cast<uint8_t>(source);
    EXPECT_EQ(m.GetRealHdrTypeBySourceType(), type) << source;
  }
  EXPECT_EQ(VideoInputDetailInfo{}.GetType(), PortTypeVideoInput);
}

TEST(InputJsonTest, RecordsWithoutTagsUseTheirFieldNames) {
  subboard::HDRInfo hdr;
  EXPECT_EQ(json::Encode(hdr).rfind(R"({"SlotNum":0,"PortIndex":0,"infoFrameType":0,)", 0), 0u);
  InputPort port;
  ASSERT_FALSE(json::Decode(R"({"cardid":2,"InputSrcInfo":{"FiberPortLinkStatus":[{"fiberPortId":1,"fiberPortStatus":true}]}})",
                            &port));
  EXPECT_EQ(port.CardId, 2u);
  EXPECT_THAT(*port.InputSrcInfo.FiberPortLinkStatus, ElementsAre(FiberPortLinkStatus{1, true}));
  EXPECT_EQ(json::Encode(FirmwareVersion{"n", "1", "r", "2"}),
            R"({"VersionName":"n","VersionNumber":"1","VersionRemark":"r","FileNum":"2"})");
  EXPECT_TRUE(json::Decode(R"({"InputDetailInfo":{"MaxSourceDepth":-1}})", &port));
  EXPECT_TRUE(json::Decode(R"({"InputSrcInfo":{"ColorSpaceType":40000}})", &port));
}

TEST(CabinetCoefficientTest, CabinetIdsInOrderOfFirstAppearance) {
  using cabinet::CabinetCoefficient;
  cabinet::CabinetsCoefficient list{{7, {}}, {3, {}}, {7, {}}, {9, {}}};
  EXPECT_THAT(cabinet::GetCabinetIDs(list), ElementsAre(7, 3, 9));
  EXPECT_THAT(cabinet::GetCabinetIDs({}), ElementsAre());

  cabinet::CabinetsCoefficient decoded;
  ASSERT_FALSE(json::Decode(
      R"([{"cid":5,"coefficientList":[{"area":{"size":{"width":2,"height":3},"point":{"x":4,"y":5}},"coefficient":"AQI="}]}])",
      &decoded));
  EXPECT_EQ(decoded[0].CoefficientList->at(0).Region, (rectu32::Rectangle{{2, 3}, {4, 5}}));
  EXPECT_TRUE(json::Decode(R"([{"cid":-1}])", &decoded));
}

}  // namespace
}  // namespace pylora::tandrel::input
