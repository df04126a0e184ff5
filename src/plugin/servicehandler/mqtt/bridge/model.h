// The MQTT bridge's wire model: the messages exchanged with the web client
// over the bridge's WebSocket, the init options of a broker connection, the
// bridge's error record and the events that hand WebSocket traffic from the
// endpoint to the client manager.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

namespace vyx::ws {
class IConn;
}

namespace pylora::mqtt {

// Object names the bridge relies on.
inline constexpr const char* kConnManagerObject = "go.cloud.mqtt.conn.name";
inline constexpr const char* kClientManagerObject = "go.cloud.mqtt.client.name";
inline constexpr const char* kWebSocketObject = "mqtt.websocketServer";

// Events from the endpoint to the client manager.
inline constexpr uint32_t EventMqttWsMessage = 90000;
inline constexpr uint32_t EventMqttWsClosed = 90001;

// MessageType
inline constexpr int64_t RequestCommand = 1;
inline constexpr int64_t ResponseCommand = 2;
inline constexpr int64_t MQTTUpstream = 3;
inline constexpr int64_t MQTTDownstream = 4;
inline constexpr int64_t Notification = 5;

// CommandCode
inline constexpr int64_t CMDInitMQTTConn = 100;
inline constexpr int64_t CMDGetMQTTStatus = 101;
inline constexpr int64_t CMDCloseMQTTConn = 102;
inline constexpr int64_t MQTTConnectionStatusNotify = 200;

// One WebSocket message, either way.
struct WsMsg {
  int64_t Type = 0;
  int64_t Code = 0;
  std::string ClientID;
  int64_t RequestID = 0;
  json::RawMessage Data;  // written as null when empty
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("type", &WsMsg::Type), json::Field("code", &WsMsg::Code),
                        json::Field("clientId", &WsMsg::ClientID), json::Field("requestId", &WsMsg::RequestID),
                        json::Field("data", &WsMsg::Data));
  }
};

// A command reply, the data of a type-2 message.
struct WsRsp {
  std::string Message;
  int64_t ErrorCode = 0;
  json::RawMessage Data;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Message", &WsRsp::Message), json::Field("ErrorCode", &WsRsp::ErrorCode),
                        json::Field("Data", &WsRsp::Data));
  }
};

// The data of kinds 3 and 4.
struct MQTTMessage {
  std::string Topic;
  int64_t QoS = 0;
  json::RawMessage Data;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("topic", &MQTTMessage::Topic), json::Field("qos", &MQTTMessage::QoS),
                        json::Field("data", &MQTTMessage::Data));
  }
};

struct ClientInfo {
  std::string ClientId;
  std::string SN;
  int64_t ModelID = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ClientId", &ClientInfo::ClientId), json::Field("SN", &ClientInfo::SN),
                        json::Field("ModelID", &ClientInfo::ModelID));
  }
};

struct BindInfo {
  std::string Username;
  std::string Password;
  std::string Node;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Username", &BindInfo::Username), json::Field("Password", &BindInfo::Password),
                        json::Field("Node", &BindInfo::Node));
  }
};

struct TopicInfo {
  std::string Topic;
  int64_t QoS = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Topic", &TopicInfo::Topic), json::Field("QoS", &TopicInfo::QoS));
  }
};

struct PresetMessage {
  std::string Topic;
  int64_t QoS = 0;
  std::string Text;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Topic", &PresetMessage::Topic), json::Field("QoS", &PresetMessage::QoS),
                        json::Field("Text", &PresetMessage::Text));
  }
};

struct SubscribeInfo {
  std::optional<std::vector<TopicInfo>> Topics;
  PresetMessage OnConnectMessage;
  PresetMessage WillMessage;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Topics", &SubscribeInfo::Topics),
                        json::Field("OnConnectMessage", &SubscribeInfo::OnConnectMessage),
                        json::Field("WillMessage", &SubscribeInfo::WillMessage));
  }
};

// The data of command 100: three records whose members stand at the top level.
struct InitOptions {
  ClientInfo Client;
  BindInfo Bind;
  SubscribeInfo Subscribe;
  static constexpr auto JsonFields() {
    return json::Fields(json::Embed(&InitOptions::Client), json::Embed(&InitOptions::Bind),
                        json::Embed(&InitOptions::Subscribe));
  }
};

// "{Topic:a/b QoS:1}", as the connect log writes a topic record.
std::string FormatTopic(const TopicInfo& t);

// ---- the bridge's error record ----------------------------------------------

enum ErrorCode : int64_t {
  ErrCodeSuccess = 0,
  ErrCodeInvalidParam = 1001,
  ErrCodeConnectionFailed = 1002,
  ErrCodeAuthFailed = 1003,
  ErrCodeAlreadyInitialized = 1004,
  ErrCodeNotInitialized = 1005,
  ErrCodeMarshalFailed = 1006,
  ErrCodeUnmarshalFailed = 1007,
  ErrCodePublishFailed = 1008,
  ErrCodeSubscribeFailed = 1009,
  ErrCodeTimeout = 1010,
  ErrCodeInternalError = 1011,
  ErrCodeConfigError = 1012,
  ErrCodeNetworkError = 1013,
  ErrCodeResourceNotFound = 1014,
  ErrCodeUnknownCommand = 1015,
};

struct APIError {
  int64_t Code = 0;
  std::string Message;
  std::string Details;  // left out of the JSON when empty

  // "code: %d, message: %s[, details: %v]"
  std::string Error() const;
};

APIError NewAPIError(ErrorCode code, std::string message, std::string details = {});
APIError NewInvalidParamError(std::string_view param);
APIError NewConnectionFailedError(std::string_view reason);
APIError NewAlreadyInitializedError();
APIError NewNotInitializedError();
APIError NewUnmarshalError(std::string_view details);
APIError NewInternalError(std::string_view details);
APIError NewResourceNotFoundError(std::string_view resource);
APIError NewUnknownCommandError(int64_t code);

// {"code":..,"message":..[,"details":..]}
std::string EncodeAPIError(const APIError& e);

// ---- events -------------------------------------------------------------------

// The data of events 90000 and 90001.
struct WsEvent {
  std::shared_ptr<vyx::ws::IConn> Conn;
  WsMsg Msg;  // zero for the closing event
};

// "{<addr> {type code clientId requestId data}}", the plain form of an event.
std::string FormatEvent(const WsEvent& e);

// ---- log texts ------------------------------------------------------------------

// The text with the value of every "Password" member (any letter case, any
// depth) written as an empty text; everything else unchanged.
std::string BlankPasswords(std::string_view text);

}  // namespace pylora::mqtt
