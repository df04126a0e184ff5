// The device service's commands, sent through the command dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/util/astro/sunrise_table.h"
#include "device_fixture.h"

namespace pylora::devicetest {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

class DeviceCommandsTest : public DeviceFixture {};

std::vector<std::string> Keys(const DevList& list) {
  std::vector<std::string> keys;
  for (const model::Device& d : list.List) keys.push_back(d.ConstructDeviceKey());
  return keys;
}

TEST_F(DeviceCommandsTest, DeviceListIsSortedByKeyByteByByte) {
  Start();
  Reply empty = Command(CmdCodeGetDeviceList);
  EXPECT_EQ(empty.code, Success);
  ASSERT_TRUE(empty.As<DevList>());
  EXPECT_EQ(json::Encode(*empty.As<DevList>()), R"({"list":[]})");

  Online(Record("192.168.0.9", "8001"));
  Online(Record("192.168.0.10", "8001"));
  Online(Record("10.0.0.1", "80"));
  Reply r = Command(CmdCodeGetDeviceList);
  EXPECT_EQ(r.code, Success);
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.As<DevList>());
  EXPECT_THAT(Keys(*r.As<DevList>()), ElementsAre("10.0.0.1:80", "192.168.0.10:8001", "192.168.0.9:8001"));
  EXPECT_TRUE(LogShows("INFO device info is "));
}

TEST_F(DeviceCommandsTest, SecondFamilyDevicesFollowTheDiscoveredOnes) {
  Start(true);
  ASSERT_TRUE(manager_);
  auto k6 = [](std::string id, std::string sn, uint16_t model, std::string mac) {
    K6Device d;
    d.ID = std::move(id);
    d.SN = std::move(sn);
    d.ModeID = model;
    d.MAC = std::move(mac);
    return d;
  };
  manager_->Set({k6("7", "SN7", 0x1201, "aa:bb:cc:dd:ee:ff"), k6("3", "SN3", 0x1202, "")});
  Online(Record("127.0.0.9", "8001"));
  Reply r = Command(CmdCodeGetDeviceList);
  EXPECT_EQ(r.code, Success);
  ASSERT_TRUE(r.As<DevList>());
  EXPECT_THAT(Keys(*r.As<DevList>()), ElementsAre("127.0.0.9:8001", "K6/7:0", "K6/3:0"));
  EXPECT_EQ(json::Encode(r.As<DevList>()->List[2]),
            R"({"ip":"K6/3","apiPort":"0","httpsPort":"0","mac":"00:00:00:00:00:00","authType":0,"onlineStatus":0,)"
            R"("sn":"SN3","modelID":4610,"workMode":0})");

  // The manager failing alone is no failure of the command.
  manager_->Set({}, vyx::Error::New("manager down"));
  r = Command(CmdCodeGetDeviceList);
  EXPECT_EQ(r.code, Success);
  EXPECT_FALSE(r.error);
  EXPECT_THAT(Keys(*r.As<DevList>()), ElementsAre("127.0.0.9:8001"));
  EXPECT_TRUE(LogShows("devicemanager GetDevices failed.manager down"));

  // Both failing: the table's failure is the command's.
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataDeviceInfo));
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, std::string("junk")).ok());
  r = Command(CmdCodeGetDeviceList);
  EXPECT_EQ(r.code, AnalysisFailed);
  EXPECT_FALSE(r.data.has_value());
  EXPECT_EQ(r.error.Text(), "parse message from vyx message to imap.Map failed. data:junk ");
}

TEST_F(DeviceCommandsTest, ProtocolVersionAndApplicationIdComeFromTheDataCenter) {
  Start();
  Reply version = Command(CmdCodeGetProtocolVersion);
  EXPECT_EQ(version.code, Success);
  ASSERT_TRUE(version.As<DevProtocolVersion>());
  EXPECT_EQ(json::Encode(*version.As<DevProtocolVersion>()), R"({"protocolVersion":"V1.1"})");

  Reply id = Command(CmdCodeGetDeviceAppID);
  EXPECT_EQ(id.code, Success);
  ASSERT_TRUE(id.As<DevAppID>());
  vyx::Result<Value> stored = dc_->GetData(DataCenterMemDataDeviceAppID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(id.As<DevAppID>()->AppID, *stored.value().As<std::string>());

  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, int64_t{7}).ok());
  Reply wrong = Command(CmdCodeGetDeviceAppID);
  EXPECT_EQ(wrong.code, InternalErr);
  EXPECT_EQ(wrong.error.Text(), "getDeviceAppID DataCenterMemDataDeviceAppID type error :7");
}

TEST_F(DeviceCommandsTest, LightSensorsOfOnlineDevicesAreJoined) {
  Start();
  SimDevice& answering = AddDevice(31);
  SimDevice& failing = AddDevice(32);
  SimDevice& offline = AddDevice(33);
  SimDevice& mode1 = AddDevice(34);
  const char* path = "/api/v1/device/multifunc-card/light-sensor/info";
  answering.On("GET", path, Answer::Envelope(0, "ok", R"([{"projectID":"p","cardID":18446744073709551615,)"
                                                      R"("peripheralIndex":2,"brightness":512,"status":1},)"
                                                      R"({"projectID":"q","cardID":1}])"));
  failing.On("GET", path, Answer::Envelope(5, "busy"));
  offline.On("GET", path, Answer::Envelope(0, "ok", R"([{"projectID":"x"}])"));
  mode1.On("GET", path, Answer::Envelope(0, "ok", R"([{"projectID":"y"}])"));
  Online(answering);
  Online(failing);
  Online(offline, model::Offline);
  Online(mode1, model::Online, tandrel::device::EDeviceWorkModeOffline);

  Reply r = Command(CmdCodeGetAllLightSensor);
  EXPECT_EQ(r.code, Success);
  ASSERT_TRUE(r.As<LightSensorList>());
  ASSERT_TRUE(r.As<LightSensorList>()->has_value());
  EXPECT_EQ(json::Encode(*r.As<LightSensorList>()),
            R"([{"projectID":"p","cardID":18446744073709551615,"peripheralIndex":2,"brightness":512,"status":1},)"
            R"({"projectID":"q","cardID":1,"peripheralIndex":0,"brightness":0,"status":0}])");
  EXPECT_TRUE(failing.WaitForRequest("GET", path, 1s));
  EXPECT_TRUE(offline.Requests().empty());
  EXPECT_TRUE(mode1.Requests().empty());
  EXPECT_TRUE(LogShows(fmt::format("getDeviceLightSensor error, deviceKey:{}", failing.Key())));

  // Nobody contributing gives null.
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataDeviceInfo, {answering.Key()}));
  r = Command(CmdCodeGetAllLightSensor);
  EXPECT_EQ(r.code, Success);
  EXPECT_EQ(json::Encode(*r.As<LightSensorList>()), "null");

  // Without a device table the command fails.
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataDeviceInfo));
  r = Command(CmdCodeGetAllLightSensor);
  EXPECT_EQ(r.code, InternalErr);
  EXPECT_THAT(r.error.Text(), HasSubstr("datacenter get data error: "));
}

TEST_F(DeviceCommandsTest, RelativeBrightnessAnswersAnOutcomePerDevice) {
  Start();
  SimDevice& good = AddDevice(41);
  SimDevice& bad = AddDevice(42);
  const char* path = "/api/v1/device/cabinet/group/brightness/relativecontrol";
  good.On("PUT", path, Answer::Envelope(0, "ok"));
  bad.On("PUT", path, Answer::Envelope(3, "no"));
  Online(good);
  Online(bad);

  std::string body = fmt::format(
      R"({{"devices":[{{"deviceKey":"{}","groupIds":["g1","g2"]}},{{"deviceKey":"{}"}},{{"deviceKey":"127.0.0.99:1"}}],"ratio":0.8}})",
      good.Key(), bad.Key());
  Reply r = Command(CmdCodePutCabinetGroupBrightnessRelativeControl, std::vector<uint8_t>(body.begin(), body.end()));
  EXPECT_EQ(r.code, Success);
  using Outcomes = std::map<std::string, std::string>;
  ASSERT_TRUE(r.As<Outcomes>());
  EXPECT_EQ(*r.As<Outcomes>(), (Outcomes{{good.Key(), "Success"},
                                         {bad.Key(), "Failed"},
                                         {"127.0.0.99:1", "invalid deviceKey :127.0.0.99:1"}}));
  auto sent = good.WaitForRequest("PUT", path, 1s);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, R"({"groupIds":["g1","g2"],"ratio":0.8})");
  EXPECT_EQ(sent->Header("Content-Type"), "application/json");
  auto second = bad.WaitForRequest("PUT", path, 1s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, R"({"groupIds":null,"ratio":0.8})");
  EXPECT_TRUE(LogShows(fmt::format("putCabinetGroupBrightnessRelativeControl {} request failed :", bad.Key())));

  Reply notJson = Command(CmdCodePutCabinetGroupBrightnessRelativeControl, std::string("{devices"));
  EXPECT_EQ(notJson.code, DecodeFailed);
  ASSERT_TRUE(notJson.As<std::string>());
  EXPECT_EQ(*notJson.As<std::string>(), "{devices");
  EXPECT_TRUE(notJson.error);

  Reply notBytes = Command(CmdCodePutCabinetGroupBrightnessRelativeControl, 42);
  EXPECT_EQ(notBytes.code, InternalErr);
  EXPECT_FALSE(notBytes.error);
}

TEST_F(DeviceCommandsTest, SunriseTableIsComputedFromTheBody) {
  Start();
  Reply r = Command(CmdCodeCalSunRiseDownTime,
                    std::string(R"({"timezone":"Europe/Berlin","longitude":13.405,"latitude":52.52,"height":0,)"
                                R"("startDay":{"Year":2024,"Month":6,"Day":22},"endDay":{"Year":2024,"Month":6,"Day":21}})"));
  EXPECT_EQ(r.code, Success);
  using Rows = std::vector<astro::SunRiseDownInfo>;
  ASSERT_TRUE(r.As<Rows>());
  EXPECT_THAT(*r.As<Rows>(), ElementsAre(Field(&astro::SunRiseDownInfo::Day, 21), Field(&astro::SunRiseDownInfo::Day, 22)));
  EXPECT_EQ(r.As<Rows>()->front().SunRise, "04:43");

  Reply bad = Command(CmdCodeCalSunRiseDownTime, std::string(R"({"latitude":"north"})"));
  EXPECT_EQ(bad.code, AnalysisFailed);
  EXPECT_FALSE(bad.data.has_value());
  EXPECT_TRUE(bad.error);
  EXPECT_TRUE(LogShows("CalSunRiseDownTime error: "));
  EXPECT_EQ(Command(CmdCodeCalSunRiseDownTime, 1.5).code, InternalErr);
}

TEST_F(DeviceCommandsTest, IpLocationTakesTheFirstUsableAnswerOrTimesOutAfterThreeSeconds) {
  SimDevice& first = AddDevice(51);
  SimDevice& second = AddDevice(52);
  SimDevice& third = AddDevice(53);
  Answer slow = Answer::Json(R"({"ip":"203.0.113.7","city_name":"Berlin","latitude":52.52,"longitude":13.4})");
  slow.delay = 1500ms;
  first.On("GET", "/", slow);
  second.On("GET", "/", Answer::Json(R"({"ip":"203.0.113.8","location":{"latitude":0,"longitude":139.6}})"));
  third.On("GET", "/json", Answer::Json(R"({"ip":"203.0.113.9","city":"Paris","loc":"48.85,2.35"})"));
  Start(false, fmt::format(R"({{"ipLocationServices":["http://{}","http://{}","http://{}/"]}})", first.Key(),
                                 second.Key(), third.Key()));
  Reply r = Command(CmdCodeGetIPLocation);
  EXPECT_EQ(r.code, Success);
  ASSERT_TRUE(r.As<iplocation::IPInfo>());
  EXPECT_EQ(r.As<iplocation::IPInfo>()->CityName, "Paris");

  // Nothing usable: the third answers without a comma in "loc".
  third.On("GET", "/json", Answer::Json(R"({"ip":"203.0.113.9","loc":"48.85"})"));
  first.On("GET", "/", Answer::Text("not here", 404));
  auto start = std::chrono::steady_clock::now();
  r = Command(CmdCodeGetIPLocation);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, SendFailed);
  EXPECT_FALSE(r.data.has_value());
  EXPECT_EQ(r.error.Text(), "http request timeout");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 6s);
  EXPECT_TRUE(LogShows("GetIPInfo error: http request timeout"));
}

TEST_F(DeviceCommandsTest, SettingsComeFromTheParameter) {
  EXPECT_EQ(ParseDeviceServiceSettings("").value().ownAddressInterface, "eth1");
  vyx::Result<DeviceServiceSettings> s =
      ParseDeviceServiceSettings(R"({"ownAddressInterface":"enp3s0","ipLocationServices":["http://a","","https://c"]})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().ownAddressInterface, "enp3s0");
  EXPECT_EQ(s.value().ipLocationServices, (iplocation::ServiceAddresses{"http://a", "", "https://c"}));
  EXPECT_FALSE(ParseDeviceServiceSettings(R"({"ipLocationServices":["a","b","c","d"]})").ok());
  EXPECT_FALSE(ParseDeviceServiceSettings("ignored").ok());
}

}  // namespace
}  // namespace pylora::devicetest
