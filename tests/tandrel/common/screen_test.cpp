#include "tandrel/common/screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "common/model/orvik_error.h"

namespace pylora::tandrel::screen {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Layer MakeLayer(uint64_t id, uint16_t index, uint16_t inCanvas = 0) {
  Layer l;
  l.LayerID = id;
  l.LayerIndex = index;
  l.LayerInCanvasId = inCanvas;
  return l;
}

Canvas MakeCanvas(uint16_t id, uint8_t card, Point pos = {}, std::vector<uint64_t> cabinets = {}) {
  Canvas c;
  c.CanvasID = id;
  c.OutputCardID = card;
  c.Position = pos;
  c.Cabinets.emplace();
  for (uint64_t cab : cabinets) {
    CabinetInfo info;
    info.ID = cab;
    c.Cabinets->push_back(info);
  }
  return c;
}

Screen ScreenWith(std::string id, std::vector<Canvas> canvases) {
  Screen s;
  s.ScreenID = std::move(id);
  s.Canvases = std::move(canvases);
  return s;
}

nlohmann::ordered_json Doc(const auto& value) { return json::ToJson(value); }

TEST(ScreenTest, NewScreenHasAnIdATimeNoCanvasesAndTwoWorkingModes) {
  Screen s;
  s.ScreenName = "kept";
  s.NewScreenBaseInfo("");
  EXPECT_TRUE(std::regex_match(s.ScreenID, std::regex(R"(\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\})")))
      << s.ScreenID;
  EXPECT_TRUE(std::regex_match(s.CreateTime, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << s.CreateTime;
  EXPECT_EQ(s.ScreenName, "kept");
  auto doc = Doc(s);
  EXPECT_EQ(doc["canvases"].dump(), "[]");
  EXPECT_EQ(doc["layersInWorkingMode"].dump(),
            R"([{"workingMode":0,"layerLayoutMode":1,"layers":null},{"workingMode":1,"layerLayoutMode":0,"layers":null}])");

  Screen other;
  other.ScreenID = "xyz";
  other.NewScreenBaseInfo("abc");
  EXPECT_EQ(other.ScreenID, "xyz");
}

TEST(ScreenTest, DelayModeFollowsLowLatencyAndWorkingMode) {
  struct Case {
    bool lowLatency;
    uint8_t workingMode;
    DelayMode expected;
    bool logs;
  };
  const Case cases[] = {
      {true, SendOnly, NoDelay, false},
      {true, AllInOne, RemoveTransmitDelay, false},
      {false, SendOnly, RemoveLayerDelay, false},
      {false, AllInOne, TwoFrameDelay, false},
      {true, 2, TwoFrameDelay, true},
      {false, 255, TwoFrameDelay, true},
  };
  for (const auto& c : cases) {
    Screen s;
    s.LowLatency = c.lowLatency;
    s.WorkingMode = static_cast<WorkingMode>(c.workingMode);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(s.GetDelayMode(), c.expected) << int(c.workingMode) << " " << c.lowLatency;
    EXPECT_EQ(!::testing::internal::GetCapturedStdout().empty(), c.logs) << int(c.workingMode);
  }
}

TEST(ScreenTest, GenerateLayerIndexTakesTheFirstFreeOneBasedIndexOfTheMode) {
  struct Case {
    const char* name;
    std::vector<uint16_t> sendOnlyIndexes;
    uint16_t expected;
  };
  const Case cases[] = {
      {"gap", {1, 2, 4}, 3},
      {"all taken", {1, 2, 3, 4}, 5},
      {"no layers", {}, 1},
      {"index 0 blocks nothing", {0}, 1},
      {"indexes above the maximum are ignored", {9, 1}, 2},
  };
  for (const auto& c : cases) {
    Screen s;
    s.NewScreenBaseInfo("id");
    auto* sendOnly = s.GetWorkingModeData(SendOnly);
    sendOnly->Layers.emplace();
    for (uint16_t idx : c.sendOnlyIndexes) sendOnly->Layers->push_back(MakeLayer(idx + 100, idx));
    // Layers of the other mode do not take indexes from this one.
    s.GetWorkingModeData(AllInOne)->Layers = std::vector<Layer>{MakeLayer(1, 1), MakeLayer(2, 2), MakeLayer(3, 3)};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(s.GenerateLayerIndex(SendOnly, 4), c.expected) << c.name;
    ::testing::internal::GetCapturedStdout();
  }
}

TEST(ScreensInfoTest, CreatScreenSyncIndexTakesTheFirstFreeScreenIndex) {
  struct Case {
    const char* name;
    std::vector<uint8_t> indexes;
    uint8_t expected;
  };
  const Case cases[] = {
      {"gap", {0, 1, 3}, 2},
      {"eight screens", {0, 1, 2, 3, 4, 5, 6, 7}, 8},
      {"no screens", {}, 0},
  };
  for (const auto& c : cases) {
    ScreensInfo info;
    info.Screens.emplace();
    for (uint8_t idx : c.indexes) {
      Screen s;
      s.ScreenIndex = idx;
      info.Screens->push_back(s);
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(info.CreatScreenSyncIndex(8), c.expected) << c.name;
    ::testing::internal::GetCapturedStdout();
  }
}

TEST(ScreenTest, LayersOnCanvasesAndLayoutLines) {
  Screen s;
  EXPECT_EQ(s.GetSendOnlyLayerInCanvas(1), (std::pair<std::vector<Layer>, LayoutMode>{{}, OneTimesOne}));

  s.LayersInWorkingMode = std::vector<LayersInWorkingMode>{
      {AllInOne, FreeLayout, std::vector<Layer>{MakeLayer(1, 1, 1)}},
  };
  EXPECT_EQ(s.GetSendOnlyLayerInCanvas(1), (std::pair<std::vector<Layer>, LayoutMode>{{}, OneTimesOne}))
      << "an all-in-one entry alone has no send-only layers";

  s.LayersInWorkingMode->push_back(
      {SendOnly, TwoTimesOne, std::vector<Layer>{MakeLayer(10, 1, 1), MakeLayer(11, 2, 2), MakeLayer(12, 3, 1)}});
  s.LayersInWorkingMode->push_back({SendOnly, FourTimeOne, std::vector<Layer>{MakeLayer(20, 1, 1)}});
  auto [layers, layout] = s.GetSendOnlyLayerInCanvas(1);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].LayerID, 10u);
  EXPECT_EQ(layers[1].LayerID, 12u);
  EXPECT_EQ(layout, TwoTimesOne);

  EXPECT_EQ(s.GetLayerLayoutMode(SendOnly), TwoTimesOne);
  EXPECT_EQ(s.GetLayerLayoutMode(static_cast<WorkingMode>(7)), FreeLayout);
  ASSERT_NE(s.GetLayer(20), nullptr);
  EXPECT_EQ(s.GetLayer(20)->LayerIndex, 1u);
  EXPECT_EQ(s.GetLayer(99), nullptr);
  EXPECT_EQ(s.GetLayers(SendOnly).size(), 3u);
  EXPECT_THAT(s.GetLayers(MaxWorkingModeNumber), IsEmpty());

  Canvas c;
  EXPECT_EQ(c.GetLineStartPoint(1), (Point{0, 0}));
  c.LayoutLines = std::vector<LayoutLinesInfo>{{2, {5, 6}, {7, 8}}, {1, {10, 20}, {30, 40}}, {1, {99, 99}, {0, 0}}};
  EXPECT_EQ(c.GetLineStartPoint(1), (Point{10, 20}));
}

TEST(ScreenTest, CanvasLookupsAndSize) {
  Screen s = ScreenWith("s", {MakeCanvas(1, 1, {}, {30, 10}), MakeCanvas(2, 3, {}, {20}), MakeCanvas(3, 2)});
  s.Canvases->at(1).Size = {1920, 1080};
  s.Canvases->at(1).CanvasSerialNum = -2;
  EXPECT_THAT(s.GetCanvasIDs(), ElementsAre(1, 2, 3));
  EXPECT_THAT(s.GetOutputCardIDs(), ElementsAre(1, 3, 2));
  EXPECT_THAT(s.GetScreenCabinets(), ElementsAre(10, 20, 30));
  EXPECT_EQ(s.GetCanvasHWInfo()[1], (CanvasHWInfo{2, 3, -2}));
  EXPECT_THAT(s.Canvases->at(0).CabinetsID(), ElementsAre(30, 10));
  EXPECT_THAT(Canvas().CabinetsID(), IsEmpty());

  auto size = s.GetOutputSize(2);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.value(), (Size{1920, 1080}));

  ::testing::internal::CaptureStdout();
  auto missing = s.GetOutputSize(9);
  EXPECT_FALSE(::testing::internal::GetCapturedStdout().empty()) << "the failure is logged";
  EXPECT_EQ(GetCode(missing.error()), ResponseErr);
  EXPECT_EQ(missing.error().Text(), "GetOutputSize not find canvasId");
  EXPECT_EQ(missing.value(), (Size{0, 0}));
}

TEST(ScreensInfoTest, LookupsByScreenCanvasAndCard) {
  ScreensInfo info;
  info.Screens = std::vector<Screen>{
      ScreenWith("a", {MakeCanvas(1, 1, {100, 0}, {5}), MakeCanvas(2, 3, {0, 50}, {4}), MakeCanvas(3, 2, {}, {6})}),
      ScreenWith("b", {MakeCanvas(7, 9, {-5, 8}, {1})}),
      // A second screen "a", which devices do not send.
      ScreenWith("a", {MakeCanvas(8, 4, {3, 3}, {2})}),
  };
  EXPECT_EQ(info.GetScreenIDByCanvasID(7), "b");
  EXPECT_EQ(info.GetScreenIDByCanvasID(42), "");
  EXPECT_EQ(info.GetScreenIDByOutputCardID(3), "a");
  EXPECT_EQ(info.GetScreenIDByOutputCardID(200), "");
  EXPECT_THAT(info.GetScreenIdList(), ElementsAre("a", "b", "a"));
  ASSERT_NE(info.GetScreenInfoByID("b"), nullptr);
  EXPECT_EQ(info.GetScreenInfoByID("B"), nullptr) << "ids compare byte for byte";

  // Concatenated over every screen "a", unsorted.
  EXPECT_THAT(info.GetScreenCabinets("a"), ElementsAre(5, 4, 6, 2));
  EXPECT_THAT(info.GetCanvasIDsInScreen("a"), ElementsAre(1, 2, 3, 8));
  // The last screen "a" answers.
  EXPECT_THAT(info.GetOutputCardIDs("a"), ElementsAre(4));
  EXPECT_EQ(info.GetCanvas("a").size(), 1u);
  // The first screen "a" answers.
  EXPECT_EQ(info.GetCanvasHWInfo("a").size(), 3u);
  EXPECT_THAT(info.GetCanvasHWInfo("zzz"), IsEmpty());

  info.Screens->pop_back();
  EXPECT_THAT(info.GetOutputCardIDs("a"), ElementsAre(3, 2, 1));
  EXPECT_THAT(info.Screens->front().GetOutputCardIDs(), ElementsAre(1, 3, 2));
}

TEST(ScreensInfoTest, MixPositionTakesSmallestXAndYApart) {
  struct Case {
    const char* name;
    std::vector<Point> positions;
    Point expected;
  };
  const Case cases[] = {
      {"from different canvases", {{100, 0}, {0, 50}}, {0, 0}},
      {"one canvas", {{7, 9}}, {7, 9}},
      {"negative", {{5, 7}, {-3, 9}, {4, -1}}, {-3, -1}},
      {"no canvases", {}, {0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<Canvas> canvases;
    for (auto p : c.positions) canvases.push_back(MakeCanvas(1, 1, p));
    ScreensInfo info;
    info.Screens = std::vector<Screen>{ScreenWith("s", canvases)};
    EXPECT_EQ(info.GetMixPositionCanvas("s"), c.expected) << c.name;
  }
}

TEST(ScreenCloneTest, LayerCloneLeavesSortIdAndWorkingValuesAtZero) {
  Layer l = MakeLayer(5, 2, 3);
  l.LayerSortId = 7;
  l.Border = {true, 2, {1, 2, 3}};
  l.RealCut = {true, {1, 1, 1, 1}};
  l.RealScaler = {4, 4};
  l.PosRelativeCmp = {9, 9};
  l.LayerExtendInfo.SubLayerNum = 3;
  Layer copy = l.Clone();
  EXPECT_EQ(Doc(copy)["layerSortId"], 0);
  EXPECT_EQ(copy.Border, l.Border);
  EXPECT_EQ(copy.LayerInCanvasId, 3u);
  EXPECT_EQ(copy.RealCut, Cut{});
  EXPECT_EQ(copy.RealScaler, Scaler{});
  EXPECT_EQ(copy.PosRelativeCmp, Point{});
  EXPECT_EQ(copy.LayerExtendInfo, LayerExtendInfo{});
  Layer expected = l;
  expected.LayerSortId = 0;
  expected.RealCut = {};
  expected.RealScaler = {};
  expected.PosRelativeCmp = {};
  expected.LayerExtendInfo = {};
  EXPECT_EQ(copy, expected);
}

TEST(ScreenCloneTest, ListsInClonesFollowTheirRules) {
  CabinetsGroupInfo group{"g", "G", {1, 2, 3}, std::nullopt, 90};
  EXPECT_EQ(Doc(group.Clone())["cabinetIDs"].dump(), "[]");

  Canvas canvas = MakeCanvas(1, 1, {4, 5}, {8});
  canvas.Groups = std::vector<CabinetsGroupInfo>{group};
  canvas.CanvasInWorkingMode = std::vector<CanvasInWorkingMode>{{SendOnly, {10, 10}, false, 60}};
  canvas.LastSize = {3, 3};
  canvas.SizeMode = ECanvasSizeMode_Topo;
  Canvas canvasCopy = canvas.Clone();
  EXPECT_EQ(Doc(canvasCopy)["groups"][0]["cabinetIDs"].dump(), "[]");
  EXPECT_EQ(Doc(canvasCopy)["layoutLines"].dump(), "null") << "an absent list stays absent";
  EXPECT_EQ(canvasCopy.Cabinets, canvas.Cabinets);
  EXPECT_EQ(canvasCopy.LastSize, canvas.LastSize);
  EXPECT_EQ(canvasCopy.SizeMode, ECanvasSizeMode_Topo);
  // Records are values: a copy does not share its working-mode sizes.
  canvasCopy.CanvasInWorkingMode->at(0).Size = {1, 1};
  EXPECT_EQ(canvas.CanvasInWorkingMode->at(0).Size, (Size{10, 10}));

  Screen bare;
  bare.ScreenID = "s";
  ::testing::internal::CaptureStdout();
  auto bareCopy = Doc(bare.Clone());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(bareCopy["layersInWorkingMode"].dump(), "[]");
  EXPECT_EQ(bareCopy["canvases"].dump(), "null");

  Screen s;
  s.NewScreenBaseInfo("x");
  s.Canvases->push_back(canvas);
  s.PageInfos = std::vector<PageInfo>{{1, "p", true}};
  s.InputPort.CardId = 4;
  s.GetWorkingModeData(SendOnly)->Layers = std::vector<Layer>{MakeLayer(1, 1)};
  s.GetWorkingModeData(SendOnly)->Layers->at(0).LayerSortId = 9;
  ::testing::internal::CaptureStdout();
  Screen copy = s.Clone();
  ::testing::internal::GetCapturedStdout();
  Screen expected = s;
  expected.Canvases->at(0).Groups->at(0).CabinetIDs.emplace();
  expected.GetWorkingModeData(SendOnly)->Layers->at(0).LayerSortId = 0;
  EXPECT_EQ(copy, expected);
}

TEST(ScreenJsonTest, ScreensOfADeviceReadAndWriteWithTheProtocolKeys) {
  const std::string text =
      R"({"screens":[{"screenID":"{s1}","screenName":"Main","cryptoCabinetNum":2,"createTime":"2024-03-05 14:07:09",)"
      R"("workingMode":1,"lowLatency":true,"layoutMode":0,"screenIndex":3,"monitorSlotId":0,"position":{"x":1,"y":2},)"
      R"("screenGroupID":"g","ordinal":1,"canvases":[{"canvasID":1,"backupType":0,"outputCardId":2,)"
      R"("outputCardModeId":7,"canvasSerialNum":-1,"inputID":0,"size":{"width":1920,"height":1080},)"
      R"("isCustomSize":false,"ordinal":0,"position":{"x":0,"y":0},"rectSize":{"width":1920,"height":1080},)"
      R"("cabinets":[{"cabinetID":11,"connectID":1,"outputID":1,"pageID":0,"position":{"x":0,"y":0},)"
      R"("size":{"width":128,"height":128},"angle":90,"lockStatus":false}],"groups":null,"maxFrameRate":59.94,)"
      R"("layoutLines":null,"zorder":0,"frequencyPhaseStatus":0,"lastSize":{"width":0,"height":0},"sizeMode":0,)"
      R"("canvasInWorkingMode":null}],"layersInWorkingMode":null,"inputPort":{"CardId":1,"HwCardId":0,"ModelId":0,)"
      R"("LogicId":0,"HardwareID":"","GroupId":0,"Order":0,"InputDetailInfo":{"MCUDeviceIndex":0,"MCUInterface":0,)"
      R"("SlotId":0,"PortIndex":0,"GroupId":0,"Type":1,"InputType":0,"SourceNumber":0,"MaxBandWidth":0,"MaxWidth":0,)"
      R"("MaxHeight":0,"MinWidth":0,"MinHeight":0,"WidthStepVal":0,"HeightStepVal":0,"MaxSourceDepth":0,)"
      R"("InterlacedInputSupport":0,"HDCPVersion":0,"InterfaceUseState":0,"YcbcrSwapIn":0,"IsSupportHDR":false,)"
      R"("IsSupportHDROverwrite":false,"SilkNumber":0,"MaxCapacity":0,"MinCapacity":0,"SupportResolution":"",)"
      R"("SupportFrameRate":"","DefaultWidth":0,"DefaultHeight":0,"DefaultFrameRate":0,"MaxBand":0,"MinBand":0,)"
      R"("Capacities":"","SupportColorSpace":"","IsSupportSPDIF":false,"SourceName":""},"InputSrcInfo":{)"
      R"("InputType":3,"InputID":0,"ChannelId":0,"IsSupportHDR":0,"SourceStatus":0,"ColorSpaceType":0,"Range":0,)"
      R"("InterlacedInputFlag":0,"HDRSDRInformation":0,"CurrentSourceDepth":0,"SourceDetInColPixel":0,)"
      R"("SourceDetInRowPixel":0,"SourceFieldRate":5994,"HdcpState":0,"ColorGamut":0,"OverWriteColorGamut":0,)"
      R"("InPhase":0,"SourceHTotal":0,"SourceVTotal":0,"SourceHSyncPulse":0,"SourceVSyncPulse":0,)"
      R"("SourceHFrontPorch":0,"SourceVFrontPorch":0,"SourceHBackPorch":0,"SourceVBackPorch":0,)"
      R"("InterfaceUseState":0,"XOffset":0,"YOffset":0,"IP":"","Port":0,"FiberPortLinkStatus":null,)"
      R"("FiberNetConfig":{"masterNetConfig":{"targetIp":"","targetPort":0,"videoStreamIp":"","dhcp":false,)"
      R"("localIp":"","netMask":"","gateWay":""},"backupNetConfig":{"targetIp":"","targetPort":0,"videoStreamIp":"",)"
      R"("dhcp":false,"localIp":"","netMask":"","gateWay":""}},"VideoFormat":0},"MetaData":{"infoFrameType":0,)"
      R"("infoFrameVersion":0,"infoFramLength":0,"checksum":0,"sourceTye":0,"maxLight":0,"minMasterDisplayLight":0,)"
      R"("maxMasterDisplayLight":0,"maxContentLight":0,"maxFrameAvgLight":0,"whitePointX":0,"whitePointY":0},)"
      R"("FirmwareVersion":{"VersionName":"","VersionNumber":"","VersionRemark":"","FileNum":""},"MonitorSlotId":0,)"
      R"("EnableFrameRateCorrection":false,"MaxCapacityLimit":0},"masterFrameRate":60,"selectedPageID":0,)"
      R"("pageInfos":[{"pageID":1,"pageName":"p1","isShow":true}],"outputMode":1}],)"
      R"("CanvasSizeInfo":[{"canvasID":1,"width":3840,"height":2160,"maxFrameRate":30,"isCustom":true}],)"
      R"("screenGroups":[{"screenGroupID":"g","name":"Group","isShow":true,"ordinal":2}]})";
  ScreensInfo info;
  ASSERT_FALSE(json::Decode(text, &info));
  EXPECT_EQ(json::Encode(info), text);
  const auto& canvas = info.Screens->at(0).Canvases->at(0);
  EXPECT_EQ(canvas.CanvasSerialNum, -1);
  EXPECT_EQ(canvas.MaxFrameRate, 59.94f);
  EXPECT_EQ(info.CanvasDefaultSizeInfo->at(0).Get(), std::make_pair(3840, 2160));
  EXPECT_EQ(info.Screens->at(0).InputPort.InputSrcInfo.GetRefreshRate(), 59.94f);

  // A layer keeps its working values out of JSON.
  auto keys = Doc(Layer{});
  std::vector<std::string> names;
  for (auto it = keys.begin(); it != keys.end(); ++it) names.push_back(it.key());
  EXPECT_THAT(names, ElementsAre("id", "layerIndex", "canvasId", "source", "position", "zOrder", "lock", "border",
                                 "cut", "scaler", "sourceSize", "followState", "layerInCanvasId", "layerSortId",
                                 "gridId"));
}

TEST(ScreenJsonTest, WrongKindsAndRangesFailTheWholeScreen) {
  const char* inputs[] = {
      R"({"screenIndex":256})",
      R"({"workingMode":-1})",
      R"({"canvases":[{"canvasSerialNum":128}]})",
      R"({"canvases":[{"outputCardId":"1"}]})",
      R"({"layersInWorkingMode":[{"layers":[{"layerIndex":65536}]}]})",
      R"({"canvases":{}})",
      R"({"position":{"x":2147483648}})",
  };
  for (const char* input : inputs) {
    Screen s;
    s.ScreenName = "before";
    EXPECT_TRUE(json::Decode(input, &s)) << input;
    EXPECT_EQ(s.ScreenName, "before") << input;
  }
}

TEST(ScreenTextTest, TextFormsForLogs) {
  CabinetInfo cab{.ID = 7, .ConnectID = 2, .OutputID = 3, .PageID = 1, .Position = {4, 5}, .Size = {6, 7}, .Angle = 90};
  EXPECT_EQ(cab.String(), "ID:7,OutputID:3,PageID:1, Angle:90.000000, ConnectID:2, Pos:{4 5},Size:{6 7}");
  CabinetsGroupInfo group{"g1", "G", {1, 2, 3}, std::vector<uint64_t>{7, 8}, 0.5};
  EXPECT_EQ(group.String(), "GroupID:g1, GroupName:G,Angle:0.500000, CabinetIDs:[7 8], GroupColor:{1 2 3}");
  Canvas c = MakeCanvas(2, 0, {1, 1}, {7});
  c.InputID = 5;
  EXPECT_EQ(c.String(),
            "canvasID:2,Cabinets:[" + c.Cabinets->at(0).String() +
                "],Groups：[],Pos:{1 1},InputID：5,Size:{0 0},RectSize:{0 0}");
  TScreenGroup g{"id", "n", true, 4};
  EXPECT_EQ(g.String(), "ScreenGroupID:id, Name:n, IsShow:true, Oridinal:4");
}

}  // namespace
}  // namespace pylora::tandrel::screen
