#include "tandrel/common/device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pylora::tandrel::device {
namespace {

using ::testing::ElementsAre;

TEST(DeviceInfoTest, WithoutCapabilityEveryCapabilityListIsWrittenAsNull) {
  DeviceInfo info;
  ASSERT_FALSE(json::Decode(R"({"name":"ctrl","modelID":4097,"sn":"SN1"})", &info));
  auto doc = json::ToJson(info);
  const auto& cap = doc["capability"];
  ASSERT_TRUE(cap.is_object());
  const char* lists[] = {"multiUserThreeDNum",   "threeDSource",        "threeDFrameList",
                         "outputBitDepth",       "internalBitDepths",   "colorSpaceType",
                         "colorGamutType",       "virtualMode",         "supportSourcecutTypes",
                         "supportHDRSourceTypes", "audioSources",       "artNetMaxStartAddressList",
                         "frameRateTable",       "correctSpeedVersion"};
  for (const char* key : lists) {
    ASSERT_TRUE(cap.contains(key)) << key;
    EXPECT_TRUE(cap[key].is_null()) << key;
  }
  // Lists inside nested records too, and no list anywhere as [].
  EXPECT_TRUE(cap["mosaic"]["mode"].is_null());
  EXPECT_TRUE(cap["layout"]["mode"].is_null());
  EXPECT_TRUE(cap["supportSizeList"]["mode"].is_null());
  EXPECT_EQ(doc.dump().find("[]"), std::string::npos);
  EXPECT_TRUE(doc["Dns"].is_null());
  // Scalars are written with their zero values.
  EXPECT_EQ(cap["3D"], false);
  EXPECT_EQ(cap["layerNumberLimit"], 0);
  EXPECT_EQ(cap["maxCurtainSize"].dump(), R"({"width":0,"height":0})");
  // Fields kept in memory only have no key.
  for (const char* key : {"fpgaNum", "FpgaNum", "syncVs", "SyncVs", "ENet", "testGray", "TestGray", "rvCardWhiteList"}) {
    EXPECT_FALSE(cap.contains(key)) << key;
  }
  for (const char* key : {"mainBoardModelID", "MainBoardModelID", "BlackList", "FpgaConfigIp"}) {
    EXPECT_FALSE(doc.contains(key)) << key;
  }
  EXPECT_EQ(cap.size(), 156u);

  // Read back, the record is the same.
  DeviceInfo again;
  ASSERT_FALSE(json::Decode(json::Encode(info), &again));
  EXPECT_EQ(again, info);
}

TEST(DeviceInfoTest, ProtocolKeysOfTheDeviceInformation) {
  DeviceInfo info;
  ASSERT_FALSE(json::Decode(
      R"({"ip":"10.0.0.5","companyName":"maker","mode":3,"deviceWorkMode":1,"uptime":99,"isAllowSingleDev":true,)"
      R"("randomPassword":"r","softVersion":{"Package":"p","Version":"1.2"},"Dns":["8.8.8.8"],)"
      R"("subBoardInfo":{"qsfpSn":{"type":4,"sn":"Q","modelId":513}},)"
      R"("capability":{"3D":true,"3DLUT":true,"CabinetManagementTool":true,"layerNumberLimit":-1,)"
      R"("supportSourcecutTypes":[1,2],"curtainSizeLimit":{"width":9,"height":9},"frameRateTable":[59.94,60]}})",
      &info));
  EXPECT_EQ(info.IpAddress, "10.0.0.5");
  EXPECT_EQ(info.Manufacturer, "maker");
  EXPECT_EQ(info.Mode, VideoController);
  EXPECT_EQ(info.WorkMode, EDeviceWorkModeOffline);
  EXPECT_EQ(info.RunTime, 99u);
  EXPECT_TRUE(info.IsDeviceGroup);
  EXPECT_EQ(info.RandomCode, "r");
  EXPECT_EQ(info.SoftVersion.Version, "1.2");
  EXPECT_THAT(*info.Dns, ElementsAre("8.8.8.8"));
  EXPECT_EQ(info.SubBoardInfo.QSFPSn, (SnInfo{QSFPSn, "Q", 513}));
  EXPECT_TRUE(info.Capability.ThreeD);
  EXPECT_TRUE(info.Capability.ThreeDLUT);
  EXPECT_TRUE(info.Capability.CabinetCorrectionMng);
  EXPECT_EQ(info.Capability.MaxLayerNumber, -1);
  EXPECT_THAT(*info.Capability.SupportSourcecutTypes, ElementsAre(1, 2));
  EXPECT_EQ(info.Capability.MaxCurtainSize, Size{}) << "the current record's key is maxCurtainSize";
  EXPECT_THAT(*info.Capability.FrameRateTable, ElementsAre(59.94f, 60.0f));
  EXPECT_NE(json::Encode(info).find(R"("frameRateTable":[59.94,60])"), std::string::npos);
}

TEST(DeviceInfoTest, WrongKindsAndRangesFailTheWholeRecord) {
  const char* inputs[] = {
      R"({"modelID":70000})",
      R"({"modelID":-1})",
      R"({"mode":300})",
      R"({"deviceWorkMode":"online"})",
      R"({"Dns":"8.8.8.8"})",
      R"({"capability":{"layerNumberLimit":200}})",
      R"({"capability":{"3D":"yes"}})",
      R"({"capability":{"outputBitDepth":[1,"x"]}})",
      R"({"capability":{"supportSourcecutTypes":[256]}})",
      R"({"capability":{"maxCurtainArea":4294967296}})",
      R"({"subBoardInfo":{"inputSn":{"type":128}}})",
      R"({"capability":[]})",
  };
  for (const char* input : inputs) {
    DeviceInfo info;
    info.Name = "before";
    EXPECT_TRUE(json::Decode(input, &info)) << input;
    EXPECT_EQ(info.Name, "before") << input;
  }
}

TEST(DeviceRecordsTest, EmbeddedRecordsWriteTheirKeysInPlace) {
  CanvasSizeInfo size;
  size.Set(1920, 1080);
  size.MaxFrameRate = 59.94f;
  EXPECT_EQ(json::Encode(size), R"({"width":1920,"height":1080,"maxFrameRate":59.94})");
  EXPECT_EQ(size.Get(), std::make_pair(1920, 1080));

  UpgradeProcess p;
  ASSERT_FALSE(json::Decode(R"({"processrate":50,"status":1,"failedinfo":"","subCards":[{"slotid":2,"version":"v"}]})", &p));
  EXPECT_EQ(p.ProcessRate, 50);
  EXPECT_EQ(json::Encode(p),
            R"({"processrate":50,"status":1,"failedinfo":"","subCards":[{"processrate":0,"status":0,"failedinfo":"",)"
            R"("slotid":2,"modelid":0,"version":"v"}]})");
  EXPECT_EQ(json::Encode(LockState{1, "10.0.0.9"}), R"({"locked":1,"ip":"10.0.0.9"})");
  EXPECT_EQ(json::Encode(DeviceCapabilityVersion{"2.1"}), R"({"CapabilityVersion":"2.1"})");
}

}  // namespace
}  // namespace pylora::tandrel::device
