// The bridge's wire model, error record and log masking.
#include "plugin/servicehandler/mqtt/bridge/model.h"

#include <gtest/gtest.h>

namespace pylora::mqtt {
namespace {

TEST(MqttModelTest, ErrorRecordsCarryTheirCodesAndTexts) {
  struct Case {
    APIError error;
    int64_t code;
    const char* message;
    const char* text;
  } cases[] = {
      {NewInvalidParamError("SN cannot be empty"), 1001, "invalid parameter: SN cannot be empty",
       "code: 1001, message: invalid parameter: SN cannot be empty"},
      {NewConnectionFailedError("mqtt connectBroken err x"), 1002, "connection failed: mqtt connectBroken err x",
       "code: 1002, message: connection failed: mqtt connectBroken err x"},
      {NewAlreadyInitializedError(), 1004, "already initialized", "code: 1004, message: already initialized"},
      {NewNotInitializedError(), 1005, "not initialized", "code: 1005, message: not initialized"},
      {NewUnmarshalError("json: bad"), 1007, "unmarshal failed", "code: 1007, message: unmarshal failed, details: json: bad"},
      {NewInternalError("failed to create MQTT connection"), 1011, "internal error",
       "code: 1011, message: internal error, details: failed to create MQTT connection"},
      {NewResourceNotFoundError("mqtt connection manager"), 1014, "resource not found: mqtt connection manager",
       "code: 1014, message: resource not found: mqtt connection manager"},
      {NewUnknownCommandError(103), 1015, "unknown command: 103", "code: 1015, message: unknown command: 103"},
      {NewAPIError(ErrCodeTimeout, "timeout"), 1010, "timeout", "code: 1010, message: timeout"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.Code, c.code);
    EXPECT_EQ(c.error.Message, c.message);
    EXPECT_EQ(c.error.Error(), c.text);
  }
  EXPECT_EQ(EncodeAPIError(NewNotInitializedError()), R"({"code":1005,"message":"not initialized"})");
  EXPECT_EQ(EncodeAPIError(NewUnmarshalError("e")), R"({"code":1007,"message":"unmarshal failed","details":"e"})");
}

TEST(MqttModelTest, MessagesReadKeysInAnyCaseAndKeepTheirDataAsRawText) {
  WsMsg m;
  ASSERT_FALSE(json::Decode(
      R"({"TYPE":1,"Code":100,"clientid":"c1","RequestID":-9007199254740993,"data":{"b": [1, 2],"a":"x"},"extra":true})",
      &m));
  EXPECT_EQ(m.Type, 1);
  EXPECT_EQ(m.Code, 100);
  EXPECT_EQ(m.ClientID, "c1");
  EXPECT_EQ(m.RequestID, -9007199254740993);
  EXPECT_EQ(m.Data.text, R"({"b": [1, 2],"a":"x"})");
  EXPECT_EQ(json::Encode(WsMsg{2, 101, "c1", 7, {}}), R"({"type":2,"code":101,"clientId":"c1","requestId":7,"data":null})");
  EXPECT_EQ(json::Encode(WsRsp{"", 0, {R"({"status":"initialized"})"}}),
            R"({"Message":"","ErrorCode":0,"Data":{"status":"initialized"}})");
}

TEST(MqttModelTest, AWrongKindOfMemberFailsTheWholeMessage) {
  for (const char* text : {R"({"type":"1","clientId":"c"})", R"({"type":1,"code":1.5,"clientId":"c"})",
                           R"({"type":1,"requestId":"7","clientId":"c"})", R"({"type":1,"clientId":5})",
                           R"({"type":1,"clientId":"c")", "hello"}) {
    WsMsg m;
    EXPECT_TRUE(json::Decode(text, &m)) << text;
  }
}

TEST(MqttModelTest, InitOptionsAreOneFlatObject) {
  InitOptions o;
  ASSERT_FALSE(json::Decode(R"({"clientid":"c1","sn":"SN-1","ModelId":7,"username":"u","PASSWORD":"p","node":"n1",
    "topics":[{"topic":"a/b","qos":1}],"onConnectMessage":{"Topic":"on","QoS":0,"Text":"hi"},
    "WillMessage":{"topic":"will","qos":1,"text":"bye"},"other":1})",
                            &o));
  EXPECT_EQ(o.Client.ClientId, "c1");
  EXPECT_EQ(o.Client.SN, "SN-1");
  EXPECT_EQ(o.Client.ModelID, 7);
  EXPECT_EQ(o.Bind.Password, "p");
  EXPECT_EQ(o.Bind.Node, "n1");
  ASSERT_TRUE(o.Subscribe.Topics);
  EXPECT_EQ(FormatTopic(o.Subscribe.Topics->at(0)), "{Topic:a/b QoS:1}");
  EXPECT_EQ(o.Subscribe.OnConnectMessage.Text, "hi");
  EXPECT_EQ(o.Subscribe.WillMessage.Topic, "will");
  InitOptions number;
  EXPECT_TRUE(json::Decode("5", &number));
}

TEST(MqttModelTest, LoggedTextsShowNoPassword) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"type":1,"data":{"SN":"S","password":"secret","Node":"n"}})",
       R"({"type":1,"data":{"SN":"S","password":"","Node":"n"}})"},
      {R"({"PASSWORD" : "p\"q", "Username":"u", "list":[{"Password":123}]})",
       R"({"PASSWORD" : "", "Username":"u", "list":[{"Password":""}]})"},
      {R"({"passwords":"kept","mypassword":"kept"})", R"({"passwords":"kept","mypassword":"kept"})"},
      {"not json password", "not json password"},
  };
  for (const auto& c : cases) EXPECT_EQ(BlankPasswords(c.in), c.out);
}

}  // namespace
}  // namespace pylora::mqtt
