// The real server with the MQTT bridge, a simulated cloud and a mosquitto
// broker, and the messages a web client sends and receives.
#pragma once

#include "plugin/servicehandler/mqtt/bridge/bridge_fixture.h"
#include "plugin/servicehandler/mqtt/bridge/cloud_sim.h"
#include "support/mqtt_broker.h"

namespace pylora::mqtt {

class ClientFixture : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    ASSERT_TRUE(cloud_.Started());
    ASSERT_TRUE(broker_.Start());
    SetNode(mqtttest::AuthMode::kGood, broker_.Url());
    Start({.endpointParm = "", .authURL = cloud_.KeysUrl()});
  }

  void SetNode(mqtttest::AuthMode mode, const std::string& url) {
    mqtttest::SimNode n;
    n.identity = "node-main";
    n.key = key_;
    n.mode = mode;
    n.username = broker_.User();
    n.password = broker_.Password();
    n.url = url;
    cloud_.SetNodes(n);
  }

  static std::string Command(int code, const std::string& id, int64_t requestId, const std::string& data = "") {
    return fmt::format(R"({{"type":1,"code":{},"clientId":"{}","requestId":{}{}}})", code, id, requestId,
                       data.empty() ? "" : ",\"data\":" + data);
  }

  static std::string Options(const std::string& id = "web-1", const std::string& extra = "") {
    return fmt::format(
        R"({{"ClientId":"{}","SN":"SN-0001","ModelID":42,"Node":"node-main","Username":"op","Password":"pw",)"
        R"("Topics":[{{"Topic":"cloud/SN-0001/down","QoS":1}}],)"
        R"("OnConnectMessage":{{"Topic":"cloud/SN-0001/online","QoS":1,"Text":"{{\"online\":true}}"}},)"
        R"("WillMessage":{{"Topic":"cloud/SN-0001/will","QoS":1,"Text":"{{\"online\":false}}"}}{}}})",
        id, extra);
  }

  static std::string Reply(int code, const std::string& id, int64_t requestId, const std::string& rsp) {
    return fmt::format(R"({{"type":2,"code":{},"clientId":"{}","requestId":{},"data":{}}})", code, id, requestId, rsp);
  }

  // Initialises web-1's broker connection: the notice comes before the reply.
  void Init(webtest::LiveWsClient& ws, int64_t requestId = 11) {
    ASSERT_TRUE(ws.Send(Command(100, "web-1", requestId, Options())));
    EXPECT_EQ(ws.Next(20s), R"({"type":5,"code":200,"clientId":"web-1","requestId":0,"data":{"status":true,"message":""}})");
    EXPECT_EQ(ws.Next(5s), Reply(100, "web-1", requestId, R"({"Message":"","ErrorCode":0,"Data":{"status":"initialized"}})"));
  }

  testsupport::MosquittoBroker broker_;
  mqtttest::CloudSim cloud_;
  std::shared_ptr<mqtttest::TestKey> key_ = mqtttest::TestKey::Rsa();
};

}  // namespace pylora::mqtt
