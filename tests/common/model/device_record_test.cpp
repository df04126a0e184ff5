#include "common/model/device_record.h"

#include <gtest/gtest.h>

#include "common/model/orvik_error.h"
#include "common/model/report_msg.h"

namespace pylora::model {
namespace {

TEST(DeviceKeyTest, KeysJoinAddressAndPort) {
  Device d;
  d.IP = "10.0.0.5";
  d.APIPort = "8001";
  EXPECT_EQ(d.ConstructDeviceKey(), "10.0.0.5:8001");
  d.APIPort = "";
  EXPECT_EQ(d.ConstructDeviceKey(), "10.0.0.5:");
  IPDetectInfo watched;
  watched.IP = "10.0.0.7";
  EXPECT_EQ(watched.ConstructIPDetectKey(), "10.0.0.7:8001");
}

TEST(DeviceKeyTest, OnlyADottedIPv4AddressAndADecimalPortPass) {
  struct Case {
    std::string ip;
    std::string port;
    bool ok;
    const char* reason;  // start of the error text
  };
  const Case cases[] = {
      {"192.168.0.10", "8001", true, ""},
      {"127.0.0.1", "1", true, ""},
      {"0.0.0.0", "65535", true, ""},
      {"10.0.0.5", "80@elsewhere", false, R"(invalid device port "80@elsewhere")"},
      {"10.0.0.5", "80/x", false, "invalid device port"},
      {"10.0.0.5", "0", false, "invalid device port"},
      {"10.0.0.5", "65536", false, "invalid device port"},
      {"10.0.0.5", "99999999999", false, "invalid device port"},
      {"10.0.0.5", "", false, "invalid device port"},
      {"10.0.0.5", "+80", false, "invalid device port"},
      {"10.0.0.5", "-1", false, "invalid device port"},
      {"10.0.0.5", "08001", false, "invalid device port"},
      {"10.0.0.5", " 80", false, "invalid device port"},
      {"10.0.0.5", "80\r\nHost: x", false, "invalid device port"},
      {"", "8001", false, R"(invalid device address "")"},
      {"10.0.0", "8001", false, "invalid device address"},
      {"256.1.1.1", "8001", false, "invalid device address"},
      {"01.2.3.4", "8001", false, "invalid device address"},
      {"::1", "8001", false, "invalid device address"},
      {"evil.example", "8001", false, "invalid device address"},
      {"1.2.3.4 ", "8001", false, "invalid device address"},
      {"user@1.2.3.4", "8001", false, "invalid device address"},
      {"1.2.3.4/24", "8001", false, "invalid device address"},
      {std::string("1.2.3.4\0x", 9), "8001", false, "invalid device address"},
      {"10.0.0.5", std::string("80\0", 3), false, "invalid device port"},
  };
  for (const auto& c : cases) {
    vyx::Error err = ValidateDeviceAddress(c.ip, c.port);
    EXPECT_EQ(!err, c.ok) << c.ip << " " << c.port;
    if (!c.ok) {
      EXPECT_EQ(GetCode(err), InvalidParam) << c.ip << " " << c.port;
      EXPECT_EQ(err.Text().rfind(c.reason, 0), 0u) << err.Text();
    }
  }
}

TEST(DeviceKeyTest, ParseDeviceKeySplitsAtTheLastColonAndChecksBothParts) {
  auto ok = ParseDeviceKey("10.0.0.5:8001");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), (DeviceAddress{"10.0.0.5", "8001"}));
  const char* bad[] = {"10.0.0.5", "10.0.0.5:", ":8001", "[::1]:80", "evil.example:80", "10.0.0.5:80@x:81",
                       "10.0.0.5:8001:", "a:b:c"};
  for (const char* key : bad) {
    auto got = ParseDeviceKey(key);
    EXPECT_FALSE(got.ok()) << key;
    EXPECT_EQ(GetCode(got.error()), InvalidParam) << key;
  }
  EXPECT_EQ(ParseDeviceKey("10.0.0.5").error().Text(), R"(invalid device key "10.0.0.5": no port)");
}

TEST(DeviceRecordTest, JsonHoldsOnlyWhatDiscoveryAnnounces) {
  Device d;
  d.IP = "10.0.0.5";
  d.APIPort = "8001";
  d.Mac = "aa:bb";
  d.AuthType = 1;
  d.OnlineStatus = Online;
  d.SN = "SN1";
  d.ModelID = 4097;
  d.LastUpdate = 1700000000;
  d.DeviceKey = d.ConstructDeviceKey();
  d.ProtocolVersion = "V1.1";
  d.CapabilityVersion = "2";
  d.DeviceGroupInfo = {"u", "g", true};
  d.WorkMode = tandrel::device::EDeviceWorkModeOffline;
  d.HwVersion = "hw";
  const char* text =
      R"({"ip":"10.0.0.5","apiPort":"8001","httpsPort":"","mac":"aa:bb","authType":1,"onlineStatus":1,"sn":"SN1",)"
      R"("modelID":4097,"workMode":1})";
  EXPECT_EQ(json::Encode(d), text);

  Device back;
  ASSERT_FALSE(json::Decode(R"({"ip":"10.0.0.5","apiPort":"8001","authType":2.5,"onlineStatus":1})", &back));
  EXPECT_EQ(back.AuthType, 2.5);
  EXPECT_TRUE(json::Decode(R"({"apiPort":8001})", &back)) << "the port is text in the record";
  EXPECT_TRUE(json::Decode(R"({"onlineStatus":256})", &back));

  IPDetectInfo watched{"10.0.0.7", DeviceOffline, "c", "t", true, true};
  EXPECT_EQ(json::Encode(watched),
            R"({"ip":"10.0.0.7","detectStatus":2,"controllerName":"c","controllerType":"t","flag":true})");
}

TEST(ReportMsgTest, APushNamesTheDeviceAndCarriesTheReport) {
  ReportMsg report = MakeReport("device", "DeviceOnlineChange", std::vector<int>{1, 2});
  EXPECT_EQ(EncodePush("10.0.0.5:8001", report),
            R"({"deviceKey":"10.0.0.5:8001","data":{"eventSender":"device","eventType":"DeviceOnlineChange",)"
            R"("eventData":[1,2]}})");
  EXPECT_EQ(EncodePush("", ReportMsg{"device", "x", {}}),
            R"({"deviceKey":"","data":{"eventSender":"device","eventType":"x","eventData":null}})");

  // A device's report keeps its data as written.
  ReportMsg fromDevice;
  ASSERT_FALSE(json::Decode(R"({"eventType":"x","eventData":{"b": 1.50, "a": [true]},"extra":1})", &fromDevice));
  EXPECT_EQ(fromDevice.EventSender, "");
  EXPECT_EQ(fromDevice.Data.text, R"({"b": 1.50, "a": [true]})");
  EXPECT_EQ(EncodePush("k", fromDevice),
            R"({"deviceKey":"k","data":{"eventSender":"","eventType":"x","eventData":{"b":1.50,"a":[true]}}})");
}

}  // namespace
}  // namespace pylora::model
