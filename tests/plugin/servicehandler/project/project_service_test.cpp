// The project index follows the device table and the project events, with
// simulated devices answering its reads.
#include <pthread.h>

#include <future>
#include <set>
#include <thread>

#include "plugin/servicehandler/project/project_index.h"
#include "support/process_watch.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "project_fixture.h"

namespace pylora::projecttest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class ProjectServiceTest : public ProjectFixture {};

TEST_F(ProjectServiceTest, DevicesComingOnlineBuildTheIndexWithSharedScreensListedPerDevice) {
  Start();
  EXPECT_THAT(stdout_, HasSubstr("Project get  SystemObjectInit\n"));
  EXPECT_THAT(stdout_, HasSubstr("Project get  SystemReady\n"));
  SimDevice& a = AddDevice("P1", "A9", ScreensData({{"S1", "G1", {1, 2}}, {"S2", "", {3}}}, {"G1"}));
  SimDevice& b = AddDevice("P1", "A10", ScreensData({{"S1", "G1", {4}}}, {"G1"}));
  Online(a);
  Online(b);

  // The screens read is a GET with its switches in the body.
  auto read = a.WaitForRequest("GET", kScreenPath, 1s);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, R"({"isNeedCabinetInfo":1,"pageCorrection":0})");
  EXPECT_EQ(read->Header("Content-Type"), "application/json");

  auto entry = project_->GetDeviceInfoFromMap(a.Key());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ProjectID, "P1");
  EXPECT_EQ(entry->DeviceName, "dev-A9");
  EXPECT_EQ(entry->DeviceCustomName, "c-A9");
  EXPECT_EQ(entry->DeviceModuleID, 4097u);
  EXPECT_EQ(entry->DeviceSN, "A9");
  EXPECT_THAT(entry->ScreenGroupIDList, ElementsAre("G1"));
  // The entry keeps the empty group id the device reports.
  EXPECT_THAT(entry->ScreenList, ElementsAre(model::ScreenInfo{"S1", "G1", {1, 2}}, model::ScreenInfo{"S2", "", {3}}));

  auto screens = project_->GetScreenMap();
  EXPECT_THAT(screens["S1"], UnorderedElementsAre(a.Key(), b.Key()));
  EXPECT_THAT(screens["S2"], ElementsAre(a.Key()));
  // S1 once per carrying device; the ungrouped S2 under its own group.
  EXPECT_THAT(project_->GetScreenListInProject("P1"), UnorderedElementsAre("S1", "S1", "S2"));
  EXPECT_THAT(project_->GetDeviceListInScreen("S1"), UnorderedElementsAre(a.Key(), b.Key()));
  // "A10" is lower than "A9" byte by byte.
  EXPECT_EQ(project_->GetMinSnDeviceDeviceInScreen("S1").value(), b.Key());

  EXPECT_THAT(project_->GetDeviceListInScreen("nope"), IsEmpty());
  vyx::Result<std::string> none = project_->GetMinSnDeviceDeviceInScreen("nope");
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.value(), "");
  EXPECT_THAT(project_->GetScreenListInProject("P9"), IsEmpty());
  EXPECT_FALSE(project_->GetDeviceInfoFromMap("127.0.0.99:1"));
  EXPECT_TRUE(LogShows("ERROR screen nope don't have device"));
  EXPECT_TRUE(LogShows("ERROR project P9 not exist"));
}

TEST_F(ProjectServiceTest, GoingOfflineRemovesTheDeviceAndWhatOnlyItCarried) {
  Start();
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  SimDevice& b = AddDevice("P2", "B1", ScreensData({{"S1", "G1", {1}}, {"S9", "G9", {2}}}, {"G1", "G9"}));
  Online(a);
  Online(b);
  ASSERT_THAT(project_->GetScreenListInProject("P2"), UnorderedElementsAre("S1", "S9"));

  Offline(b);
  EXPECT_TRUE(LogShows(fmt::format("INFO Project handle {} offline", b.Key())));
  EXPECT_FALSE(project_->GetDeviceInfoFromMap(b.Key()));
  EXPECT_THAT(project_->GetScreenListInProject("P2"), IsEmpty());
  auto screens = project_->GetScreenMap();
  EXPECT_THAT(screens["S1"], ElementsAre(a.Key()));
  EXPECT_EQ(screens.count("S9"), 0u);

  Offline(a);
  EXPECT_THAT(project_->GetScreenMap(), IsEmpty());
}

TEST_F(ProjectServiceTest, DeviceWithOldCapabilityIsIndexedOnlyByEventsAndStillLeavesWhenOffline) {
  Start();
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  Online(a, "V2.0");
  EXPECT_TRUE(LogShows(fmt::format("WARN device {} CapabilityVersion is V2.0", a.Key())));
  EXPECT_FALSE(project_->GetDeviceInfoFromMap(a.Key()));
  EXPECT_TRUE(a.Requests().empty());

  Raise(EventImportProjectDoc, a.Key());
  EXPECT_TRUE(project_->GetDeviceInfoFromMap(a.Key()));

  // An entry left behind would send other services to a device that is gone.
  Offline(a);
  EXPECT_FALSE(project_->GetDeviceInfoFromMap(a.Key()));
  EXPECT_THAT(project_->GetDeviceListInScreen("S1"), IsEmpty());
}

TEST_F(ProjectServiceTest, ReadEndingAfterTheDeviceWentOfflinePutsNothingBack) {
  Start();
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  Answer held = Answer::Envelope(0, "ok", R"({"name":"n","sn":"A1"})");
  held.hold = true;
  a.On("GET", kHwPath, held);

  // Discovery waits for the index's reads before it announces the device.
  std::thread discovery([&] { Online(a); });
  ASSERT_TRUE(a.WaitHeld(1, 10s));
  Offline(a);
  a.ReleaseHeld();
  discovery.join();

  EXPECT_TRUE(LogShows(fmt::format("device {} went offline while it was read", a.Key())));
  EXPECT_FALSE(project_->GetDeviceInfoFromMap(a.Key()));
  EXPECT_THAT(project_->GetScreenMap(), IsEmpty());
}

// The record is written by a job of the device events' pool, as discovery
// writes it; the reads it starts wait for the device on the event loop.
TEST_F(ProjectServiceTest, NoWorkerIsHeldWhileTheReadsOfADeviceComingOnlineWait) {
  Start();
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  Answer held = Answer::Envelope(0, "ok", R"({"name":"n","sn":"A1"})");
  held.hold = true;
  a.On("GET", kHwPath, held);

  vyx::WorkerPool& pool = vyx::WorkerPool::For(vyx::Purpose::DeviceEvents);
  auto written = std::make_shared<std::atomic<bool>>(false);
  pool.Submit([this, written, record = Record(a), key = a.Key()] {
    (void)dc_->SetData(DataCenterMemDataDeviceInfo, record, {key});
    written->store(true);
  });
  ASSERT_TRUE(a.WaitHeld(1, 10s));
  EXPECT_TRUE(testsupport::WaitFor([&] { return written->load() && pool.BusyThreads() == 0; }, 10s))
      << "busy workers: " << pool.BusyThreads();
  // Discovery would not announce the device yet; the index has no entry.
  EXPECT_FALSE(OnlineWork::Shared().Settled(a.Key(), [] {}));
  EXPECT_FALSE(project_->GetDeviceInfoFromMap(a.Key()));

  a.ReleaseHeld();
  EXPECT_TRUE(Settled(a.Key(), 10s));
  EXPECT_THAT(project_->GetDeviceListInScreen("S1"), ElementsAre(a.Key()));
}

// The answers are read, and the entry filed, by a worker of the device
// events once they are in: the event loop only waits for the device.
TEST_F(ProjectServiceTest, TheAnswersOfADeviceComingOnlineAreReadOffTheEventLoop) {
  Start();
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  Answer held = Answer::Envelope(0, "ok", R"({"name":"n","sn":"A1"})");
  held.hold = true;
  a.On("GET", kHwPath, held);

  vyx::WorkerPool::For(vyx::Purpose::DeviceEvents).Submit([this, record = Record(a), key = a.Key()] {
    (void)dc_->SetData(DataCenterMemDataDeviceInfo, record, {key});
  });
  ASSERT_TRUE(a.WaitHeld(1, 10s));
  // The reads' end tells the waiter on the thread that ends them.
  auto thread = std::make_shared<std::promise<std::string>>();
  ASSERT_FALSE(OnlineWork::Shared().Settled(a.Key(), [thread] {
    char name[16] = {};
    (void)pthread_getname_np(pthread_self(), name, sizeof name);
    thread->set_value(name);
  }));
  a.ReleaseHeld();
  std::future<std::string> ended = thread->get_future();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ended.get(), "w-" + std::string(vyx::PurposeName(vyx::Purpose::DeviceEvents)).substr(0, 12));
  EXPECT_THAT(project_->GetDeviceListInScreen("S1"), ElementsAre(a.Key()));
}

// A site of a thousand devices with projects whose records are written at
// once: every device gets its entry, and the queries answer as a rebuild of
// all entries from scratch gives.
TEST_F(ProjectServiceTest, AThousandDevicesComingOnlineAnswerAsAFullRebuildOfTheirEntries) {
  constexpr int kDevices = 1000;
  testsupport::RaiseDescriptorLimit();
  Start();
  for (int n = 0; n < kDevices; ++n) {
    SimDevice& device = devices_.Start({fmt::format("127.0.{}.{}", 90 + n / 200, 10 + n % 200)});
    // Ten projects; each group screen shared by twenty devices, one screen of its own, ungrouped.
    Script(device, fmt::format("P{}", n % 10), fmt::format("SN{:04}", n),
           ScreensData({{fmt::format("S{}", n % 50), fmt::format("G{}", n % 3), {1}}, {fmt::format("D{}", n), "", {2}}},
                       {fmt::format("G{}", n % 3)}));
  }
  vyx::WorkerPool& pool = vyx::WorkerPool::For(vyx::Purpose::DeviceEvents);
  for (int n = 0; n < kDevices; ++n) {
    pool.Submit([this, record = Record(devices_[n]), key = devices_[n].Key()] {
      (void)dc_->SetData(DataCenterMemDataDeviceInfo, record, {key});
    });
  }
  project::DeviceEntries entries;
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        for (int n = 0; n < kDevices; ++n) {
          if (entries.count(devices_[n].Key()) > 0) continue;
          std::optional<model::DeviceInfo> entry = project_->GetDeviceInfoFromMap(devices_[n].Key());
          if (!entry) return false;
          entries[devices_[n].Key()] = std::move(*entry);
        }
        return true;
      },
      240s))
      << entries.size() << " entries";

  model::ProjectInfo full = project::BuildProjectInfo(entries, *vyx::DefaultLogger());
  EXPECT_EQ(project_->GetScreenMap(), full.ScreenMap);
  ASSERT_EQ(full.ProjectMap.size(), 10u);
  for (const auto& [projectId, groups] : full.ProjectMap) {
    std::vector<std::string> screens;
    for (const auto& [group, list] : groups) screens.insert(screens.end(), list.begin(), list.end());
    EXPECT_EQ(project_->GetScreenListInProject(projectId), screens) << projectId;
  }
  std::set<std::string> carrying;
  for (const auto& [screen, keys] : full.ScreenMap) {
    EXPECT_EQ(project_->GetDeviceListInScreen(screen), keys) << screen;
    carrying.insert(keys.begin(), keys.end());
  }
  EXPECT_EQ(carrying.size(), static_cast<size_t>(kDevices));
  EXPECT_EQ(full.ScreenMap.size(), static_cast<size_t>(50 + kDevices));
  EXPECT_EQ(project_->GetMinSnDeviceDeviceInScreen("S7").value(), devices_[7].Key());
}

TEST_F(ProjectServiceTest, FailedReadGivesNoEntryAndChangeNoticesLeaveTheIndexAlone) {
  Start();
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  a.On("GET", kProjectInfoPath, Answer::Envelope(5, "busy"));
  Online(a);
  EXPECT_TRUE(LogShows("ERROR getProjectInfo request failed: httpResponseData.Codebusy"));
  EXPECT_FALSE(project_->GetDeviceInfoFromMap(a.Key()));
  EXPECT_TRUE(a.Requests().size() == 1u);  // the first failure ends the reading

  SimDevice& b = AddDevice("P1", "B1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  Online(b);
  // A changed record (type 2) is no reason to read the device again.
  b.On("GET", kScreenPath, Answer::Envelope(0, "ok", ScreensData({{"S7", "G1", {1}}}, {"G1"})));
  model::Device changed = Record(b);
  changed.SN = "other";
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, changed, {b.Key()}).ok());
  EXPECT_THAT(project_->GetDeviceListInScreen("S1"), ElementsAre(b.Key()));
  EXPECT_THAT(project_->GetDeviceListInScreen("S7"), IsEmpty());

  // Documents, backups and hierarchy updates read it again.
  for (uint32_t code : {EventImportProjectDoc, EventBackupDocChange, EventHierarchyUpdate}) {
    b.On("GET", kScreenPath, Answer::Envelope(0, "ok", ScreensData({{"S" + std::to_string(code), "G1", {1}}}, {"G1"})));
    Raise(code, b.Key());
    EXPECT_THAT(project_->GetDeviceListInScreen("S" + std::to_string(code)), ElementsAre(b.Key())) << code;
  }
}

TEST_F(ProjectServiceTest, HierarchyReportReplacesTheEntryWithoutReadingTheDevice) {
  Start();
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  Online(a);
  size_t reads = a.Requests().size();

  model::HierarchyChange change;
  change.DeviceKey = a.Key();
  ASSERT_FALSE(json::Decode(R"({"projectID":"P2","name":"p","ordinal":1,
      "screenGroups":[{"screenGroupID":"G2","screens":[{"screenID":"S2","canvasID":[5,6]}]}],
      "screens":[{"screenID":"S3","canvasID":[7]}]})",
                            &change.HierarchyChangeMsg));
  vyx::HandleResult r = Deliver(vyx::EventMessage, EventHierarchyChange, change);
  EXPECT_FALSE(r.error());
  EXPECT_FALSE(r.value());  // no reply

  auto entry = project_->GetDeviceInfoFromMap(a.Key());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ProjectID, "P2");
  EXPECT_EQ(entry->DeviceSN, "A1");
  EXPECT_THAT(entry->ScreenGroupIDList, ElementsAre("G2"));
  EXPECT_THAT(entry->ScreenList,
              ElementsAre(model::ScreenInfo{"S2", "G2", {5, 6}}, model::ScreenInfo{"S3", kInvalidScreenGroupID, {7}}));
  EXPECT_THAT(project_->GetScreenListInProject("P2"), UnorderedElementsAre("S2", "S3"));
  EXPECT_THAT(project_->GetScreenListInProject("P1"), IsEmpty());
  EXPECT_EQ(a.Requests().size(), reads);

  change.DeviceKey = "127.0.0.99:1";
  r = Deliver(vyx::EventMessage, EventHierarchyChange, change);
  EXPECT_EQ(ReplyCode(r), InternalErr);
  EXPECT_EQ(r.error().Text(), "deviceInfoMap don't have 127.0.0.99:1");
}

TEST_F(ProjectServiceTest, ScreenDeletionReadsTheDeviceAgain) {
  Start();
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}, {"S2", "G1", {2}}}, {"G1"}));
  Online(a);
  a.On("GET", kScreenPath, Answer::Envelope(0, "ok", ScreensData({{"S1", "G1", {1}}}, {"G1"})));

  // Whatever ids the report names, the device's answer decides.
  model::ScreenDeleteChange change{a.Key(), {std::vector<std::string>{"S1"}}};
  vyx::HandleResult r = Deliver(vyx::EventMessage, EventScreenDeleteChange, change);
  EXPECT_FALSE(r.error());
  EXPECT_THAT(project_->GetScreenListInProject("P1"), ElementsAre("S1"));

  change.DeviceKey = "127.0.0.99:1";
  r = Deliver(vyx::EventMessage, EventScreenDeleteChange, change);
  EXPECT_EQ(ReplyCode(r), InternalErr);
  EXPECT_EQ(r.error().Text(), "deviceInfoMap don't have 127.0.0.99:1");
}

TEST_F(ProjectServiceTest, DataOfTheWrongKindIsAnsweredWithCode3) {
  Start();
  struct Case {
    uint32_t code;
    std::any data;
    std::string text;
  };
  const std::vector<Case> cases = {
      {DataCenterMemDataDeviceInfo, std::string("x"), "assert IMessage data to model.DataCenterChangeMsg failed"},
      {DataCenterMemDataDeviceInfo, DataCenterChangeMsg{0, {"k"}, DataCenterEventType::Delete, Value(42)},
       "assert dataCenterMsg to model.Device failed"},
      {EventImportProjectDoc, 7, "assert message to DeviceKey failed"},
      {EventHierarchyChange, std::string("k"), "assert message to HierarchyChange failed"},
      {EventScreenDeleteChange, std::string("k"), "assert message to handleScreenDeleteChange failed"},
  };
  for (const Case& c : cases) {
    vyx::HandleResult r = Deliver(vyx::EventMessage, c.code, c.data);
    EXPECT_EQ(ReplyCode(r), InternalErr) << c.text;
    EXPECT_EQ(r.error().Text(), c.text);
  }
  EXPECT_EQ(Deliver(vyx::EventMessage, 20011, {}).error().Text(), "message type is not defined");
  EXPECT_EQ(Deliver(vyx::CommandMessage, 104, {}).error().Text(), "commandMessage code is not defined");
}

TEST_F(ProjectServiceTest, WithoutTheEmailServiceOneLineIsLoggedAndDocumentsCarryNoSettings) {
  Start(/*withEmail=*/false);
  EXPECT_TRUE(LogShows("ERROR register emailManager err"));
  std::string path = dir_ / "doc.zip";
  EXPECT_FALSE(project_->SaveProjectDocData(path, "P1"));
  EXPECT_TRUE(std::filesystem::exists(path));
  std::string log = testsupport::ReadText(LogPath());
  EXPECT_EQ(log.find("register emailManager err"), log.rfind("register emailManager err"));
}

}  // namespace
}  // namespace pylora::projecttest
