#include "common/model/hwinfo_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pylora::model {
namespace {

using ::testing::ElementsAre;

// An older device's answer, with fields the conversion must not carry over.
const char* kOlder = R"({
  "name": "ctrl", "customName": "Hall", "modelID": 4097, "sn": "SN1", "thirdPartySn": "T1", "mac": "aa:bb",
  "type": "X", "hwVersion": "hw1", "swVersion": "sw1", "ip": "10.0.0.5", "mode": 2, "companyName": "maker",
  "deviceWorkMode": 1, "IpNetmask": "255.255.255.0", "IpGateway": "10.0.0.1", "ethMode": "dhcp",
  "hostName": "h", "Dns": ["8.8.8.8"], "Series": 3, "uptime": 77, "memorySize": 1024, "MemoryUsed": 512,
  "memoryfree": 512, "customIp": "c", "dPCustomHDR10": true, "sdi12GCustomHDR10": true,
  "netPortBandWidth": 9,
  "subBoardInfo": {"inputSn": {"type": 1, "sn": "I", "modelId": 7}, "qsfpSn": {"type": 4, "sn": "Q", "modelId": 9}},
  "capability": {
    "3D": true, "rotation": true, "outputBitDepth": [0, 1], "internalBitDepth": 2, "bitDepth": 1,
    "layerNumberLimit": 16, "curtainSizeLimit": {"width": 7680, "height": 4320},
    "defaultCurtainSize": {"width": 1920, "height": 1080}, "minLayerSize": {"width": 64, "height": 32},
    "presetImageSetInfo": {"maxWidth": 3840, "maxHeight": 2160},
    "additionalFrameDelayRange": {"min": 0, "max": 5, "step": 1},
    "hwMonitor": {"fanSupported": true, "opticalCardSupported": true},
    "mosaic": {"mode": [{"value": 1, "comment": "1x2", "inputType": [2, 3]}]},
    "supportSourcecutTypes": [1], "maxCurtainCapacity": 8.5, "CabinetManagementTool": true,
    "minSourcecutResolutionProduct": 99, "multiUserThreeD": true, "preset": true, "testGray": 5
  }
})";

TEST(ConventToTandrelHwInfoTest, CopiesByNameAndAddsTheFixedValues) {
  modelv0_0::device::DeviceInfo older;
  ASSERT_FALSE(json::Decode(kOlder, &older));
  tandrel::device::DeviceInfo info = ConventToTandrelHwInfo(older);
  auto doc = json::ToJson(info);
  const auto& cap = doc["capability"];

  EXPECT_EQ(doc["name"], "ctrl");
  EXPECT_EQ(doc["customName"], "Hall");
  EXPECT_EQ(doc["ip"], "10.0.0.5");
  EXPECT_EQ(doc["mode"], 2);
  EXPECT_EQ(doc["deviceWorkMode"], 1);
  EXPECT_EQ(doc["companyName"], "maker");
  EXPECT_EQ(doc["Dns"].dump(), R"(["8.8.8.8"])");
  EXPECT_EQ(doc["uptime"], 77);
  EXPECT_EQ(doc["memorySize"], 1024);
  EXPECT_EQ(doc["memoryUsed"], 512);
  EXPECT_EQ(doc["memoryFree"], 512);
  EXPECT_EQ(doc["subBoardInfo"].dump(),
            R"({"inputSn":{"type":1,"sn":"I","modelId":7},"sasaSn":{"type":0,"sn":"","modelId":0},)"
            R"("sasbSn":{"type":0,"sn":"","modelId":0},"qsfpSn":{"type":4,"sn":"Q","modelId":9}})");
  EXPECT_EQ(doc["netPortBandWidth"], 0) << "not part of the older record";

  EXPECT_EQ(cap["3D"], true);
  EXPECT_EQ(cap["CabinetManagementTool"], true);
  EXPECT_EQ(cap["outputBitDepth"].dump(), "[0,1]");
  EXPECT_EQ(cap["internalBitDepths"].dump(), "[0,1]") << "the older single internal depth is not used";
  EXPECT_EQ(cap["bitDepth"], 1);
  EXPECT_EQ(cap["layerNumberLimit"], 16);
  EXPECT_EQ(cap["maxCurtainSize"].dump(), R"({"width":7680,"height":4320})");
  EXPECT_EQ(cap["minLayerSize"].dump(), R"({"width":64,"height":32})");
  EXPECT_EQ(cap["presetImageSetInfo"].dump(), R"({"maxWidth":3840,"maxHeight":2160})");
  EXPECT_EQ(cap["additionalFrameDelayRange"].dump(), R"({"min":0,"max":5,"step":1})");
  EXPECT_EQ(cap["hwMonitor"]["fanSupported"], true);
  EXPECT_EQ(cap["hwMonitor"]["opticalCardSupported"], true);
  EXPECT_EQ(cap["mosaic"].dump(), R"({"mode":[{"value":1,"comment":"1x2","inputType":[2,3]}]})");
  EXPECT_EQ(cap["maxCurtainCapacity"], 8.5);

  // Fixed values.
  EXPECT_EQ(cap["minCurtainSize"].dump(), R"({"width":64,"height":64})");
  EXPECT_EQ(cap["upgradeMaxTimeout"], 600000);
  EXPECT_EQ(cap["presetNumber"], 50);
  EXPECT_EQ(cap["layout"].dump(),
            R"({"mode":[{"value":0,"comment":"0","minCurtainSize":{"width":64,"height":64},"step":{"width":1,"height":1}},)"
            R"({"value":1,"comment":"1x1","minCurtainSize":{"width":64,"height":64},"step":{"width":1,"height":1}}]})");

  // Not carried over.
  EXPECT_EQ(cap["minSourcecutResolutionProduct"], 0);
  EXPECT_EQ(cap["multiUserThreeD"], false);
  EXPECT_EQ(cap["preset"], false);
  EXPECT_EQ(cap["sdi12GCustomHDR10"], false);
  EXPECT_EQ(cap["dPCustomHDR10"], false);
  EXPECT_TRUE(cap["virtualMode"].is_null());
  EXPECT_EQ(info.Capability.TestGray, 0);
}

TEST(ConventToTandrelHwInfoTest, AnEmptyOlderRecordKeepsItsListsAbsent) {
  tandrel::device::DeviceInfo info = ConventToTandrelHwInfo({});
  auto cap = json::ToJson(info)["capability"];
  EXPECT_TRUE(cap["outputBitDepth"].is_null());
  EXPECT_TRUE(cap["internalBitDepths"].is_null());
  EXPECT_TRUE(cap["mosaic"]["mode"].is_null());
  EXPECT_EQ(cap["presetNumber"], 50);
  EXPECT_EQ(cap["layout"]["mode"].size(), 2u);
}

}  // namespace
}  // namespace pylora::model
