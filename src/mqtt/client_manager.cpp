// The client manager and its bridge clients: one client per client id, each
// with a queue and a worker for the web client's messages and a queue and a
// worker for what its broker connection delivers.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "mqtt/conn_api.h"
#include "mqtt/model.h"
#include "mqtt/plugin.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::mqtt {

namespace {

inline constexpr const char* kClientManagerId = "go.cloud.mqtt.client";
// The workers' wake-up interval and the longest wait of a close.
constexpr auto DefaultTimeoutSeconds = std::chrono::seconds(10);

struct StatusResult {
  std::string clientId;
  bool connected = false;
  bool initialized = false;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("clientId", &StatusResult::clientId),
                        json::Field("connected", &StatusResult::connected),
                        json::Field("initialized", &StatusResult::initialized));
  }
};

struct NoticeBody {
  bool status = false;
  std::string message;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("status", &NoticeBody::status), json::Field("message", &NoticeBody::message));
  }
};

// A command's result and its failure; both may be set.
struct Outcome {
  json::RawMessage data;
  std::optional<APIError> error;
};

class Client final : public std::enable_shared_from_this<Client> {
 public:
  Client(std::string clientId, vyx::LoggerPtr logger, std::shared_ptr<IConnManager> connManager,
         vyx::ws::ConnPtr wsConn)
      : clientId_(std::move(clientId)),
        logger_(std::move(logger)),
        mqttConnManager_(std::move(connManager)),
        wsConn_(std::move(wsConn)) {}

  ~Client() {
    cancel_.request_stop();
    for (std::thread* t : {&wsWorker_, &mqttWorker_}) {
      if (!t->joinable()) continue;
      if (t->get_id() == std::this_thread::get_id()) {
        t->detach();
      } else {
        t->join();
      }
    }
  }

  void Start() {
    wsWorker_ = std::thread([this, st = cancel_.get_token()] { WsWorker(st); });
    mqttWorker_ = std::thread([this, st = cancel_.get_token()] { MqttWorker(st); });
    logger_->Info("Client created successfully for clientId: {}", clientId_);
  }

  // Never waits: a full queue drops the message.
  bool Enqueue(WsMsg msg) { return wsMsg_.TryPush(std::move(msg)); }

  void Close() {
    logger_->Info("Closing client connection for client: {}", clientId_);
    std::unique_lock lock(mutex_);
    cancel_.request_stop();
    // Run by command 102 on the client's own WebSocket worker, it cannot wait
    // for that worker: the worker ends once the command's reply is written.
    const bool onOwnWorker = std::this_thread::get_id() == wsWorkerId_.load();
    {
      std::unique_lock done(doneMu_);
      const bool ended = doneCv_.wait_for(done, DefaultTimeoutSeconds, [&] {
        return !mqttRunning_ && (onOwnWorker || !wsRunning_);
      });
      if (ended) {
        logger_->Debug("All tasks stopped for client: {}", clientId_);
      } else {
        logger_->Warn("Timed out waiting for tasks to stop for client: {}", clientId_);
      }
    }
    if (mqConn_) {
      mqConn_->Disconnect();
      mqConn_.reset();
    }
    initStatus_ = false;
    logger_->Info("Client closed successfully for client: {}", clientId_);
  }

  void MQTTConnStatusNotify(bool up, const std::string& text) {
    logger_->Info("MQTT connection status changed for client {}: status={}, message={}", clientId_, up, text);
    auto body = json::TryEncode(NoticeBody{up, text});
    if (!body.ok()) {
      logger_->Error("Failed to marshal status notification: {}", body.error());
      return;
    }
    auto msg = json::TryEncode(WsMsg{Notification, MQTTConnectionStatusNotify, clientId_, 0, {std::move(body.value())}});
    if (!msg.ok()) {
      logger_->Error("Failed to marshal notification message: {}", msg.error());
      return;
    }
    if (vyx::Error e = wsConn_->Write(msg.value())) {
      logger_->Error("Failed to write status notification: {}", e);
      return;
    }
    logger_->Debug("Status notification sent successfully for client: {}", clientId_);
  }

 private:
  void WsWorker(std::stop_token st) {
    wsWorkerId_ = std::this_thread::get_id();
    try {
      while (!st.stop_requested()) {
        std::optional<WsMsg> item = wsMsg_.Pop(st, DefaultTimeoutSeconds);
        if (!item) continue;
        try {
          HandleMessage(*item);
        } catch (...) {
          logger_->Error("Handle WebSocket message panic: {}", vyx::PanicValue(std::current_exception()));
        }
      }
      logger_->Info("WebSocket message handler stopped for client: {}", clientId_);
    } catch (...) {
      logger_->Error("WebSocket message handler panic: {}", vyx::PanicValue(std::current_exception()));
    }
    Ended(wsRunning_);
  }

  void MqttWorker(std::stop_token st) {
    try {
      while (!st.stop_requested()) {
        std::optional<std::string> item = mqttMsg_->Pop(st, DefaultTimeoutSeconds);
        if (!item) continue;
        try {
          HandleMQTTMessage(*item);
        } catch (...) {
          logger_->Error("Handle MQTT message panic: {}", vyx::PanicValue(std::current_exception()));
        }
      }
      logger_->Info("MQTT message handler stopped for client: {}", clientId_);
    } catch (...) {
      logger_->Error("MQTT message handler panic: {}", vyx::PanicValue(std::current_exception()));
    }
    Ended(mqttRunning_);
  }

  void Ended(bool& flag) {
    {
      std::lock_guard lock(doneMu_);
      flag = false;
    }
    doneCv_.notify_all();
  }

  void HandleMessage(const WsMsg& msg) {
    logger_->Debug("Handling WebSocket message: type={}, code={}, clientId={}", msg.Type, msg.Code, clientId_);
    switch (msg.Type) {
      case RequestCommand: return HandleCommandMessage(msg);
      case MQTTUpstream: return HandleMQTTUpstreamMessage(msg);
      default: logger_->Warn("Unknown message type: {}", msg.Type);
    }
  }

  void HandleCommandMessage(const WsMsg& msg) {
    Outcome out;
    switch (msg.Code) {
      case CMDInitMQTTConn: out = InitConn(msg); break;
      case CMDGetMQTTStatus: out = Status(); break;
      case CMDCloseMQTTConn: Close(); break;
      default: out.error = NewUnknownCommandError(msg.Code);
    }
    WsRsp rsp;
    if (out.error) {
      rsp.Message = out.error->Message;
      rsp.ErrorCode = out.error->Code;
      logger_->Error("Command execution failed: {}", out.error->Error());
    } else {
      logger_->Debug("Command executed successfully: code={}", msg.Code);
    }
    rsp.Data = std::move(out.data);
    auto body = json::TryEncode(rsp);
    if (!body.ok()) {
      logger_->Error("Failed to marshal command response: {}", body.error());
      return;
    }
    auto reply = json::TryEncode(WsMsg{ResponseCommand, msg.Code, clientId_, msg.RequestID, {std::move(body.value())}});
    if (!reply.ok()) {
      logger_->Error("Failed to marshal command request: {}", reply.error());
      return;
    }
    if (vyx::Error e = wsConn_->Write(reply.value())) logger_->Error("Failed to write command response: {}", e);
  }

  Outcome InitConn(const WsMsg& msg) {
    std::unique_lock lock(mutex_);
    if (initStatus_) return {{}, NewAlreadyInitializedError()};
    InitOptions options;
    if (vyx::Error e = json::Decode(msg.Data.text, &options)) return {{}, NewUnmarshalError(e.Text())};
    if (options.Client.SN.empty()) return {{}, NewInvalidParamError("SN cannot be empty")};
    if (options.Bind.Node.empty()) return {{}, NewInvalidParamError("Node cannot be empty")};
    if (options.Client.ClientId.empty()) return {{}, NewInvalidParamError("ClientId cannot be empty")};
    logger_->Info("Initializing MQTT connection for client: {}", clientId_);
    mqConn_ = mqttConnManager_->NewConnect();
    if (!mqConn_) return {{}, NewInternalError("failed to create MQTT connection")};
    std::weak_ptr<Client> weak = weak_from_this();
    vyx::Error e = mqConn_->Init(options, mqttMsg_, [weak](bool up, const std::string& text) {
      if (auto self = weak.lock()) self->MQTTConnStatusNotify(up, text);
    });
    if (e) return {{}, NewInternalError(fmt::format("failed to initialize MQTT connection: {}", e))};
    initStatus_ = true;
    if (vyx::Error c = mqConn_->Connect()) {
      initStatus_ = false;
      return {{}, NewConnectionFailedError(c.Text())};
    }
    logger_->Info("MQTT connection initialized successfully for client: {}", clientId_);
    return {{R"({"status":"initialized"})"}, std::nullopt};
  }

  Outcome Status() {
    std::shared_lock lock(mutex_);
    if (initStatus_ && mqConn_) {
      StatusResult r{clientId_, mqConn_->ConnectStatus(), true};
      logger_->Debug("Status checked for client {}: initialized={}, connected={}", clientId_, r.initialized, r.connected);
      return {{json::Encode(r)}, std::nullopt};
    }
    return {{json::Encode(StatusResult{clientId_, false, false})}, NewNotInitializedError()};
  }

  void HandleMQTTUpstreamMessage(const WsMsg& msg) {
    MQTTMessage m;
    if (vyx::Error e = json::Decode(msg.Data.text, &m)) {
      logger_->Error("Failed to unmarshal MQTT message: {}", e);
      return;
    }
    std::shared_ptr<IConn> conn;
    {
      std::shared_lock lock(mutex_);
      conn = mqConn_;
    }
    if (!conn) {
      logger_->Warn("MQTT connection not initialized, dropping message");
      return;
    }
    if (vyx::Error e = conn->Publish(m.Topic, static_cast<uint8_t>(m.QoS), false, m.Data.text)) {
      logger_->Error("Failed to publish MQTT message to topic {}: {}", m.Topic, e);
      return;
    }
    logger_->Debug("Published MQTT message to topic: {}", m.Topic);
  }

  void HandleMQTTMessage(std::string item) {
    auto msg = json::TryEncode(WsMsg{MQTTDownstream, 0, clientId_, 0, {std::move(item)}});
    if (!msg.ok()) {
      logger_->Error("Failed to marshal WebSocket message: {}", msg.error());
      return;
    }
    if (vyx::Error e = wsConn_->Write(msg.value())) {
      logger_->Error("Failed to write WebSocket message: {}", e);
      return;
    }
    logger_->Debug("MQTT message forwarded to WebSocket for client: {}", clientId_);
  }

  const std::string clientId_;
  const vyx::LoggerPtr logger_;
  const std::shared_ptr<IConnManager> mqttConnManager_;
  const std::shared_ptr<TextQueue> mqttMsg_ = std::make_shared<TextQueue>(DefaultChannelBufferSize);
  Channel<WsMsg> wsMsg_{DefaultChannelBufferSize};
  const vyx::ws::ConnPtr wsConn_;

  std::shared_mutex mutex_;  // initStatus_ and mqConn_
  std::shared_ptr<IConn> mqConn_;
  bool initStatus_ = false;

  std::stop_source cancel_;
  std::thread wsWorker_, mqttWorker_;
  std::atomic<std::thread::id> wsWorkerId_{};
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool wsRunning_ = true, mqttRunning_ = true;
};

// The connection's bound client id, if any.
std::optional<std::string> BoundId(vyx::ws::IConn& conn) {
  auto [value, ok] = conn.GetContext().Get("clientId");
  if (!ok) return std::nullopt;
  if (const auto* id = std::any_cast<std::string>(&value)) return *id;
  return std::nullopt;
}

class ClientManager final : public vyx::Component {
 public:
  ClientManager() : vyx::Component(kClientManagerId) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (!message) return vyx::ErrVYXMessageNullPtr;
    switch (message->GetType()) {
      case vyx::SystemMessage: return SystemMessage(*message);
      case vyx::EventMessage: return EventMessage(*message);
      default: return vyx::ErrMessageTypeNotDefined;
    }
  }

  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};

 private:
  vyx::Error SystemMessage(const vyx::IMessage& message) {
    switch (message.GetCode()) {
      case vyx::SystemObjectInit: {
        std::lock_guard lock(mu_);
        clients_.clear();
        return {};
      }
      case vyx::SystemReady: {
        auto logger = vyx::GetLoggerManager().GetDefaultLogger();
        if (!logger.ok()) {
          return vyx::Error::Wrap(logger.error(), fmt::format("getLoggerManager failed, err: {}", logger.error()));
        }
        logger_ = logger.value();
        if (events_) {
          (void)events_->RegisterHandler(EventMqttWsMessage, kClientManagerObject);
          (void)events_->RegisterHandler(EventMqttWsClosed, kClientManagerObject);
        }
        return {};
      }
      default: return {};
    }
  }

  vyx::Error EventMessage(const vyx::IMessage& message) {
    if (message.GetCode() != EventMqttWsMessage && message.GetCode() != EventMqttWsClosed) return {};
    const WsEvent* event = message.DataAs<WsEvent>();
    if (event == nullptr || !event->Conn) {
      Log()->Error("{} failed", FormatEvent(WsEvent{}));
      return {};
    }
    if (message.GetCode() == EventMqttWsMessage) {
      HandleWsMessage(*event);
    } else {
      HandleWsClosed(*event);
    }
    return {};
  }

  void HandleWsMessage(const WsEvent& event) {
    std::shared_ptr<Client> client;
    {
      std::lock_guard lock(mu_);
      if (std::optional<std::string> bound = BoundId(*event.Conn)) {
        if (auto it = clients_.find(*bound); it != clients_.end()) client = it->second;
      } else if (auto it = clients_.find(event.Msg.ClientID); it != clients_.end()) {
        client = it->second;  // made for another connection: used, not bound
      } else {
        event.Conn->GetContext().Set("clientId", event.Msg.ClientID);
        auto made = NewClient(event.Msg.ClientID, event.Conn);
        if (const APIError* e = std::get_if<APIError>(&made)) {
          Log()->Error("Failed to create new client: {}", e->Error());
          return;
        }
        client = std::get<std::shared_ptr<Client>>(made);
        clients_[event.Msg.ClientID] = client;
      }
    }
    if (!client) {
      Log()->Error("Client not found for message");
      return;
    }
    if (!client->Enqueue(event.Msg)) Log()->Warn("Client message queue is full, dropping message");
  }

  void HandleWsClosed(const WsEvent& event) {
    std::optional<std::string> bound = BoundId(*event.Conn);
    if (!bound) return;
    std::shared_ptr<Client> client;
    {
      std::lock_guard lock(mu_);
      auto it = clients_.find(*bound);
      if (it == clients_.end()) return;
      client = it->second;
    }
    client->Close();  // may take seconds: the map stays open meanwhile
    std::lock_guard lock(mu_);
    if (auto it = clients_.find(*bound); it != clients_.end() && it->second == client) clients_.erase(it);
  }

  std::variant<std::shared_ptr<Client>, APIError> NewClient(const std::string& clientId, const vyx::ws::ConnPtr& conn) {
    vyx::ObjectPtr object = vyx::FindObject(kConnManagerObject);
    if (!object) return NewResourceNotFoundError("mqtt connection manager");
    auto connManager = std::dynamic_pointer_cast<IConnManager>(object);
    if (!connManager) return NewInternalError("invalid mqtt connection manager type");
    auto logger = vyx::GetLoggerManager().GetDefaultLogger();
    if (!logger.ok()) return NewInternalError(fmt::format("failed to get logger: {}", logger.error()));
    auto client = std::make_shared<Client>(clientId, logger.value(), std::move(connManager), conn);
    client->Start();
    return client;
  }

  vyx::LoggerPtr Log() const { return logger_ ? logger_ : vyx::DefaultLogger(); }

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Client>> clients_;
  vyx::LoggerPtr logger_;
};

}  // namespace

vyx::ObjectPtr NewClientManager() { return std::make_shared<ClientManager>(); }

}  // namespace pylora::mqtt
