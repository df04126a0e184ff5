// The plain conversions of the older-protocol handlers: layer sets, screen
// modes, supported canvas sizes, the output card, system versions and the
// input card.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "plugin/protocolhandler/http/proxy/v0_0/device/device_answers.h"
#include "plugin/protocolhandler/http/proxy/v0_0/input/input_card.h"
#include "plugin/protocolhandler/http/proxy/v0_0/output/output_ports.h"
#include "plugin/protocolhandler/http/proxy/v0_0/screen/screen_layers.h"

namespace pylora::proxy::v0_0 {
namespace {

namespace old = modelv0_0::screen;
namespace ts = tandrel::screen;

old::Layer OlderLayer(uint16_t id, int32_t state, int32_t x, int32_t y) {
  old::Layer l;
  l.ID = id;
  l.State = static_cast<old::ELayerState>(state);
  l.Position = {x, y};
  l.Source = 7;
  l.ZOrder = 4;
  l.Lock = true;
  l.Border = {true, 2, {1, 2, 3}};
  l.Cut = {true, {1, 2, 3, 4}};
  l.Scaler = {640, 360};
  return l;
}

TEST(ScreenLayersTest, OpenLayersJoinTheFreeSetAtTheCanvasPosition) {
  old::Curtain curtain;
  curtain.Size = {1920, 1080};
  curtain.Layers = std::vector<old::Layer>{OlderLayer(2, old::LayerOpen, 10, 20), OlderLayer(3, old::LayerClose, 0, 0)};
  auto sets = BuildLayerSets(curtain, {100, 0}, {100, 0}, 5);
  ASSERT_EQ(tandrel::Items(sets).size(), 2u);

  const ts::LayersInWorkingMode& single = sets->at(0);
  EXPECT_EQ(single.WorkingMode, ts::SendOnly);
  EXPECT_EQ(single.LayerLayoutMode, ts::OneTimesOne);
  ASSERT_EQ(tandrel::Items(single.Layers).size(), 1u);
  const ts::Layer& def = single.Layers->front();
  EXPECT_EQ(def.LayerID, 1u);
  EXPECT_EQ(def.LayerIndex, 1);
  EXPECT_EQ(def.Position, (tandrel::Point{100, 0}));
  EXPECT_EQ(def.Scaler, (ts::Scaler{1920, 1080}));
  EXPECT_EQ(def.Source, 5);

  const ts::LayersInWorkingMode& free = sets->at(1);
  EXPECT_EQ(free.WorkingMode, ts::AllInOne);
  EXPECT_EQ(free.LayerLayoutMode, ts::FreeLayout);
  ASSERT_EQ(tandrel::Items(free.Layers).size(), 1u);
  const ts::Layer& open = free.Layers->front();
  EXPECT_EQ(open.LayerID, 65538u);
  EXPECT_EQ(open.LayerIndex, 2);
  EXPECT_EQ(open.Position, (tandrel::Point{110, 20}));
  EXPECT_EQ(open.Source, 7);
  EXPECT_EQ(open.ZOrder, 4);
  EXPECT_TRUE(open.Lock);
  EXPECT_EQ(open.Border, (ts::Border{true, 2, {1, 2, 3}}));
  EXPECT_EQ(open.Cut, (ts::Cut{true, {1, 2, 3, 4}}));
  EXPECT_EQ(open.Scaler, (ts::Scaler{640, 360}));
  EXPECT_FALSE(open.FollowState);
}

TEST(ScreenLayersTest, ClosedCurtainGivesAnEmptyFreeSet) {
  old::Curtain curtain;
  curtain.Layers = std::vector<old::Layer>{OlderLayer(1, old::LayerClose, 0, 0)};
  auto sets = BuildLayerSets(curtain, {}, {}, 0);
  EXPECT_EQ(json::Encode(sets->at(1).Layers), "[]");
  EXPECT_EQ(tandrel::Items(sets->at(0).Layers).size(), 1u);
}

TEST(ScreenLayersTest, CachedDeviceModeDecidesWorkingAndLayoutMode) {
  struct Case {
    tandrel::device::EDeviceMode mode;
    bool ok;
    ts::WorkingMode working;
    ts::LayoutMode layout;
  } cases[] = {
      {tandrel::device::SenderMode, true, ts::SendOnly, ts::OneTimesOne},
      {tandrel::device::VideoController, true, ts::AllInOne, ts::FreeLayout},
      {tandrel::device::InvalidDeviceMode, false, ts::SendOnly, ts::FreeLayout},
      {tandrel::device::Converter, false, ts::SendOnly, ts::FreeLayout},
  };
  for (const Case& c : cases) {
    ts::Screen screen;
    vyx::Error e = ApplyScreenModes(modelv0_0::ModeInfo{"s", true, c.mode}, &screen);
    ASSERT_EQ(!e, c.ok) << int(c.mode);
    if (!c.ok) {
      EXPECT_EQ(e.Text(), "WorkMode not exist");
      continue;
    }
    EXPECT_EQ(screen.WorkingMode, c.working);
    EXPECT_EQ(screen.LayoutMode, c.layout);
    EXPECT_TRUE(screen.LowLatency);
  }
}

TEST(SupportedSizesTest, RatesFallToTheTableEntryBelow) {
  // Model 5136 at exactly 60 Hz for 1920x1080 on the short table.
  auto one = SupportedCanvasSizes(5136, 2073600.0f);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(json::Encode(one), R"([{"width":1920,"height":1080,"maxFrameRate":59.94}])");

  // Far above the short table's top: 120 stays the highest.
  EXPECT_EQ(SupportedCanvasSizes(5136, 2073600.0f * 10).at(0).MaxFrameRate, 120.0f);
  // And on the full table 240 is reachable.
  EXPECT_EQ(SupportedCanvasSizes(5138, 3840.0f * 1080 * 10).at(0).MaxFrameRate, 240.0f);
  // Below the table's bottom the computed rate is kept.
  EXPECT_EQ(SupportedCanvasSizes(5136, 2073600.0f / 6).at(0).MaxFrameRate, 10.0f);
  EXPECT_TRUE(SupportedCanvasSizes(1234, 2073600.0f).empty());

  auto sizes = SupportedCanvasSizes(4624, 8847360.0f);
  ASSERT_EQ(sizes.size(), 8u);
  EXPECT_EQ(sizes.front().width, 8192);
  EXPECT_EQ(sizes.front().height, 4320);
  EXPECT_EQ(sizes.back().width, 1920);
  EXPECT_EQ(sizes.back().MaxFrameRate, 240.0f);
}

TEST(OutputCardTest, OnlyNetworkAndOpticalPortsAreListed) {
  std::vector<model::PortsPara> ports{{1, 0, true, true, false, 11}, {65538, 1, false, false, true, 12}, {3, 7, true}};
  tandrel::output::OutputCard card = BuildOutputCard(ports);
  EXPECT_EQ(card.ModelId, 5141u);
  ASSERT_EQ(tandrel::Items(card.CanvasList).size(), 1u);
  const auto& info = card.CanvasList->front().OutputPortInfo;
  EXPECT_EQ(json::Encode(info),
            R"({"netPortInfoList":[{"id":1,"status":true,"opticalId":0,"backupState":true,"loopBackState":false,)"
            R"("silkScreenNo":11,"type":0}],"opticalPortInfoList":[{"id":2,"status":false,"silkScreenNo":12,)"
            R"("interfaceType":0}]})");
  EXPECT_EQ(json::Encode(BuildOutputCard({}).CanvasList->front().OutputPortInfo),
            R"({"netPortInfoList":[],"opticalPortInfoList":[]})");
}

TEST(OutputPortsTest, EveryPortIsListedWithItsIdCutTo16Bits) {
  auto list = BuildOutputPorts({{65537, 0}, {2, 1}, {3, 7, true, true, true, 9}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(json::Encode(list),
            R"([{"cardId":0,"canvasId":0,"outputPortInfoList":[)"
            R"({"id":1,"type":0,"linkState":false,"backupState":false,"loopBackState":false,"silkScreenNo":0,"interfaceType":0},)"
            R"({"id":2,"type":1,"linkState":false,"backupState":false,"loopBackState":false,"silkScreenNo":0,"interfaceType":0},)"
            R"({"id":3,"type":7,"linkState":true,"backupState":true,"loopBackState":true,"silkScreenNo":9,"interfaceType":0}]}])");
  EXPECT_EQ(json::Encode(BuildOutputPorts({})), R"([{"cardId":0,"canvasId":0,"outputPortInfoList":[]}])");
}

TEST(SystemVersionsTest, ControllerVersionsMergeElementByElement) {
  auto merge = [](const char* text, int* skipped) {
    SystemVersionsAnswer answer;
    EXPECT_FALSE(json::Decode(text, &answer)) << text;
    return MergeSystemVersions(answer, [skipped] { ++*skipped; });
  };
  int skipped = 0;
  auto kept = merge(R"([{"x":[]},{"Controller and System":[{"System":"S1","Hardware":"H1"},7,)"
                    R"({"Hardware":"H2","BSP":"B","Tandrel":"T","LCD":"L","Upgrade Service":"U"}]}])",
                    &skipped);
  EXPECT_EQ(kept.System, "S1");
  EXPECT_EQ(kept.HardWareVersion, "H2");
  EXPECT_EQ(kept.UpgradeService, "U");
  EXPECT_EQ(kept.UBoot, "");
  EXPECT_EQ(skipped, 1);

  auto cleared = merge(R"([{},{"Controller and System":[{"System":"S1"},{"System":5}]}])", &skipped);
  EXPECT_EQ(cleared.System, "");

  auto single = merge(R"([{"Controller and System":[{"System":"S1"}]}])", &skipped);
  EXPECT_EQ(single, tandrel::device::ControlSystemInfo{});

  SystemVersionsAnswer notLists;
  EXPECT_TRUE(json::Decode(R"([{"Controller and System":{"System":"S"}}])", &notLists));
}

TEST(InputCardTest, SourcesKeepTheirValuesUnderTheNewerKeys) {
  model::PortParaInfo port;
  ASSERT_FALSE(json::Decode(
      R"({"id":4,"type":224,"name":"HDMI 1","groupId":200,"maxwidth":3840,"hdrList":[1,2],)"
      R"("metaData":{"maxContentLight":1000,"whitePointX":0.3127},"hDRParams":{"pqMode":2},)"
      R"("defaultEDID":{"resolution":{"width":1920,"height":1080},"refreshRate":59.94}})",
      &port));
  tandrel::input::PortParaInfo source = ConvertInputSource(port, 1);
  EXPECT_EQ(source.CardId, 101);
  EXPECT_EQ(source.SourceStatus, 1);
  EXPECT_EQ(source.GroupId, 200);
  EXPECT_EQ(source.InputName, "HDMI 1");
  EXPECT_EQ(source.MaxWidth, 3840);
  EXPECT_EQ(source.MetaData.MaxContentLight, 1000.0f);
  EXPECT_EQ(source.MetaData.WhitePointX, 0.3127f);
  EXPECT_EQ(source.MetaData.MaxLight, 0);
  EXPECT_EQ(source.DefaultEDID.RefreshRate, 59.94f);
  EXPECT_EQ(source.HDRList, (std::vector<uint16_t>{1, 2}));
  const std::string text = json::Encode(source);
  EXPECT_EQ(text.find("hDRParams"), std::string::npos);
  EXPECT_NE(text.find(R"("supportCapacities":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("order":0)"), std::string::npos);

  port.InputType = 223;
  EXPECT_EQ(ConvertInputSource(port, 0).CardId, 0);
  tandrel::input::InputCard empty = BuildInputCard({});
  EXPECT_EQ(empty.ModelId, 5141u);
  EXPECT_NE(json::Encode(empty).find(R"("sourceList":[])"), std::string::npos);
}

}  // namespace
}  // namespace pylora::proxy::v0_0
