// The input and output handlers of older-protocol devices.
#include "plugin/protocolhandler/http/proxy/v0_0/older_fixture.h"

namespace pylora::proxy::oldertest {
namespace {

class OlderPortsTest : public OlderProxyTest {
 protected:
  void SetUp() override {
    OlderProxyTest::SetUp();
    ASSERT_TRUE(sim_.Start().IsNil());
    devicesim::ServeOlderDevice(sim_, devicesim::OlderDeviceScript{});
    Start();
    AddDevice(sim_);
  }

  nlohmann::json GetJson(std::string_view target) {
    webtest::Response r = Get(target, sim_.Key());
    EXPECT_EQ(r.status, 200) << target;
    return Body(r);
  }

  void Status(int id, devicesim::Answer answer) {
    sim_.On("GET", fmt::format("/api/v1/device/input/{}/status", id), std::move(answer));
  }

  devicesim::SimDevice sim_{{.ip = "127.0.0.51"}};
};

TEST_F(OlderPortsTest, EverySourceIsAnsweredEvenWhenItsStatusFails) {
  sim_.On("GET", "/api/v1/device/input/sources",
          devicesim::Answer::Envelope(0, "Success",
                                      R"([{"id":1,"type":224,"name":"A","groupId":2,"hDRParams":{"pqMode":1}},)"
                                      R"({"id":2,"type":223,"name":"B"},{"id":3,"type":1,"name":"C"}])"));
  Status(1, devicesim::Answer::Envelope(0, "Success", R"({"sourceStatus":1})"));
  Status(2, devicesim::Answer::Envelope(5, "busy"));
  Status(3, devicesim::Answer::Envelope(0, "Success", R"({"sourceStatus":2})"));
  webtest::Response r = Get("/api/v1/device/input/inputcard/info", sim_.Key());
  nlohmann::json body = Body(r);
  ASSERT_EQ(body["code"], 0) << r.body;
  ASSERT_EQ(body["data"].size(), 1u);
  const nlohmann::json& card = body["data"][0];
  EXPECT_EQ(card["modelId"], 5141);
  const nlohmann::json& sources = card["sourceList"];
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0]["sourceStatus"], 1);
  EXPECT_EQ(sources[1]["sourceStatus"], 0);
  EXPECT_EQ(sources[2]["sourceStatus"], 2);
  EXPECT_EQ(sources[0]["cardId"], 101);
  EXPECT_EQ(sources[1]["cardId"], 0);
  EXPECT_EQ(sources[0]["groupId"], 2);
  EXPECT_EQ(sources[1]["name"], "B");
  EXPECT_EQ(r.body.find("hDRParams"), std::string::npos);
  // The questions went one after the other, in the sources' order.
  std::vector<std::string> asked;
  for (const auto& q : sim_.Requests()) {
    if (q.path.find("/status") != std::string::npos) asked.push_back(q.path);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"/api/v1/device/input/1/status", "/api/v1/device/input/2/status",
                                             "/api/v1/device/input/3/status"}));
}

TEST_F(OlderPortsTest, NoSourcesGiveAnEmptyList) {
  sim_.On("GET", "/api/v1/device/input/sources", devicesim::Answer::Envelope(0, "Success", "[]"));
  webtest::Response r = Get("/api/v1/device/input/inputcard/info", sim_.Key());
  EXPECT_EQ(Body(r)["code"], 0);
  EXPECT_NE(r.body.find(R"("sourceList":[])"), std::string::npos) << r.body;
}

TEST_F(OlderPortsTest, FailedSourceListAnswersCode3) {
  struct Case {
    devicesim::Answer answer;
    const char* message;
  } cases[] = {
      {devicesim::Answer::Envelope(0, "Success", R"([{"type":300}])"), "parseGetInputParaInfoRsp json.Unmarshal failed: "},
      {devicesim::Answer::Envelope(6, "no"), "Get input ports request failedhttpResponseData.Code"},
  };
  for (const Case& c : cases) {
    sim_.On("GET", "/api/v1/device/input/sources", c.answer);
    nlohmann::json body = GetJson("/api/v1/device/input/inputcard/info");
    EXPECT_EQ(body["code"], 3);
    EXPECT_TRUE(body["data"].is_null());
    EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith(c.message));
  }
}

TEST_F(OlderPortsTest, OutputPortsOfEveryTypeAreListed) {
  sim_.On("GET", "/api/v1/device/output/ports",
          devicesim::Answer::Envelope(0, "Success",
                                      R"([{"id":65537,"type":0,"linkState":true},{"id":2,"type":1},)"
                                      R"({"id":3,"type":7,"silkScreenNo":4}])"));
  webtest::Response r = Get("/api/v1/screen/output/ports", sim_.Key());
  EXPECT_EQ(r.body,
            R"({"code":0,"data":[{"cardId":0,"canvasId":0,"outputPortInfoList":[)"
            R"({"id":1,"type":0,"linkState":true,"backupState":false,"loopBackState":false,"silkScreenNo":0,"interfaceType":0},)"
            R"({"id":2,"type":1,"linkState":false,"backupState":false,"loopBackState":false,"silkScreenNo":0,"interfaceType":0},)"
            R"({"id":3,"type":7,"linkState":false,"backupState":false,"loopBackState":false,"silkScreenNo":4,"interfaceType":0}]}],)"
            R"("message":"Success"})");

  sim_.On("GET", "/api/v1/device/output/ports", devicesim::Answer::Envelope(0, "Success", "[]"));
  r = Get("/api/v1/screen/output/ports", sim_.Key());
  EXPECT_EQ(r.body, R"({"code":0,"data":[{"cardId":0,"canvasId":0,"outputPortInfoList":[]}],"message":"Success"})");

  sim_.On("GET", "/api/v1/device/output/ports", devicesim::Answer::Envelope(0, "Success", R"({"id":1})"));
  nlohmann::json body = GetJson("/api/v1/screen/output/ports");
  EXPECT_EQ(body["code"], 3);
  EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith("parseGetOutputParaInfoRsp json.Unmarshal failed: "));
}

}  // namespace
}  // namespace pylora::proxy::oldertest
