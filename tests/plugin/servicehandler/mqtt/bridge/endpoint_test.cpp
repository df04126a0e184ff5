// The bridge's WebSocket endpoint in the real server: what it raises, what it
// logs, where it is mounted and whom it lets in.
#include "plugin/servicehandler/mqtt/bridge/bridge_fixture.h"
#include "plugin/servicehandler/mqtt/bridge/ws_manager.h"

namespace pylora::mqtt {
namespace {

class EndpointTest : public BridgeFixture {};

const WsEvent& EventData(const testsupport::RecordedEvent& e) {
  const WsEvent* data = e.DataAs<WsEvent>();
  if (data == nullptr) throw std::runtime_error("event without WsEvent");
  return *data;
}

TEST_F(EndpointTest, MessagesWithAnIdAreRaisedAndOthersOnlyLogged) {
  Start({.endpointParm = "", .clientManager = false, .recorder = true});
  auto& ws = Connect();
  const std::string noId = R"({"type":1,"code":101,"clientId":"","requestId":1})";
  ASSERT_TRUE(ws.Send(noId));
  ASSERT_TRUE(ws.Send("not json at all"));
  ASSERT_TRUE(ws.Send(R"({"type":1,"code":101,"clientId":5})"));
  // The connection is still served after them: an unknown kind with an id is raised.
  ASSERT_TRUE(ws.Send(R"({"type":9,"code":0,"clientId":"web-9","requestId":3,"data":{"x": [1]}})"));
  ASSERT_TRUE(recorder_->WaitEvents(EventMqttWsMessage, 1, 5s));
  auto events = recorder_->Events(EventMqttWsMessage);
  ASSERT_EQ(events.size(), 1u);
  const WsEvent& e = EventData(events[0]);
  EXPECT_EQ(e.Msg.Type, 9);
  EXPECT_EQ(e.Msg.ClientID, "web-9");
  EXPECT_EQ(e.Msg.RequestID, 3);
  EXPECT_EQ(e.Msg.Data.text, R"({"x": [1]})");
  ASSERT_TRUE(e.Conn);
  const std::string addr = e.Conn->RemoteAddr();
  EXPECT_FALSE(ws.Next(500ms));  // nothing is answered

  const std::string log = Log();
  EXPECT_NE(log.find(fmt::format("INFO OnMessage   addr [{}] data [{}]", addr, noId)), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("ERROR clientId invalid. addr [{}] ,data [{}]", addr, noId)), std::string::npos);
  EXPECT_NE(log.find(fmt::format("ERROR json unmarshall failed, addr [{}] ", addr)), std::string::npos);
  EXPECT_NE(log.find(",data [not json at all]"), std::string::npos);
  EXPECT_NE(log.find(R"(,data [{"type":1,"code":101,"clientId":5}])"), std::string::npos);
  EXPECT_NE(log.find(fmt::format("INFO wsManager connect addr [{}]", addr)), std::string::npos);
  EXPECT_TRUE(recorder_->Events(EventMqttWsClosed).empty());
}

TEST_F(EndpointTest, ClosingTheConnectionRaisesTheClosedEvent) {
  Start({.endpointParm = "", .clientManager = false, .recorder = true});
  auto& ws = Connect();
  ASSERT_TRUE(ws.Send(R"({"type":1,"code":101,"clientId":"web-1","requestId":1})"));
  ASSERT_TRUE(recorder_->WaitEvents(EventMqttWsMessage, 1, 5s));
  ws.Close();
  ASSERT_TRUE(recorder_->WaitEvents(EventMqttWsClosed, 1, 10s));
  const auto messages = recorder_->Events(EventMqttWsMessage);
  const auto closings = recorder_->Events(EventMqttWsClosed);
  const WsEvent& message = EventData(messages[0]);
  const WsEvent& closed = EventData(closings[0]);
  EXPECT_EQ(closed.Conn, message.Conn);
  EXPECT_EQ(closed.Msg.Type, 0);
  EXPECT_TRUE(closed.Msg.ClientID.empty());
  EXPECT_TRUE(WaitLog(fmt::format("INFO wsManager disconnect addr [{}]", closed.Conn->RemoteAddr())));
}

TEST_F(EndpointTest, LoggedMessagesShowPasswordsBlankAndTheEventKeepsThem) {
  Start({.endpointParm = "", .clientManager = false, .recorder = true});
  auto& ws = Connect();
  const std::string sent =
      R"({"type":1,"code":100,"clientId":"web-1","requestId":5,"data":{"SN":"S1","password":"hunter2-a","Node":"n",)"
      R"("inner":{"PASSWORD" : "hunter2-b"},"Username":"op"}})";
  ASSERT_TRUE(ws.Send(sent));
  ASSERT_TRUE(recorder_->WaitEvents(EventMqttWsMessage, 1, 5s));
  const std::string shown =
      R"({"type":1,"code":100,"clientId":"web-1","requestId":5,"data":{"SN":"S1","password":"","Node":"n",)"
      R"("inner":{"PASSWORD" : ""},"Username":"op"}})";
  EXPECT_TRUE(WaitLog("data [" + shown + "]"));
  EXPECT_EQ(Log().find("hunter2"), std::string::npos);
  const auto events = recorder_->Events(EventMqttWsMessage);
  EXPECT_NE(EventData(events[0]).Msg.Data.text.find("hunter2-a"), std::string::npos);
}

TEST_F(EndpointTest, TheParameterChoosesThePathWithKeysInAnyCase) {
  struct Case {
    std::string parm;
    std::string path;
  } cases[] = {
      {R"({"websocketpath":"/api/v1/mqtt/other"})", "/api/v1/mqtt/other"},
      {R"({"WEBSOCKETPATH":"/api/v1/mqtt/third","webservercomponentname":""})", "/api/v1/mqtt/third"},
      {"", "/api/v1/mqtt/ws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parm);
    Start({.endpointParm = c.parm, .clientManager = false});
    Connect(c.path);
    EXPECT_TRUE(WaitLog(fmt::format("INFO AddCloudRouter component:[protocolhandler.http.web.webserver], path:[{}]", c.path)));
    EXPECT_TRUE(WaitLog("INFO vyxapi.SystemReady config {"));
  }
}

TEST_F(EndpointTest, PagesOfOtherSitesAreRefusedUnlessListed) {
  Start({.endpointParm = R"({"AllowOrigins":["http://ops.example"]})", .clientManager = false});
  int status = 0;
  EXPECT_FALSE(webtest::LiveWsClient::Connect(port_, "/api/v1/mqtt/ws", {{"Origin", "http://evil.example"}}, &status));
  EXPECT_EQ(status, 403);
  for (const webtest::HeaderList& headers :
       {webtest::HeaderList{}, webtest::HeaderList{{"Origin", fmt::format("http://127.0.0.1:{}", port_)}},
        webtest::HeaderList{{"Origin", "http://ops.example"}}}) {
    EXPECT_TRUE(webtest::LiveWsClient::Connect(port_, "/api/v1/mqtt/ws", headers));
  }
  EXPECT_TRUE(WaitLog("WARN web client from origin http://evil.example refused"));
}

TEST_F(EndpointTest, OtherApiPathsStillReachTheDeviceProxy) {
  Start({.endpointParm = "", .clientManager = false, .proxy = true});
  webtest::Response r = webtest::Fetch(port_, "GET", "/api/v1/device/hw");
  EXPECT_EQ(r.body, R"({"code":3,"data":null,"message":"header no device key"})");
  Connect();
  webtest::Response plain = webtest::Fetch(port_, "GET", "/api/v1/mqtt/ws");
  EXPECT_EQ(plain.body.find("header no device key"), std::string::npos);
}

// ---- the component on its own ------------------------------------------------

vyx::HandleResult Lifecycle(vyx::IMessageHandler& h, uint32_t code, std::any data = {}) {
  auto m = std::make_shared<vyx::FastMessage>();
  m->SetType(vyx::SystemMessage);
  m->SetCode(code);
  m->SetData(std::move(data));
  return h.HandleMessage(m);
}

TEST_F(EndpointTest, LifecycleStepsFailAsTheyShould) {
  vyx::testing::ResetObjects();
  auto object = vyx::CreateNamedObject(kWsManagerId, "endpoint");
  auto handler = std::dynamic_pointer_cast<vyx::IMessageHandler>(object);
  ASSERT_TRUE(handler);
  // Its own WebSocket server instance takes the name: a second endpoint cannot be made.
  EXPECT_TRUE(std::dynamic_pointer_cast<vyx::ws::WebSocket>(vyx::FindObject(kWebSocketObject)));
  EXPECT_FALSE(vyx::CreateNamedObject(kWsManagerId, "endpoint2"));

  EXPECT_EQ(Lifecycle(*handler, vyx::SystemObjectInit, 5).error().Text(), "data is not string");
  EXPECT_TRUE(Lifecycle(*handler, vyx::SystemObjectInit, std::string("{bad"))
                  .error()
                  .Text()
                  .starts_with("unmarshal config failed, err: "));
  EXPECT_FALSE(Lifecycle(*handler, vyx::SystemObjectInit, std::string(R"({"webServerComponentName":"nowhere"})")).error());
  EXPECT_FALSE(Lifecycle(*handler, vyx::SystemReady).error());
  vyx::Error run = Lifecycle(*handler, vyx::SystemRun).error();
  ASSERT_TRUE(run);
  EXPECT_NE(run.Text().find("nowhere"), std::string::npos);
  // Any other message is accepted and ignored.
  auto command = std::make_shared<vyx::FastMessage>();
  command->SetType(vyx::CommandMessage);
  command->SetCode(100);
  EXPECT_FALSE(handler->HandleMessage(command).error());
  vyx::testing::ResetObjects();
}

}  // namespace
}  // namespace pylora::mqtt
