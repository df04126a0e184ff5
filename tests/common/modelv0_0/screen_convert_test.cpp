#include "common/modelv0_0/screen_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/model/orvik_error.h"

namespace pylora::modelv0_0 {
namespace {

namespace ts = tandrel::screen;
namespace td = tandrel::device;

TEST(ModeInfoTest, WorkingLayoutAndDelayModesByDeviceMode) {
  struct Case {
    td::EDeviceMode mode;
    bool lowDelay;
    ts::WorkingMode working;
    ts::LayoutMode layout;
    bool layoutError;
    ts::DelayMode delay;
  };
  const Case cases[] = {
      {td::SenderMode, true, ts::SendOnly, ts::OneTimesOne, false, ts::NoDelay},
      {td::SenderMode, false, ts::SendOnly, ts::OneTimesOne, false, ts::RemoveLayerDelay},
      {td::VideoController, true, ts::AllInOne, ts::FreeLayout, false, ts::RemoveTransmitDelay},
      {td::VideoController, false, ts::AllInOne, ts::FreeLayout, false, ts::TwoFrameDelay},
      {td::Converter, true, ts::AllInOne, ts::FreeLayout, true, ts::NoDelay},
      {td::Converter, false, ts::AllInOne, ts::FreeLayout, true, ts::NoDelay},
      {td::InvalidDeviceMode, false, ts::AllInOne, ts::FreeLayout, true, ts::NoDelay},
      {static_cast<td::EDeviceMode>(9), true, ts::AllInOne, ts::FreeLayout, true, ts::NoDelay},
  };
  for (const auto& c : cases) {
    ModeInfo info{"s", c.lowDelay, c.mode};
    EXPECT_EQ(info.GetScreenWorkingMode(), c.working) << int(c.mode) << c.lowDelay;
    auto layout = info.GetScreenLayoutMode();
    EXPECT_EQ(layout.value(), c.layout) << int(c.mode);
    EXPECT_EQ(!layout.ok(), c.layoutError) << int(c.mode);
    if (c.layoutError) {
      EXPECT_EQ(GetCode(layout.error()), InvalidParam);
      EXPECT_EQ(layout.error().Text(), "WorkMode not exist");
    }
    EXPECT_EQ(info.GetScreenDelayMode(), c.delay) << int(c.mode) << c.lowDelay;
  }
  EXPECT_EQ(json::Encode(ModeInfo{"s", true, td::SenderMode}), R"({"ScreenID":"s","LowDelay":true,"DeviceWorkMode":2})");
}

screen::Screen Older(const std::string& text) {
  screen::Screen s;
  EXPECT_FALSE(json::Decode(text, &s)) << text;
  return s;
}

const std::string kSub =
    R"({"subScreenID":4,"inputID":2,"input":{"id":2,"offset":{"x":5,"y":5}},"canvas":{"size":{"width":999,"height":999}},)"
    R"("cabinets":[{"cabinetID":11,"connectID":3,"position":{"x":128,"y":0},"size":{"width":128,"height":256},)"
    R"("outputID":2,"angle":90,"lockStatus":true,"groupID":"g","groupName":"G","groupColor":{"r":1,"g":2,"b":3}}],)"
    R"("position":{"x":40,"y":50},"size":{"width":1920,"height":1080},)"
    R"("groups":[{"groupID":"g","groupName":"G","groupColor":{"r":4294967297,"g":-1,"b":255},"cabinetIDs":[11],"angle":180}]})";

TEST(ConvertScreenTest, ExpansionPositionPlacesASingleCanvasOnly) {
  struct Case {
    const char* name;
    std::string subScreens;
    std::string expend;
    std::vector<tandrel::Point> positions;
  };
  const std::string expend = R"({"isAllowSingleDev":true,"scenePos":{"x":100,"y":50}})";
  const Case cases[] = {
      {"one sub-screen", "[" + kSub + "]", expend, {{100, 50}}},
      {"two sub-screens", "[" + kSub + "," + kSub + "]", expend, {{0, 0}, {0, 0}}},
      {"expansion null", "[" + kSub + "]", "null", {{0, 0}}},
      {"expansion text", "[" + kSub + "]", R"("100,50")", {{0, 0}}},
      {"expansion number", "[" + kSub + "]", "7", {{0, 0}}},
      {"expansion of the wrong shape", "[" + kSub + "]", R"({"scenePos":{"x":"100"}})", {{0, 0}}},
      {"no sub-screens", "[]", expend, {}},
  };
  for (const auto& c : cases) {
    auto old = Older(R"({"subScreens":)" + c.subScreens +
                     R"(,"screenUUID":"{u}","screenName":"Lobby","screenTime":"2024-03-05 14:07:09",)"
                     R"("position":{"x":3,"y":4},"expendInfo":)" +
                     c.expend + R"(,"versionCode":2})");
    ts::Screen s = ConvertToTandrelScreenInfo(old);
    EXPECT_EQ(s.ScreenID, "{u}") << c.name;
    EXPECT_EQ(s.ScreenName, "Screen1") << c.name;
    EXPECT_EQ(s.CreateTime, "2024-03-05 14:07:09") << c.name;
    EXPECT_EQ(s.Position, (tandrel::Point{3, 4})) << c.name;
    std::vector<tandrel::Point> positions;
    for (const auto& canvas : tandrel::Items(s.Canvases)) positions.push_back(canvas.Position);
    EXPECT_EQ(positions, c.positions) << c.name;
  }
  EXPECT_EQ(ParseScreenExpendInfo(Older(R"({"expendInfo":)" + expend + "}")), (ExpendPosition{true, 100, 50}));
  EXPECT_EQ(ParseScreenExpendInfo(Older("{}")), ExpendPosition{});
}

TEST(ConvertScreenTest, CanvasHoldsRectSizeCabinetsAndGroupsOnly) {
  auto old = Older(R"({"subScreens":[)" + kSub + R"(]})");
  ts::Screen s = ConvertToTandrelScreenInfo(old);
  ASSERT_EQ(tandrel::Items(s.Canvases).size(), 1u);
  const ts::Canvas& c = s.Canvases->at(0);
  EXPECT_EQ(c.Size, (tandrel::Size{0, 0}));
  EXPECT_EQ(c.RectSize, (tandrel::Size{1920, 1080}));
  EXPECT_EQ(c.CanvasID, 0u);
  EXPECT_EQ(c.InputID, 0u);
  ts::CabinetInfo cab;
  cab.ID = 11;
  cab.ConnectID = 3;
  cab.OutputID = 2;
  cab.Angle = 90;
  cab.LockStatus = true;
  cab.Position = {128, 0};
  cab.Size = {128, 256};
  EXPECT_THAT(*c.Cabinets, ::testing::ElementsAre(cab));
  ts::CabinetsGroupInfo group{"g", "G", {1, 4294967295u, 255}, std::vector<uint64_t>{11}, 180};
  EXPECT_THAT(*c.Groups, ::testing::ElementsAre(group));

  // Worked example: the red of 4294967297 keeps its low 32 bits.
  EXPECT_EQ(c.Groups->at(0).GroupColor.R, 1u);
  // The rest of the screen stays at zero.
  EXPECT_EQ(s.WorkingMode, ts::SendOnly);
  EXPECT_FALSE(s.LowLatency);
  EXPECT_FALSE(s.LayersInWorkingMode.has_value());
  EXPECT_FALSE(s.PageInfos.has_value());

  ts::Screen none = ConvertToTandrelScreenInfo(Older(R"({"screenUUID":"x"})"));
  EXPECT_FALSE(none.Canvases.has_value());
  auto sub = Older(R"({"subScreens":[{"size":{"width":1,"height":2}}]})");
  EXPECT_EQ(json::ToJson(ConvertToTandrelScreenInfo(sub))["canvases"][0]["cabinets"].dump(), "null");
}

TEST(OlderScreenJsonTest, RecordsReadWithTheOlderKeys) {
  screen::Curtain curtain;
  ASSERT_FALSE(json::Decode(
      R"({"size":{"width":1920,"height":1080},"maxFrameRate":60,"masterFrameRate":59.94,"layers":[{"id":1,"source":2,)"
      R"("backgroundColor":{"r":1,"g":2,"b":3},"position":{"x":-1,"y":0},"zOrder":-5,"lock":true,)"
      R"("border":{"enable":true,"width":2,"color":{"r":9,"g":9,"b":9}},"cut":{"enable":false,"rect":{"x":0,"y":0,)"
      R"("width":5,"height":5}},"scaler":{"width":10,"height":20},"state":1}]})",
      &curtain));
  EXPECT_EQ(curtain.Layers->at(0).State, screen::LayerOpen);
  EXPECT_EQ(curtain.Layers->at(0).BackgroundColor.Blue, 3u);
  EXPECT_EQ(json::Encode(curtain.Layers->at(0)).find("sourceSize"), std::string::npos);
  screen::Screen s;
  EXPECT_TRUE(json::Decode(R"({"subScreens":[{"inputID":256}]})", &s));
  EXPECT_TRUE(json::Decode(R"({"versionCode":"2"})", &s));
}

}  // namespace
}  // namespace pylora::modelv0_0
