// The cabinet topology of a screen: through the service against a simulated
// device, and the rules alone against scripted answers.
#include "plugin/servicehandler/project/topology.h"

#include <map>

#include "project_fixture.h"

namespace pylora::projecttest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One canvas at (cx, cy) with cabinets {id, x, y} of 100 by 100.
struct CabinetSpec {
  uint64_t id;
  int x;
  int y;
};
std::string Canvas(uint16_t canvasId, int cx, int cy, const std::vector<CabinetSpec>& cabinets) {
  std::vector<std::string> c;
  for (const auto& cab : cabinets) {
    c.push_back(fmt::format(R"({{"cabinetID":{},"connectID":{},"outputID":2,"position":{{"x":{},"y":{}}},)"
                            R"("size":{{"width":100,"height":100}}}})",
                            cab.id, cab.id + 6, cab.x, cab.y));
  }
  return fmt::format(R"({{"canvasID":{},"position":{{"x":{},"y":{}}},"cabinets":[{}]}})", canvasId, cx, cy,
                     fmt::join(c, ","));
}
std::string Screen(const std::string& id, const std::vector<std::string>& canvases) {
  return fmt::format(R"({{"screenID":"{}","screenGroupID":"G1","canvases":[{}]}})", id, fmt::join(canvases, ","));
}
std::string Screens(const std::vector<std::string>& screens) {
  return fmt::format(R"({{"screens":[{}],"screenGroups":[{{"screenGroupID":"G1"}}]}})", fmt::join(screens, ","));
}

constexpr const char* kModule =
    R"({"id":"m1","flag":"M1","x":-3,"y":4,"width":50,"height":60,"busIndex":1,"flashIndex":2,"beaconEnable":true})";

class TopologyServiceTest : public ProjectFixture {};

TEST_F(TopologyServiceTest, CabinetsArePlacedFromTheScreensOrigin) {
  Start();
  std::string screens = Screens({Screen("S", {Canvas(1, 50, 20, {{1, 0, 0}, {2, 100, 0}})})});
  SimDevice& a = AddDevice("P1", "A1", screens);
  a.On("GET", kFlagsPath,
       Answer::Envelope(0, "ok",
                        fmt::format(R"([{{"id":1,"flag":"SN-1","recvcardflags":[{{"id":11,"flag":"rv",
                                        "moduleflags":[{}]}}]}},{{"id":2,"flag":"SN-2","recvcardflags":[]}}])",
                                    kModule)));
  Online(a);

  correction::JSONModuleFlag module;
  ASSERT_FALSE(json::Decode(kModule, &module));
  correction::CabinetInfo first{1, "SN-1", {100, 100}, {0, 0}, {module}, {0, 0}, 2, 7, a.Key(), "S"};
  correction::CabinetInfo second{2, "SN-2", {100, 100}, {100, 0}, {}, {100, 0}, 2, 8, a.Key(), "S"};
  correction::ScreenInfos expected{"S", {{a.Key(), {{1, {50, 20}, {first, second}, {0, 0}}}, {0, 0}}}, {0, 0}};

  EXPECT_EQ(project_->ScreenTopologyCabinets("S"), expected);
  expected.RectSize = {200, 100};
  EXPECT_EQ(project_->SortScreenCanvasRect("S"), expected);

  // Both reads carry their switches as GET bodies.
  std::vector<std::string> screenBodies, flagBodies;
  for (const auto& r : a.Requests()) {
    if (r.path == kScreenPath) screenBodies.push_back(r.body);
    if (r.path == kFlagsPath) flagBodies.push_back(r.body);
  }
  EXPECT_THAT(
      screenBodies,
      ElementsAre(R"({"isNeedCabinetInfo":1,"pageCorrection":0})", R"({"isNeedCabinetInfo":0,"pageCorrection":0})",
                  R"({"isNeedCabinetInfo":0,"pageCorrection":0})", R"({"isNeedCabinetInfo":0,"pageCorrection":1})",
                  R"({"isNeedCabinetInfo":0,"pageCorrection":1})"));
  EXPECT_THAT(flagBodies, ElementsAre(R"({"getType":0,"portList":null})", R"({"getType":0,"portList":null})"));

  EXPECT_EQ(project_->ScreenTopologyCabinets("unknown"), correction::ScreenInfos{});
}

// Scripted answers per device; the screens answer may fail from a given call on.
struct Script {
  std::map<std::string, std::string> screens;
  std::map<std::string, std::string> flags;
  std::map<std::string, int> screensFailFrom;  // 1-based call number
  std::map<std::string, int> screenCalls;
  int flagCalls = 0;

  project::TopologySources Sources() {
    return {[this](const std::string& key, model::CabinetInfoType) -> vyx::Result<model::ScreensInfo> {
              int call = ++screenCalls[key];
              auto fail = screensFailFrom.find(key);
              if (fail != screensFailFrom.end() && call >= fail->second) return vyx::Error::New("screens read failed");
              model::ScreensInfo info;
              if (vyx::Error e = json::Decode(screens[key], &info)) return e;
              return info;
            },
            [this](const std::string& key) -> vyx::Result<std::vector<correction::JSONCabinetFlag>> {
              ++flagCalls;
              if (!flags.count(key)) return vyx::Error::New("flags read failed");
              std::vector<correction::JSONCabinetFlag> out;
              if (vyx::Error e = json::Decode(flags[key], &out)) return e;
              return out;
            }};
  }
};

correction::ScreenInfos Build(Script& s, const std::vector<std::string>& keys, project::TopologyKind kind) {
  return project::BuildScreenTopology("S", keys, kind, s.Sources(), *vyx::DefaultLogger());
}

std::vector<uint64_t> CabinetIds(const correction::CoeCanvas& canvas) {
  std::vector<uint64_t> ids;
  for (const auto& c : canvas.Cabinets) ids.push_back(c.CabinetID);
  return ids;
}

TEST(TopologyRulesTest, CabinetsFollowTheFlagOrderAndOnlyMatchedNonZeroIdsCount) {
  Script s;
  // Cabinet 3 twice: the later one counts. Canvas 2 has no cabinets; canvas 4
  // has cabinets that no flag names.
  s.screens["d"] =
      Screens({Screen("S", {Canvas(1, 0, 0, {{1, 0, 0}, {0, 100, 0}, {2, 200, 0}, {3, 300, 0}, {3, 400, 0}}),
                            Canvas(2, 0, 0, {}), Canvas(4, 0, 100, {{5, 0, 0}})})});
  s.flags["d"] = R"([{"id":2,"flag":"b"},{"id":1,"flag":"a"},{"id":0,"flag":"zero"},{"id":9,"flag":"none"},
                     {"id":3,"flag":"c"}])";
  correction::ScreenInfos out = Build(s, {"d"}, project::TopologyKind::kCabinets);
  ASSERT_EQ(out.DevScreenInfos.size(), 1u);
  const auto& canvases = out.DevScreenInfos[0].Canvases;
  ASSERT_EQ(canvases.size(), 2u);
  EXPECT_EQ(canvases[0].CanvasID, 1);
  EXPECT_THAT(CabinetIds(canvases[0]), ElementsAre(2, 1, 3));
  EXPECT_EQ(canvases[0].Cabinets[2].RelativePosition, (tandrel::Point{400, 0}));
  EXPECT_EQ(canvases[1].CanvasID, 4);
  EXPECT_THAT(canvases[1].Cabinets, IsEmpty());
}

TEST(TopologyRulesTest, ScreenReportedTwiceGivesTwoEntriesButOneBoundingBox) {
  Script s;
  s.screens["d"] = Screens({Screen("S", {Canvas(1, 10, 10, {{1, 0, 0}})}), Screen("X", {Canvas(2, 0, 0, {{2, 0, 0}})}),
                            Screen("S", {Canvas(3, 900, 900, {{3, 0, 0}})})});
  s.flags["d"] = R"([{"id":1,"flag":"a"},{"id":3,"flag":"c"}])";
  correction::ScreenInfos out = Build(s, {"d"}, project::TopologyKind::kSortedRect);
  ASSERT_EQ(out.DevScreenInfos.size(), 2u);
  EXPECT_EQ(out.RectSize, (tandrel::Size{100, 100}));
  ASSERT_EQ(out.DevScreenInfos[1].Canvases.size(), 1u);
  ASSERT_EQ(out.DevScreenInfos[1].Canvases[0].Cabinets.size(), 1u);
  EXPECT_EQ(out.DevScreenInfos[1].Canvases[0].Cabinets[0].AbsolutePosition, (tandrel::Point{890, 890}));
  EXPECT_EQ(s.flagCalls, 2);
}

TEST(TopologyRulesTest, FailuresDropWhatTheFailedReadWouldHaveGiven) {
  struct Case {
    const char* name;
    project::TopologyKind kind;
    correction::ScreenInfos expected;
  };
  const std::vector<Case> cases = {
      // The second device's screens fail on its second read, in the device pass.
      {"topology", project::TopologyKind::kCabinets, {}},
      {"sorted", project::TopologyKind::kSortedRect, {"", {}, {300, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.screens["a"] = Screens({Screen("S", {Canvas(1, 0, 0, {{1, 0, 0}})})});
    s.screens["b"] = Screens({Screen("S", {Canvas(1, 200, 0, {{2, 0, 0}})})});
    s.flags["a"] = R"([{"id":1,"flag":"a"}])";
    s.flags["b"] = R"([{"id":2,"flag":"b"}])";
    s.screensFailFrom["b"] = 2;
    EXPECT_EQ(Build(s, {"a", "b"}, c.kind), c.expected);
  }

  // A failed flags read leaves that device without canvases.
  Script s;
  s.screens["a"] = Screens({Screen("S", {Canvas(1, 0, 0, {{1, 0, 0}})})});
  correction::ScreenInfos out = Build(s, {"a"}, project::TopologyKind::kCabinets);
  EXPECT_EQ(out, (correction::ScreenInfos{"S", {{"a", {}, {0, 0}}}, {0, 0}}));

  // A device whose first read fails adds nothing to the bounding box.
  Script f;
  f.screens["a"] = Screens({Screen("S", {Canvas(1, 0, 0, {{1, 0, 0}})})});
  f.screens["b"] = Screens({Screen("S", {Canvas(1, 5000, 0, {{2, 0, 0}})})});
  f.flags["a"] = R"([{"id":1,"flag":"a"}])";
  f.screensFailFrom["b"] = 1;
  EXPECT_EQ(Build(f, {"a", "b"}, project::TopologyKind::kSortedRect), (correction::ScreenInfos{"", {}, {100, 100}}));
}

TEST(TopologyRulesTest, ScreenWithoutCabinetsAnswersEmptyWithoutReadingFlags) {
  Script s;
  s.screens["a"] = Screens({Screen("S", {Canvas(1, 0, 0, {})}), Screen("T", {Canvas(2, 0, 0, {{1, 0, 0}})})});
  s.flags["a"] = R"([{"id":1,"flag":"a"}])";
  for (auto kind : {project::TopologyKind::kCabinets, project::TopologyKind::kSortedRect}) {
    EXPECT_EQ(Build(s, {"a"}, kind), correction::ScreenInfos{});
  }
  EXPECT_EQ(s.flagCalls, 0);
  EXPECT_EQ(s.screenCalls["a"], 2);  // one cabinet pass per call, no device pass
}

}  // namespace
}  // namespace pylora::projecttest
