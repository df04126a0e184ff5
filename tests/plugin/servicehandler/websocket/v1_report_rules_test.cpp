// The plain rules of the protocol "V1.1" device and screen report handlers.
#include "plugin/servicehandler/websocket/v1_report_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "common/model/own_address.h"

namespace pylora {
namespace {

using model::BackupInfo;

class PairingRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::SetOwnAddressProvider([] { return std::string("10.1.1.1"); });
  }
  void TearDown() override { model::SetOwnAddressProvider({}); }

  // The device table of the lookups: MAC -> key.
  std::map<std::string, std::string> table_{{"aa", "10.0.0.2:8001"}, {"bb", "10.0.0.3:8001"}};
  KeyByMac lookup_ = [this](const std::string& mac) {
    auto it = table_.find(mac);
    return it == table_.end() ? std::string() : it->second;
  };
};

TEST_F(PairingRuleTest, TheNetworkKeyOfAReportingDeviceOnThisHostIsThisHostsAddress) {
  EXPECT_EQ(ReportingNetworkKey("127.0.0.1:8001", tandrel::device::EDeviceWorkModeOnline), "10.1.1.1:8001");
  EXPECT_EQ(ReportingNetworkKey("127.0.0.1:8001", tandrel::device::EDeviceWorkModeOffline), "127.0.0.1:8001");
  EXPECT_EQ(ReportingNetworkKey("127.0.0.10:8001", tandrel::device::EDeviceWorkModeOnline), "127.0.0.10:8001");
  EXPECT_EQ(ReportingNetworkKey("10.0.0.2:9000", tandrel::device::EDeviceWorkModeOnline), "10.0.0.2:9000");
}

TEST_F(PairingRuleTest, OnePartnerOnThisHostGivesBothDevicesTheirRoles) {
  const std::string marker(model::kNoMacPlaceholder);
  struct Case {
    const char* what;
    std::string master, backup, networkKey;
    BackupInfo want;
  };
  const Case cases[] = {
      // This host is the master: the local device names the backup found by MAC ...
      {"local master", marker, "aa", "10.1.1.1:8001", {model::Master, "10.0.0.2:8001", "aa"}},
      // ... and the remote backup names this host with its own port.
      {"remote backup", marker, "aa", "10.0.0.2:8001", {model::Backup, "10.1.1.1:8001", marker}},
      {"local backup", "bb", marker, "10.1.1.1:8001", {model::Backup, "10.0.0.3:8001", "bb"}},
      {"remote master", "bb", marker, "10.0.0.3:9000", {model::Master, "10.1.1.1:9000", marker}},
      // A partner not in the device table leaves the peer key empty.
      {"unknown backup", marker, "cc", "10.1.1.1:8001", {model::Master, "", "cc"}},
      {"no marker", "aa", "bb", "10.0.0.2:8001", {}},
      {"empty master", "", marker, "10.1.1.1:8001", {}},
      {"both empty", "", "", "10.0.0.2:8001", {}},
  };
  for (const Case& c : cases) {
    tandrel::report::DeviceBackupChangeMsg report{c.master, c.backup, "m", "b", "k"};
    const std::string hostKey = model::OwnHostKey(model::KeyPort(c.networkKey));
    EXPECT_EQ(ReportedPairing(report, c.networkKey, hostKey, lookup_), c.want) << c.what;
  }
}

TEST(CabinetCountMergeTest, EmptyScreensTakeThePartnersEntryWhole) {
  using tandrel::screen::CabinetCount;
  const std::vector<CabinetCount> own{{"X", 0, 0}, {"Y", 5, 0}, {"V", 0, 4}};
  const std::vector<CabinetCount> peer{{"X", 3, 0}, {"X", 7, 1}, {"Y", 9, 9}, {"Z", 3, 0}, {"V", 0, 2}};
  const std::vector<CabinetCount> want{{"X", 7, 1}, {"Y", 5, 0}, {"V", 0, 2}};
  EXPECT_EQ(model::CombineScreenCabinetCount(own, peer), want);
  EXPECT_EQ(model::CombineScreenCabinetCount(own, std::nullopt), own);
  EXPECT_EQ(model::CombineScreenCabinetCount(std::nullopt, peer), std::nullopt);
}

TEST(CanvasScaleTest, CanvasesWithoutWorkingModesGainSendOnlyThenAllInOne) {
  vyx::Result<tandrel::report::CanvasScaleMsg> msg = DecodeCanvasScale(
      R"({"screenID":"S","canvases":[{"canvasID":1,"size":{"width":64,"height":32},"isCustomSize":true,"maxFrameRate":59.94},)"
      R"(null,{"canvasID":2,"canvasInWorkingMode":[{"workingMode":1,"size":{"width":8,"height":8}}]},)"
      R"({"canvasID":3,"canvasInWorkingMode":[]}]})");
  ASSERT_TRUE(msg.ok()) << msg.error().Text();
  ASSERT_TRUE(msg->Canvases);
  ASSERT_EQ(msg->Canvases->size(), 3u);  // the null entry names no canvas
  CompleteCanvasWorkingModes(&msg.value());
  const auto& canvases = *msg->Canvases;
  using tandrel::screen::CanvasInWorkingMode;
  const std::vector<CanvasInWorkingMode> first{{tandrel::screen::SendOnly, {64, 32}, true, 59.94f},
                                               {tandrel::screen::AllInOne, {64, 32}, true, 59.94f}};
  EXPECT_EQ(canvases[0].CanvasInWorkingMode, first);
  ASSERT_EQ(tandrel::Items(canvases[1].CanvasInWorkingMode).size(), 1u);  // listed ones stay
  EXPECT_EQ(canvases[1].CanvasID, 2);
  EXPECT_EQ(tandrel::Items(canvases[2].CanvasInWorkingMode).size(), 2u);
  EXPECT_EQ(json::Encode(canvases[0].CanvasInWorkingMode),
            R"([{"workingMode":0,"size":{"width":64,"height":32},"isCustomSize":true,"maxFrameRate":59.94},)"
            R"({"workingMode":1,"size":{"width":64,"height":32},"isCustomSize":true,"maxFrameRate":59.94}])");

  EXPECT_FALSE(DecodeCanvasScale(R"({"canvases":[{"size":{"width":"wide"}}]})").ok());
  EXPECT_FALSE(DecodeCanvasScale("[1]").ok());
}

}  // namespace
}  // namespace pylora
