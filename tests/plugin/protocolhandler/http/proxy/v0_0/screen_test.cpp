// The screen handler of older-protocol devices: the records it keeps while
// a device is online, and the screen description it answers.
#include <future>

#include "common/model/device_hw.h"
#include "common/modelv0_0/screen.h"
#include "common/modelv0_0/screen_convert.h"
#include "plugin/protocolhandler/http/proxy/v0_0/older_fixture.h"
#include "tandrel/common/geometry.h"

namespace pylora::proxy::oldertest {
namespace {

namespace old = modelv0_0::screen;

class OlderScreenTest : public OlderProxyTest {
 protected:
  void SetUp() override {
    OlderProxyTest::SetUp();
    ASSERT_TRUE(sim_.Start().IsNil());
  }

  // Scripts the device, brings it online and asks for its screen.
  nlohmann::json Screen() {
    webtest::Response r = Get("/api/v1/screen", sim_.Key());
    EXPECT_EQ(r.status, 200);
    return Body(r);
  }

  devicesim::OlderDeviceScript script_;
  devicesim::SimDevice sim_{{.ip = "127.0.0.31"}};
};

TEST_F(OlderScreenTest, CachedDeviceModeGivesWorkingAndLayoutMode) {
  Start();
  struct Case {
    const char* mode;
    int working;
    int layout;
  } cases[] = {{R"({"mode":2})", 0, 1}, {R"({"mode":3})", 1, 0}};
  for (const Case& c : cases) {
    script_.mode = c.mode;
    devicesim::ServeOlderDevice(sim_, script_);
    AddDevice(sim_);
    nlohmann::json body = Screen();
    ASSERT_EQ(body["code"], 0) << body.dump();
    const nlohmann::json& screen = body["data"]["screens"][0];
    EXPECT_EQ(screen["workingMode"], c.working) << c.mode;
    EXPECT_EQ(screen["layoutMode"], c.layout) << c.mode;
    EXPECT_EQ(screen["lowLatency"], true);
    EXPECT_EQ(screen["screenName"], "older-custom");
    EXPECT_EQ(screen["screenID"], "{10000000-0000-4000-8000-000000000001}");
    EXPECT_TRUE(body["data"]["CanvasSizeInfo"].is_null());
    EXPECT_TRUE(body["data"]["screenGroups"].is_null());
    RemoveDevice(sim_);
  }

  script_.mode = R"({"mode":0})";
  devicesim::ServeOlderDevice(sim_, script_);
  AddDevice(sim_);
  nlohmann::json body = Screen();
  EXPECT_EQ(body["code"], 3);
  EXPECT_EQ(body["message"], "WorkMode not exist");
  EXPECT_TRUE(body["data"].is_null());
}

TEST_F(OlderScreenTest, SingleCanvasCarriesTheCurtainAndItsOpenLayers) {
  script_.curtain =
      R"({"size":{"width":1920,"height":1080},"maxFrameRate":60,"masterFrameRate":59.94,"layers":[)"
      R"({"id":2,"source":4,"position":{"x":10,"y":20},"zOrder":3,"scaler":{"width":640,"height":360},"state":1},)"
      R"({"id":5,"position":{"x":1,"y":1},"state":0}]})";
  devicesim::ServeOlderDevice(sim_, script_);
  Start();
  AddDevice(sim_);
  nlohmann::json body = Screen();
  ASSERT_EQ(body["code"], 0) << body.dump();
  const nlohmann::json& screen = body["data"]["screens"][0];
  ASSERT_EQ(screen["canvases"].size(), 1u);
  const nlohmann::json& canvas = screen["canvases"][0];
  EXPECT_EQ(canvas["position"], nlohmann::json::parse(R"({"x":100,"y":0})"));
  EXPECT_EQ(canvas["size"], nlohmann::json::parse(R"({"width":1920,"height":1080})"));
  EXPECT_EQ(canvas["maxFrameRate"], 60);
  EXPECT_EQ(screen["masterFrameRate"], 59.94);

  const nlohmann::json& sets = screen["layersInWorkingMode"];
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["workingMode"], 0);
  EXPECT_EQ(sets[0]["layerLayoutMode"], 1);
  ASSERT_EQ(sets[0]["layers"].size(), 1u);
  EXPECT_EQ(sets[0]["layers"][0]["id"], 1);
  EXPECT_EQ(sets[0]["layers"][0]["source"], 3);  // the input group
  EXPECT_EQ(sets[0]["layers"][0]["position"], nlohmann::json::parse(R"({"x":100,"y":0})"));
  EXPECT_EQ(sets[0]["layers"][0]["scaler"], nlohmann::json::parse(R"({"width":1920,"height":1080})"));

  EXPECT_EQ(sets[1]["workingMode"], 1);
  EXPECT_EQ(sets[1]["layerLayoutMode"], 0);
  ASSERT_EQ(sets[1]["layers"].size(), 1u);
  const nlohmann::json& layer = sets[1]["layers"][0];
  EXPECT_EQ(layer["id"], 65538);
  EXPECT_EQ(layer["layerIndex"], 2);
  EXPECT_EQ(layer["position"], nlohmann::json::parse(R"({"x":110,"y":20})"));
  EXPECT_EQ(layer["source"], 4);
  EXPECT_EQ(layer["zOrder"], 3);
}

TEST_F(OlderScreenTest, ClosedLayersLeaveTheFreeSetEmpty) {
  script_.curtain = R"({"size":{"width":800,"height":600},"layers":[{"id":1,"state":0},{"id":2,"state":0}]})";
  devicesim::ServeOlderDevice(sim_, script_);
  Start();
  AddDevice(sim_);
  nlohmann::json body = Screen();
  ASSERT_EQ(body["code"], 0) << body.dump();
  const nlohmann::json& sets = body["data"]["screens"][0]["layersInWorkingMode"];
  EXPECT_EQ(sets[1]["layers"], nlohmann::json::array());
  EXPECT_EQ(sets[0]["layers"].size(), 1u);
}

TEST_F(OlderScreenTest, TwoSubScreensGiveTwoCanvasesWithoutCurtainValues) {
  script_.screen = R"({"subScreens":[{"subScreenID":1},{"subScreenID":2}],"screenUUID":"{s}",)"
                   R"("expendInfo":{"scenePos":{"x":100,"y":50}}})";
  devicesim::ServeOlderDevice(sim_, script_);
  Start();
  AddDevice(sim_);
  nlohmann::json body = Screen();
  ASSERT_EQ(body["code"], 0) << body.dump();
  const nlohmann::json& screen = body["data"]["screens"][0];
  EXPECT_EQ(screen["canvases"].size(), 2u);
  EXPECT_EQ(screen["masterFrameRate"], 0);
  EXPECT_EQ(screen["layersInWorkingMode"][0]["layers"][0]["position"], nlohmann::json::parse(R"({"x":0,"y":0})"));
  EXPECT_THAT(Logged(), ::testing::HasSubstr("WARN Canvases length not one, number:2"));
  // The sub-screen record holds a zero sub-screen then.
  EXPECT_EQ(Record<old::SubScreen>(DataCenterMemDataSubScreenInfo, sim_.Key()), old::SubScreen{});
}

TEST_F(OlderScreenTest, NullExpansionGivesNoGroupAndTheOrigin) {
  script_.screen = R"({"subScreens":[{"subScreenID":1}],"screenUUID":"{s}","screenName":"N","expendInfo":null})";
  devicesim::ServeOlderDevice(sim_, script_);
  Start();
  AddDevice(sim_);
  EXPECT_EQ(Record<model::GroupInfo>(DataCenterMemDataDeviceGroupInfo, sim_.Key()), (model::GroupInfo{"{s}", "N", false}));
  EXPECT_EQ(Record<tandrel::Point>(DataCenterMemDataCanvasPosition, sim_.Key()), (tandrel::Point{0, 0}));
}

TEST_F(OlderScreenTest, ScreenBeforeTheModesAreKnownAsksTheDeviceNothing) {
  devicesim::ServeOlderDevice(sim_, script_);
  sim_.On("GET", "/api/v1/device/screen", devicesim::Answer::Envelope(3, "busy"));
  Start();
  AddDevice(sim_);
  EXPECT_FALSE(HasRecord(DataCenterMemDataScreenModeInfo, sim_.Key()));
  const size_t asked = sim_.Requests().size();
  nlohmann::json body = Screen();
  EXPECT_EQ(body["code"], 3);
  // The data center's own text.
  EXPECT_THAT(body["message"].get<std::string>(),
              ::testing::AllOf(::testing::StartsWith("GetData failed, err: "),
                               ::testing::HasSubstr("DataCenterMemDataScreenModeInfo")));
  EXPECT_EQ(sim_.Requests().size(), asked);
}

TEST_F(OlderScreenTest, OnlineNoticeFillsTheRecordsAndDeleteRemovesThem) {
  devicesim::ServeOlderDevice(sim_, script_);
  Start();
  AddDevice(sim_);
  const std::string key = sim_.Key();
  EXPECT_EQ(Record<modelv0_0::ModeInfo>(DataCenterMemDataScreenModeInfo, key),
            (modelv0_0::ModeInfo{"{10000000-0000-4000-8000-000000000001}", true, tandrel::device::SenderMode}));
  EXPECT_EQ(Record<model::GroupInfo>(DataCenterMemDataDeviceGroupInfo, key),
            (model::GroupInfo{"{10000000-0000-4000-8000-000000000001}", "Older-1", true}));
  EXPECT_EQ(Record<tandrel::Point>(DataCenterMemDataCanvasPosition, key), (tandrel::Point{100, 0}));
  ASSERT_TRUE(Record<old::Curtain>(DataCenterMemDataCurtainInfo, key));
  EXPECT_EQ(Record<old::Curtain>(DataCenterMemDataCurtainInfo, key)->MasterFrameRate, 59.94f);
  ASSERT_TRUE(Record<old::SubScreen>(DataCenterMemDataSubScreenInfo, key));
  EXPECT_EQ(Record<old::SubScreen>(DataCenterMemDataSubScreenInfo, key)->RectSize, (types::Size{1920, 1080}));

  // A changed record of the online device keeps them.
  ChangeDevice(key);
  for (DataTag tag : {DataCenterMemDataScreenModeInfo, DataCenterMemDataDeviceGroupInfo, DataCenterMemDataCurtainInfo,
                      DataCenterMemDataCanvasPosition, DataCenterMemDataSubScreenInfo}) {
    EXPECT_TRUE(HasRecord(tag, key)) << tag;
  }

  RemoveDevice(sim_);
  for (DataTag tag : {DataCenterMemDataScreenModeInfo, DataCenterMemDataDeviceGroupInfo, DataCenterMemDataCurtainInfo,
                      DataCenterMemDataCanvasPosition, DataCenterMemDataSubScreenInfo}) {
    EXPECT_FALSE(HasRecord(tag, key)) << tag;
  }
}

TEST_F(OlderScreenTest, FailingCurtainQuestionLeavesOnlyTheCurtainUnset) {
  devicesim::ServeOlderDevice(sim_, script_);
  sim_.On("GET", "/api/v1/device/curtain", devicesim::Answer::Text("gone", 500));
  Start();
  AddDevice(sim_);
  const std::string key = sim_.Key();
  for (DataTag tag : {DataCenterMemDataScreenModeInfo, DataCenterMemDataDeviceGroupInfo,
                      DataCenterMemDataCanvasPosition, DataCenterMemDataSubScreenInfo}) {
    EXPECT_TRUE(HasRecord(tag, key)) << tag;
  }
  EXPECT_FALSE(HasRecord(DataCenterMemDataCurtainInfo, key));
}

TEST_F(OlderScreenTest, NewerDevicesAreLeftAlone) {
  devicesim::ServeOlderDevice(sim_, script_);
  Start();
  devicesim::SimDevice almost({.ip = "127.0.0.32"});
  ASSERT_TRUE(almost.Start().IsNil());
  devicesim::ServeOlderDevice(almost, script_);
  AddDevice(sim_, "V1.1");
  AddDevice(almost, "V1.0.1");
  for (const devicesim::SimDevice* sim : {&sim_, &almost}) {
    EXPECT_TRUE(sim->Requests().empty());
    EXPECT_FALSE(HasRecord(DataCenterMemDataScreenModeInfo, sim->Key()));
    EXPECT_FALSE(HasRecord(DataCenterMemDataOutputIDList, sim->Key()));
  }
}

TEST_F(OlderScreenTest, FailedQuestionsAnswerWithTheirCodesAndTexts) {
  Start();
  struct Case {
    const char* path;
    devicesim::Answer answer;
    int code;
    const char* message;
  } cases[] = {
      {"/api/v1/device/screen", devicesim::Answer::Envelope(0, "Success", R"({"subScreens":5})"), 3,
       "parseGetScreenRsp json.Unmarshal failed: "},
      {"/api/v1/device/hw", devicesim::Answer::Envelope(7, "no name"), 7, ""},
      {"/api/v1/device/hw", devicesim::Answer::Envelope(0, "Success", R"({"customName":1})"), 4, "getHw json.Unmarshal failed: "},
      {"/api/v1/device/curtain", devicesim::Answer::Envelope(0, "Success", R"({"layers":{}})"), 3,
       "parse getCurtainInfo json.Unmarshal failed: "},
      {"/api/v1/device/screen/input", devicesim::Answer::Envelope(0, "Success", R"({"groupId":256})"), 3,
       "parseGetInputRsp json.Unmarshal failed: "},
      {"/api/v1/device/screen/input", devicesim::Answer::Text("down", 502), 3, "json Unmarshal"},
  };
  for (const Case& c : cases) {
    devicesim::ServeOlderDevice(sim_, script_);
    AddDevice(sim_);
    sim_.On("GET", c.path, c.answer);
    nlohmann::json body = Screen();
    EXPECT_EQ(body["code"], c.code) << c.path << " " << body.dump();
    EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith(c.message)) << c.path;
    EXPECT_TRUE(body["data"].is_null());
    RemoveDevice(sim_);
  }
}

TEST_F(OlderScreenTest, SilentDeviceHoldsTheOnlineNoticeOnlyUntilTheTimeOut) {
  handlerParm_ = R"({"requestTimeoutMs":300})";
  devicesim::ServeOlderDevice(sim_, script_);
  sim_.On("GET", "/api/v1/device/screen", devicesim::Answer::Held());
  Start();
  auto added = std::async(std::launch::async, [&] { AddDevice(sim_); });
  EXPECT_EQ(added.wait_for(10s), std::future_status::ready);
  sim_.ReleaseHeld();
  added.wait();
  EXPECT_FALSE(HasRecord(DataCenterMemDataScreenModeInfo, sim_.Key()));
  EXPECT_THAT(Logged(), ::testing::HasSubstr("initScreenInfoToDataCenter getScreenInfo"));
}

}  // namespace
}  // namespace pylora::proxy::oldertest
