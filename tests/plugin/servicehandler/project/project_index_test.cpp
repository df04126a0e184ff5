// The index rules alone: entries, derived maps and the lowest serial number.
#include "plugin/servicehandler/project/project_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "vyxcbb/vyxcore/core.h"

namespace pylora::project {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

model::DeviceInfo Entry(std::string project, std::string sn, std::vector<model::ScreenInfo> screens) {
  model::DeviceInfo e;
  e.ProjectID = std::move(project);
  e.DeviceSN = std::move(sn);
  e.ScreenList = std::move(screens);
  return e;
}

TEST(ProjectIndexTest, SharedScreensAreListedOncePerDeviceAndUngroupedOnesUnderTheInvalidGroup) {
  DeviceEntries entries;
  entries["a"] = Entry("P1", "1", {{"S1", "G1", {}}, {"S2", "", {}}});
  entries["b"] = Entry("P1", "2", {{"S1", "G1", {}}});
  entries["c"] = Entry("P2", "3", {{"S3", "G3", {}}});
  model::ProjectInfo info = BuildProjectInfo(entries, *vyx::DefaultLogger());

  ASSERT_EQ(info.ProjectMap.size(), 2u);
  EXPECT_THAT(info.ProjectMap["P1"]["G1"], ElementsAre("S1", "S1"));
  EXPECT_THAT(info.ProjectMap["P1"][kInvalidScreenGroupID], ElementsAre("S2"));
  EXPECT_EQ(info.ProjectMap["P1"].count(""), 0u);
  EXPECT_THAT(info.ProjectMap["P2"]["G3"], ElementsAre("S3"));
  EXPECT_THAT(info.ScreenMap["S1"], ElementsAre("a", "b"));
  EXPECT_THAT(info.ScreenMap["S2"], ElementsAre("a"));

  EXPECT_EQ(BuildProjectInfo({}, *vyx::DefaultLogger()), model::ProjectInfo{});
}

TEST(ProjectIndexTest, EntryTakesTheProjectIdDeviceNamesAndScreensInTheDevicesOrder) {
  tandrel::device::ProjectInfo project{"name", 4, "P1"};
  model::ScreensInfo screens;
  ASSERT_FALSE(
      json::Decode(R"({"screens":[{"screenID":"S2","screenGroupID":"G2","canvases":[{"canvasID":9},{"canvasID":3}]},
      {"screenID":"S1","screenGroupID":""}],"screenGroups":[{"screenGroupID":"G2"},{"screenGroupID":"G0"}]})",
                   &screens));
  tandrel::device::DeviceInfo device;
  device.Name = "n";
  device.CustomName = "c";
  device.ModelID = 65535;
  device.Sn = "SN";
  model::DeviceInfo e = BuildDeviceEntry(project, screens, device);
  EXPECT_EQ(e, (model::DeviceInfo{"P1", "n", "c", 65535, "SN", {"G2", "G0"}, {{"S2", "G2", {9, 3}}, {"S1", "", {}}}}));

  // A device without screens or groups gives empty lists.
  EXPECT_EQ(BuildDeviceEntry(project, {}, device), (model::DeviceInfo{"P1", "n", "c", 65535, "SN", {}, {}}));
}

TEST(ProjectIndexTest, HierarchyReportKeepsTheDevicesIdentity) {
  model::DeviceInfo old{"P1", "n", "c", 7, "SN", {"G1"}, {{"S1", "G1", {1}}}};
  tandrel::report::HierarchyChangeMsg report;
  ASSERT_FALSE(
      json::Decode(R"({"projectID":"P2","screenGroups":[],"screens":[{"screenID":"S1","canvasID":[1,2]}]})", &report));
  model::DeviceInfo e = EntryFromHierarchy(old, report);
  EXPECT_EQ(e, (model::DeviceInfo{"P2", "n", "c", 7, "SN", {}, {{"S1", kInvalidScreenGroupID, {1, 2}}}}));
}

TEST(ProjectIndexTest, LowestSerialIsChosenByteWiseFirstListedAmongEquals) {
  DeviceEntries entries;
  entries["b2"] = Entry("P", "B2", {});
  entries["a9"] = Entry("P", "A9", {});
  entries["a10"] = Entry("P", "A10", {});
  entries["a10bis"] = Entry("P", "A10", {});
  entries["empty"] = Entry("P", "", {});
  struct Case {
    std::vector<std::string> keys;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"b2", "a9", "a10"}, "a10"},
      {{"a10bis", "a10"}, "a10bis"},
      {{"a10", "a10bis"}, "a10"},
      {{"gone", "b2"}, "gone"},      // a first device without entry stands with an empty serial
      {{"b2", "gone", "a9"}, "a9"},  // later ones without entry are passed over
      {{"b2", "empty"}, "empty"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowestSerialDevice(c.keys, entries, *vyx::DefaultLogger()), c.expected)
        << ::testing::PrintToString(c.keys);
  }
}

// Every query of the index against a rebuild of all its entries from scratch.
void ExpectSameAsRebuild(const ProjectIndex& index, const std::string& step) {
  SCOPED_TRACE(step);
  model::ProjectInfo full = BuildProjectInfo(index.Entries(), *vyx::DefaultLogger());
  ASSERT_EQ(index.Derived(), full);
  EXPECT_EQ(index.ScreenMap(), full.ScreenMap);
  for (const auto& [project, groups] : full.ProjectMap) {
    std::vector<std::string> screens;
    for (const auto& [group, list] : groups) screens.insert(screens.end(), list.begin(), list.end());
    EXPECT_EQ(index.ScreensOfProject(project), screens) << project;
  }
  for (const auto& [screen, keys] : full.ScreenMap) EXPECT_EQ(index.DevicesOfScreen(screen), keys) << screen;
}

TEST(ProjectIndexTest, ChangesOfSingleEntriesAnswerAsTheFullRebuild) {
  vyx::ILogger& log = *vyx::DefaultLogger();
  ProjectIndex index;
  struct Step {
    const char* what;
    std::string key;
    std::optional<model::DeviceInfo> entry;  // none: removed
  };
  const std::vector<Step> steps = {
      {"first device", "b", Entry("P1", "1", {{"S1", "G1", {}}, {"S2", "", {}}})},
      {"a device before it in key order shares S1", "a", Entry("P1", "2", {{"S1", "G1", {}}, {"S3", "G1", {}}})},
      {"a device carrying one screen twice", "c", Entry("P1", "3", {{"S1", "G1", {}}, {"S1", "G2", {}}})},
      {"a device without screens", "d", Entry("P2", "4", {})},
      {"ungrouped screens both ways", "e", Entry("P2", "5", {{"S4", "", {}}, {"S5", kInvalidScreenGroupID, {}}})},
      {"replaced by another project", "a", Entry("P2", "2", {{"S1", "G1", {}}})},
      {"replaced by the same entry", "a", Entry("P2", "2", {{"S1", "G1", {}}})},
      {"the one carrying S1 twice leaves", "c", std::nullopt},
      {"a key never filed", "zz", std::nullopt},
      {"the project of no screens loses its device", "d", std::nullopt},
      {"empty project id", "f", Entry("", "6", {{"S6", "G6", {}}})},
      {"the last device of P1 leaves", "b", std::nullopt},
  };
  for (const Step& step : steps) {
    if (step.entry) {
      index.Put(step.key, *step.entry, log);
    } else {
      index.Remove(step.key, log);
    }
    ExpectSameAsRebuild(index, step.what);
  }
  EXPECT_FALSE(index.ScreensOfProject("P1"));
  EXPECT_FALSE(index.DevicesOfScreen("S2"));
  EXPECT_THAT(*index.DevicesOfScreen("S1"), ElementsAre("a"));
  EXPECT_FALSE(index.Remove("zz", log));

  // Many random changes over a few keys, projects, groups and screens.
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 2000; ++round) {
    std::string key = fmt::format("k{}", pick(30));
    if (pick(4) == 0) {
      index.Remove(key, log);
    } else {
      std::vector<model::ScreenInfo> screens;
      for (int n = pick(5); n > 0; --n) {
        screens.push_back({fmt::format("S{}", pick(12)), pick(3) == 0 ? "" : fmt::format("G{}", pick(4)), {}});
      }
      index.Put(key, Entry(fmt::format("P{}", pick(4)), key, std::move(screens)), log);
    }
    if (round % 50 == 0) ExpectSameAsRebuild(index, fmt::format("round {}", round));
  }
  ExpectSameAsRebuild(index, "after the random rounds");
}

// Among a thousand devices that share a project, groups and a screen, a
// change of one device walks its own entry and screens, not the others'.
TEST(ProjectIndexTest, AChangeOfOneDeviceVisitsOnlyItsOwnEntry) {
  vyx::ILogger& log = *vyx::DefaultLogger();
  ProjectIndex index;
  auto device = [](int n, int screens) {
    std::vector<model::ScreenInfo> list{{"shared", "G0", {}}};
    for (int s = 1; s < screens; ++s) list.push_back({fmt::format("D{}-S{}", n, s), fmt::format("G{}", s % 2), {}});
    return Entry("P", std::to_string(n), std::move(list));
  };
  for (int n = 0; n < 1000; ++n) index.Put(fmt::format("dev{:04}", n), device(n, 3), log);
  ASSERT_EQ(index.EntriesVisited(), 1000u);
  ASSERT_EQ(index.ScreensVisited(), 3000u);

  struct Change {
    const char* what;
    bool remove;
    int screens;            // of the new entry
    uint64_t entries;       // visited: the old entry taken out, the new one filed
    uint64_t screensSeen;   // the old entry's three and the new one's
  };
  const std::vector<Change> changes = {
      {"replaced with more screens", false, 5, 2, 3 + 5},
      {"replaced with fewer", false, 1, 2, 5 + 1},
      {"removed", true, 0, 1, 1},
      {"filed anew", false, 4, 1, 4},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const uint64_t entries = index.EntriesVisited(), screens = index.ScreensVisited();
    if (c.remove) {
      ASSERT_TRUE(index.Remove("dev0500", log));
    } else {
      index.Put("dev0500", device(500, c.screens), log);
    }
    EXPECT_EQ(index.EntriesVisited() - entries, c.entries);
    EXPECT_EQ(index.ScreensVisited() - screens, c.screensSeen);
  }
  ExpectSameAsRebuild(index, "after the changes");
  EXPECT_EQ(index.DevicesOfScreen("shared")->size(), 1000u);
}

}  // namespace
}  // namespace pylora::project
