// The older device protocol's records as the handlers decode them, and the
// answer records they write.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/model/device_hw.h"
#include "common/model/ports.h"
#include "common/model/text_form.h"
#include "common/modelv0_0/device.h"
#include "common/modelv0_0/input.h"
#include "tandrel/common/cards.h"
#include "tandrel/common/device_state.h"

namespace pylora {
namespace {

namespace dev = modelv0_0::device;

TEST(OlderRecordsTest, DeviceInfoDecodesWholeOrNotAtAll) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  } cases[] = {
      {"model id out of 16 bits", R"({"sn":"S1","modelID":70000})", false},
      {"text where a number goes", R"({"modelID":"5141"})", false},
      {"wrong kind deep in the capability", R"({"capability":{"snmp":"yes"}})", false},
      {"negative into an unsigned size", R"({"capability":{"maxCurtainArea":-1}})", false},
      {"unknown and uncarried keys", R"({"sn":"S1","fpgaNum":3,"mainBoardModelID":7,"whatever":[1,2]})", true},
      {"no capability", R"({"sn":"S1","modelID":5136})", true},
  };
  for (const Case& c : cases) {
    dev::DeviceInfo info;
    info.Sn = "before";
    vyx::Error e = json::Decode(c.text, &info);
    EXPECT_EQ(!e, c.ok) << c.name << ": " << (e ? e.Text() : "");
    if (!c.ok) {
      EXPECT_EQ(info.Sn, "before") << c.name;  // nothing half decoded
    }
  }
}

TEST(OlderRecordsTest, MissingCapabilityLeavesEveryCapabilityAtZero) {
  dev::DeviceInfo info;
  ASSERT_FALSE(json::Decode(R"({"sn":"S1","modelID":5136,"fpgaNum":3})", &info));
  EXPECT_EQ(info.ModelID, 5136);
  EXPECT_EQ(info.Capability, dev::Capability{});
  EXPECT_EQ(info.Capability.MaxCurtainCapacity, 0.0f);
  EXPECT_EQ(info.Capability.FpgaNum, 0);
}

TEST(OlderRecordsTest, CapabilityKeysOfTheOlderApiAreRead) {
  dev::DeviceInfo info;
  ASSERT_FALSE(json::Decode(
      R"({"capability":{"maxCurtainCapacity":2073600,"multiUserThreeDNum":[2,4],"snmp":true,"videoDelayDecrease":3,)"
      R"("controllerCurtainSize":true,"minSourcecutResolutionProduct":4096,"InternalBitDepth":10}})",
      &info));
  const dev::Capability& c = info.Capability;
  EXPECT_EQ(c.MaxCurtainCapacity, 2073600.0f);
  EXPECT_EQ(c.MultiUserThreeDNum, (std::vector<int64_t>{2, 4}));
  EXPECT_TRUE(c.SNMP);
  EXPECT_EQ(c.VideoDelayDecrease, 3);
  EXPECT_TRUE(c.SupportControllerCurtainSize);
  EXPECT_EQ(c.MinSourcecutResolutionProduct, 4096u);
  EXPECT_EQ(c.InternalBitDepth, 10);
}

TEST(OlderRecordsTest, SmallAnswersDecodeByTheirRanges) {
  modelv0_0::input::SourceStatusInfo status;
  EXPECT_TRUE(json::Decode(R"({"sourceStatus":256})", &status));
  modelv0_0::input::InputGroupInfo group;
  EXPECT_FALSE(json::Decode(R"({"groupId":255,"other":1})", &group));
  EXPECT_EQ(group.GroupId, 255);
  dev::UpgradeStatus upgrade;
  EXPECT_FALSE(json::Decode(R"({"processrate":40,"status":-1,"failedinfo":"disk"})", &upgrade));
  EXPECT_EQ(upgrade, (dev::UpgradeStatus{40, -1, "disk"}));
  std::vector<model::PortsPara> ports;
  EXPECT_FALSE(json::Decode(R"([{"id":65537,"type":7,"linkState":true}])", &ports));
  EXPECT_EQ(ports.at(0).ID, 65537);
  model::PortParaInfo source;
  EXPECT_TRUE(json::Decode(R"({"groupId":300})", &source));
}

TEST(OlderRecordsTest, AnswerRecordsWriteEveryKey) {
  struct Case {
    const char* name;
    std::string written;
    std::string expected;
  } cases[] = {
      {"zero device settings", json::Encode(tandrel::device::DeviceVariableInfo{}),
       R"({"mappingEnable":false,"deviceAvailable":{"available":false,"ip":""},"beaconEnable":false,)"
       R"("beaconColor":{"r":0,"g":0,"b":0},"displayMode":0,"locatingEnable":false,"outputCardBackup":null,)"
       R"("ledStatus":0,"ecoModeStatus":0,"deviceNumber":"","deviceLocation":"","rvCardDisableReason":null,)"
       R"("timeEnable":false,"timeSource":0,"timezone":"","ntpAddress":"","lastNtpSyncSuccessTime":"",)"
       R"("longitude":0,"latitude":0,"description":""})"},
      {"canvas without a size list", json::Encode(tandrel::output::CanvasInfo{}),
       R"({"id":0,"canvasId":0,"resolution":{"width":0,"height":0},"frequency":0,"position":{"x":0,"y":0},)"
       R"("outputPortInfo":{"netPortInfoList":null,"opticalPortInfoList":null},"supportSizeList":null})"},
      {"size with a single-precision rate",
       json::Encode(tandrel::device::CanvasSizeInfo{tandrel::Size{1920, 1080}, 59.94f}),
       R"({"width":1920,"height":1080,"maxFrameRate":59.94})"},
      {"progress push data", json::Encode(tandrel::device::UpgradeProcess{{30, 0, ""}, std::nullopt}),
       R"({"processrate":30,"status":0,"failedinfo":"","subCards":null})"},
      {"group", json::Encode(model::GroupInfo{"{u}", "G", true}), R"({"uuid":"{u}","groupName":"G","isAllowSingleDev":true})"},
      {"sub-card", json::Encode(std::vector<model::Subcard>{{}}), R"([{"id":0,"slotId":0,"modelId":0,"version":""}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(OlderRecordsTest, EmbeddedHeadersStandFlat) {
  tandrel::output::OutputCard card;
  card.ModelId = 5141;
  card.CanvasList = std::vector<tandrel::output::CanvasInfo>{};
  EXPECT_EQ(json::Encode(card),
            R"({"id":0,"name":"","modelId":5141,"bandWidth":0,"slotId":0,"hwSlotId":0,"cardType":0,"cardStatus":0,)"
            R"("versionStatus":0,"sn":"","hardwareVersion":{"versionName":"","versionNumber":"","versionRemark":"",)"
            R"("fileNum":""},"firmwareVersion":{"versionName":"","versionNumber":"","versionRemark":"","fileNum":""},)"
            R"("canvasList":[]})");

  model::DeviceHwInfo hw;
  hw.Sn = "S1";
  hw.Capability.SupportSourcecutTypes = std::vector<uint8_t>{1, 2};
  hw.UpdateState = model::NotNewestCannotUpdateDirectly;
  const std::string text = json::Encode(hw);
  EXPECT_EQ(text.find(R"("sn":"S1")") != std::string::npos, true);
  EXPECT_NE(text.find(R"("supportSourcecutTypes":[1,2])"), std::string::npos);  // bytes as an array
  EXPECT_EQ(text.substr(text.size() - std::string(R"(,"updateState":2})").size()), R"(,"updateState":2})");
}

TEST(OlderRecordsTest, FirmwareRequestPrintsWithoutItsPassword) {
  tandrel::device::UpgradeFirmwareInfo info;
  info.FtpServerPassword = "s3cret";
  info.FileName = "fw.bin";
  EXPECT_EQ(ToText(info).find("s3cret"), std::string::npos);
  EXPECT_NE(json::Encode(info).find(R"("ftpServerPassword":"s3cret")"), std::string::npos);
}

}  // namespace
}  // namespace pylora
