// Bridge clients end to end: web clients on the bridge's WebSocket, the real
// server, a simulated cloud and a mosquitto broker.
#include "plugin/servicehandler/mqtt/bridge/client_fixture.h"

namespace pylora::mqtt {
namespace {

using mqtttest::AuthMode;

using ClientTest = ClientFixture;

TEST_F(ClientTest, InitIsAnsweredAfterTheConnectedNoticeAndOnlyOnce) {
  testsupport::MqttWitness witness(broker_, "cloud/#");
  ASSERT_TRUE(witness.WaitSubscribed());
  auto& ws = Connect();
  Init(ws);
  EXPECT_TRUE(witness.WaitFor(R"(cloud/SN-0001/online {"online":true})"));
  ASSERT_TRUE(ws.Send(Command(100, "web-1", 12, Options())));
  EXPECT_EQ(ws.Next(), Reply(100, "web-1", 12, R"({"Message":"already initialized","ErrorCode":1004,"Data":null})"));
  ASSERT_TRUE(ws.Send(Command(101, "web-1", 13)));
  EXPECT_EQ(ws.Next(), Reply(101, "web-1", 13,
                             R"({"Message":"","ErrorCode":0,"Data":{"clientId":"web-1","connected":true,"initialized":true}})"));
  EXPECT_TRUE(WaitLog("INFO Client created successfully for clientId: web-1"));
  EXPECT_TRUE(WaitLog("INFO MQTT connection initialized successfully for client: web-1"));
  EXPECT_EQ(Log().find(broker_.Password()), std::string::npos);
}

TEST_F(ClientTest, CommandErrorsAreAnsweredWithTheirCodes) {
  auto& ws = Connect();
  // A message to publish before init is dropped without an answer.
  ASSERT_TRUE(ws.Send(R"({"type":3,"code":0,"clientId":"web-1","requestId":0,"data":{"topic":"up/x","qos":0,"data":{}}})"));
  struct Case {
    std::string sent;
    std::string reply;
  } cases[] = {
      {Command(101, "web-1", 1),
       Reply(101, "web-1", 1,
             R"({"Message":"not initialized","ErrorCode":1005,"Data":{"clientId":"web-1","connected":false,"initialized":false}})")},
      {Command(103, "web-1", 2), Reply(103, "web-1", 2, R"({"Message":"unknown command: 103","ErrorCode":1015,"Data":null})")},
      {Command(100, "web-1", 3, R"({"ClientId":"web-1","SN":"SN-0001"})"),
       Reply(100, "web-1", 3, R"({"Message":"invalid parameter: Node cannot be empty","ErrorCode":1001,"Data":null})")},
      {Command(100, "web-1", 4, R"({"ClientId":"web-1"})"),
       Reply(100, "web-1", 4, R"({"Message":"invalid parameter: SN cannot be empty","ErrorCode":1001,"Data":null})")},
      {Command(100, "web-1", 5, R"({"SN":"SN-0001","Node":"node-main"})"),
       Reply(100, "web-1", 5, R"({"Message":"invalid parameter: ClientId cannot be empty","ErrorCode":1001,"Data":null})")},
      {Command(100, "web-1", 6, "5"), Reply(100, "web-1", 6, R"({"Message":"unmarshal failed","ErrorCode":1007,"Data":null})")},
      {Command(100, "web-1", 7, R"({"ClientId":"web-1","SN":"SN-0001","Node":"node-x"})"),
       Reply(100, "web-1", 7,
             R"({"Message":"connection failed: mqtt connectBroken err not found node node-x","ErrorCode":1002,"Data":null})")},
      // A failed init leaves the client uninitialised.
      {Command(101, "web-1", 8),
       Reply(101, "web-1", 8,
             R"({"Message":"not initialized","ErrorCode":1005,"Data":{"clientId":"web-1","connected":false,"initialized":false}})")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ws.Send(c.sent));
    EXPECT_EQ(ws.Next(), c.reply);
  }
  EXPECT_TRUE(WaitLog("WARN MQTT connection not initialized, dropping message"));
  EXPECT_TRUE(WaitLog("ERROR Command execution failed: code: 1007, message: unmarshal failed, details: "));
}

TEST_F(ClientTest, MessagesCrossTheBridgeBothWays) {
  testsupport::MqttWitness witness(broker_, "up/#");
  ASSERT_TRUE(witness.WaitSubscribed());
  auto& ws = Connect();
  Init(ws);
  ASSERT_TRUE(ws.Send(
      R"({"type":3,"code":0,"clientId":"web-1","requestId":0,"data":{"topic":"up/SN-0001","qos":1,"data":{"temp": 21.5}}})"));
  EXPECT_TRUE(witness.WaitFor(R"(up/SN-0001 {"temp": 21.5})"));

  ASSERT_TRUE(testsupport::MqttPublish(broker_, "cloud/SN-0001/down", "plain word"));
  ASSERT_TRUE(testsupport::MqttPublish(broker_, "cloud/SN-0001/down", R"({"cmd":"reboot"})"));
  EXPECT_EQ(ws.Next(),
            R"({"type":4,"code":0,"clientId":"web-1","requestId":0,"data":{"topic":"cloud/SN-0001/down","qos":0,"data":{"cmd":"reboot"}}})");
  EXPECT_FALSE(ws.Next(500ms));
}

TEST_F(ClientTest, AConnectionUsingAnothersIdIsServedThereUntilThatOneEnds) {
  auto& a = Connect();
  auto& b = Connect();
  ASSERT_TRUE(a.Send(Command(101, "web-x", 1)));
  ASSERT_TRUE(a.Next());
  ASSERT_TRUE(b.Send(Command(101, "web-x", 2)));
  auto onA = a.Next();
  ASSERT_TRUE(onA);
  EXPECT_NE(onA->find(R"("requestId":2)"), std::string::npos);
  EXPECT_FALSE(b.Next(500ms));

  a.Close();
  ASSERT_TRUE(WaitLog("INFO Client closed successfully for client: web-x"));
  ASSERT_TRUE(b.Send(Command(101, "web-x", 3)));
  auto onB = b.Next();
  ASSERT_TRUE(onB);
  EXPECT_NE(onB->find(R"("requestId":3)"), std::string::npos);
  EXPECT_EQ(LogCount("INFO Client created successfully for clientId: web-x"), 2u);
}

TEST_F(ClientTest, AfterCloseTheClientAnswersNothingMore) {
  testsupport::MqttWitness witness(broker_, "cloud/SN-0001/will");
  ASSERT_TRUE(witness.WaitSubscribed());
  auto& ws = Connect();
  Init(ws);
  ASSERT_TRUE(ws.Send(Command(102, "web-1", 20)));
  EXPECT_EQ(ws.Next(), Reply(102, "web-1", 20, R"({"Message":"","ErrorCode":0,"Data":null})"));
  EXPECT_TRUE(witness.WaitFor(R"(cloud/SN-0001/will {"online":false})"));
  ASSERT_TRUE(ws.Send(Command(100, "web-1", 21, Options())));
  EXPECT_FALSE(ws.Next(2s));
  EXPECT_TRUE(WaitLog("INFO WebSocket message handler stopped for client: web-1"));
  EXPECT_TRUE(WaitLog("INFO MQTT message handler stopped for client: web-1"));
}

TEST_F(ClientTest, TheQueueHoldsTwoHundredFiftySixMessagesWhileTheWorkerIsBusy) {
  SetNode(AuthMode::kHold, "tcp://127.0.0.1:1");
  auto& ws = Connect();
  ASSERT_TRUE(ws.Send(Command(100, "web-1", 1, Options())));
  ASSERT_TRUE(cloud_.WaitHeld(10s));
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(ws.Send(Command(101, "web-1", 1000 + i)));
  ASSERT_TRUE(WaitLog("WARN Client message queue is full, dropping message"));
  cloud_.Release();
  auto first = ws.Next(15s);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("ErrorCode":1002)"), std::string::npos) << *first;
  int statuses = 0;
  while (auto m = ws.Next(2s)) {
    EXPECT_NE(m->find(fmt::format(R"("requestId":{})", 1000 + statuses)), std::string::npos) << *m;
    ++statuses;
  }
  EXPECT_EQ(statuses, 256);
  EXPECT_EQ(LogCount("Client message queue is full, dropping message"), 1u);
}

TEST_F(ClientTest, TheQueueHoldsMessagesUpToItsByteBoundWhileTheWorkerIsBusy) {
  ServerSetup setup;
  setup.authURL = cloud_.KeysUrl();
  setup.clientParm = R"({"maxqueuedbytes":65536})";
  Start(setup);
  SetNode(AuthMode::kHold, "tcp://127.0.0.1:1");
  auto& ws = Connect();
  ASSERT_TRUE(ws.Send(Command(100, "web-1", 1, Options())));
  ASSERT_TRUE(cloud_.WaitHeld(10s));
  // 30,000 bytes of data each: the third passes 64 KiB.
  const std::string data = "\"" + std::string(30000, 'x') + "\"";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ws.Send(Command(101, "web-1", 1000 + i, data)));
  ASSERT_TRUE(WaitLog("WARN Client message queue is full, dropping message"));
  cloud_.Release();
  auto first = ws.Next(15s);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("ErrorCode":1002)"), std::string::npos) << *first;
  for (int i = 0; i < 2; ++i) {
    auto m = ws.Next(5s);
    ASSERT_TRUE(m);
    EXPECT_NE(m->find(fmt::format(R"("requestId":{})", 1000 + i)), std::string::npos) << *m;
  }
  EXPECT_FALSE(ws.Next(1s));
}

TEST_F(ClientTest, ClosingTheWebSocketPublishesTheWill) {
  testsupport::MqttWitness witness(broker_, "cloud/SN-0001/will");
  ASSERT_TRUE(witness.WaitSubscribed());
  auto& ws = Connect();
  Init(ws);
  ws.Close();
  EXPECT_TRUE(witness.WaitFor(R"(cloud/SN-0001/will {"online":false})"));
  EXPECT_TRUE(WaitLog("INFO Client closed successfully for client: web-1"));
}

}  // namespace
}  // namespace pylora::mqtt
