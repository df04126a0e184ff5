// The index rules alone: entries, derived maps and the lowest serial number.
#include "plugin/servicehandler/project/project_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pylora::project
