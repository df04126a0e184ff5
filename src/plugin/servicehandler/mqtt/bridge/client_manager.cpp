// The client manager and its bridge clients: one client per client id. A
// client starts no thread: its web client's messages wait in a queue and are
// handled one at a time, in order, as jobs of the cloud pool; what its broker
// connection delivers is written to the web client at once, from the MQTT
// library's callback, since a WebSocket write only queues the message.
#include <deque>
#include <map>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "plugin/servicehandler/mqtt/bridge/conn_api.h"
#include "plugin/servicehandler/mqtt/bridge/model.h"
#include "plugin/servicehandler/mqtt/bridge/plugin.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::mqtt {

namespace {

inline constexpr const char* kClientManagerId = "go.cloud.mqtt.client";
// Bytes of web-client messages a client's queue holds at most by default:
// 256 messages of up to the read limit each would be hundreds of megabytes.
inline constexpr int64_t kDefaultMaxQueuedBytes = 4 << 20;

// The client manager's initialisation parameter; keys in any letter case.
struct ClientSettings {
  int64_t MaxQueuedBytes = 0;  // the default when not positive
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("MaxQueuedBytes", &ClientSettings::MaxQueuedBytes));
  }
};

vyx::WorkerPool& Pool() { return vyx::WorkerPool::For(vyx::Purpose::Cloud); }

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

// What a client writes to its web client, from any task. A write only queues
// the message on the connection; a connection that refuses one while open is
// past its bounds (a web client that does not keep up), and is let go with a
// close frame rather than skipping the message and going on.
class Outlet {
 public:
  Outlet(std::string clientId, vyx::LoggerPtr logger, vyx::ws::ConnPtr ws)
      : clientId_(std::move(clientId)), logger_(std::move(logger)), ws_(std::move(ws)) {}

  // A command reply, a notice or a relayed message; false when not written.
  bool Write(const std::string& text, const char* failure) {
    {
      std::lock_guard lock(mu_);
      if (letGo_) return false;
    }
    vyx::Error e = ws_->Write(text);
    if (!e) return true;
    logger_->Error(fmt::runtime(failure), e);
    // The bare closed error: the connection had ended already.
    if (e.SameAs(vyx::ws::ErrConnClose)) return false;
    {
      std::lock_guard lock(mu_);
      if (std::exchange(letGo_, true)) return false;
    }
    logger_->Warn("web client {} at {} does not keep up ({}), disconnecting", clientId_, ws_->RemoteAddr(), e);
    ws_->Close();
    return false;
  }

  // Relaying (kind 4), from the broker connection's callback.
  void Relay(std::string item) {
    {
      std::lock_guard lock(mu_);
      if (!relaying_ || letGo_) return;
    }
    auto msg = json::TryEncode(WsMsg{MQTTDownstream, 0, clientId_, 0, {std::move(item)}});
    if (!msg.ok()) {
      logger_->Error("Failed to marshal WebSocket message: {}", msg.error());
      return;
    }
    if (Write(msg.value(), "Failed to write WebSocket message: {}")) {
      logger_->Debug("MQTT message forwarded to WebSocket for client: {}", clientId_);
    }
  }

  // The broker connection's state function.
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
    if (Write(msg.value(), "Failed to write status notification: {}")) {
      logger_->Debug("Status notification sent successfully for client: {}", clientId_);
    }
  }

  // Ends relaying; true the first time.
  bool StopRelaying() {
    std::lock_guard lock(mu_);
    return std::exchange(relaying_, false);
  }

 private:
  const std::string clientId_;
  const vyx::LoggerPtr logger_;
  const vyx::ws::ConnPtr ws_;
  std::mutex mu_;
  bool relaying_ = true;
  bool letGo_ = false;
};

class Client final : public std::enable_shared_from_this<Client> {
 public:
  Client(std::string clientId, vyx::LoggerPtr logger, std::shared_ptr<IConnManager> connManager,
         vyx::ws::ConnPtr wsConn, size_t maxQueuedBytes)
      : clientId_(std::move(clientId)),
        maxQueuedBytes_(maxQueuedBytes),
        logger_(std::move(logger)),
        mqttConnManager_(std::move(connManager)),
        outlet_(std::make_shared<Outlet>(clientId_, logger_, std::move(wsConn))) {}

  void Start() { logger_->Info("Client created successfully for clientId: {}", clientId_); }

  // Never waits: a full queue refuses the message, full in messages or in
  // bytes (a message alone is bounded by the read limit). After close the
  // queue still fills, and nothing in it is handled.
  bool Enqueue(WsMsg msg) {
    std::lock_guard lock(mu_);
    const size_t bytes = msg.Data.text.size();
    if (queue_.size() >= DefaultChannelBufferSize) return false;
    if (!queue_.empty() && queuedBytes_ + bytes > maxQueuedBytes_) return false;
    queuedBytes_ += bytes;
    queue_.push_back(std::move(msg));
    if (!busy_ && !cancelled_) {
      busy_ = true;
      Pool().Submit([self = shared_from_this()] { self->Step(); });
    }
    return true;
  }

  // Closes the client once the message in hand is handled; `closed` runs
  // when the client is closed, before that is logged.
  void Close(std::function<void()> closed) {
    logger_->Info("Closing client connection for client: {}", clientId_);
    std::lock_guard lock(mu_);
    cancelled_ = true;
    if (busy_) {
      waitingCloses_.push_back(std::move(closed));
      return;
    }
    busy_ = true;
    Pool().Submit([self = shared_from_this(), closed = std::move(closed)] {
      self->CloseSteps([self, closed] {
        if (closed) closed();
      }, [self] { self->Next(); });
    });
  }

 private:
  // Calls Next once when the last copy goes: however a message's handling
  // ends, the client goes on to the next one.
  class Turn {
   public:
    explicit Turn(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    ~Turn() { client_->Next(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    std::shared_ptr<Client> client_;
  };
  using TurnPtr = std::shared_ptr<Turn>;

  // Handles the next queued message (a job of the cloud pool).
  void Step() {
    WsMsg item;
    if (!TakeNext(&item)) return;
    auto turn = std::make_shared<Turn>(shared_from_this());
    Guard([&] { HandleMessage(item, turn); });
  }

  // The next message, or false when the client goes idle (or on to a close
  // that waits).
  bool TakeNext(WsMsg* item) {
    std::function<void()> close;
    {
      std::lock_guard lock(mu_);
      if (!cancelled_ && !queue_.empty()) {
        *item = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= item->Data.text.size();
        return true;
      }
      if (waitingCloses_.empty()) {
        busy_ = false;
        return false;
      }
      close = std::move(waitingCloses_.front());
      waitingCloses_.erase(waitingCloses_.begin());
    }
    CloseSteps([close] {
      if (close) close();
    }, [self = shared_from_this()] { self->Next(); });
    return false;
  }

  // The message in hand is over: the next job.
  void Next() {
    Pool().Submit([self = shared_from_this()] { self->Step(); });
  }

  template <class F>
  void Guard(F&& f) {
    try {
      f();
    } catch (...) {
      logger_->Error("Handle WebSocket message panic: {}", vyx::PanicValue(std::current_exception()));
    }
  }

  void HandleMessage(const WsMsg& msg, const TurnPtr& turn) {
    logger_->Debug("Handling WebSocket message: type={}, code={}, clientId={}", msg.Type, msg.Code, clientId_);
    switch (msg.Type) {
      case RequestCommand: return HandleCommandMessage(msg, turn);
      case MQTTUpstream: return HandleMQTTUpstreamMessage(msg, turn);
      default: logger_->Warn("Unknown message type: {}", msg.Type);
    }
  }

  void HandleCommandMessage(const WsMsg& msg, const TurnPtr& turn) {
    auto reply = [self = shared_from_this(), msg, turn](Outcome out) { self->Guard([&] { self->Reply(msg, out); }); };
    switch (msg.Code) {
      case CMDInitMQTTConn: return InitConn(msg, std::move(reply));
      case CMDGetMQTTStatus: return reply(Status());
      case CMDCloseMQTTConn:
        logger_->Info("Closing client connection for client: {}", clientId_);
        return CloseSteps({}, [reply = std::move(reply)] { reply({}); });
      default: reply({{}, NewUnknownCommandError(msg.Code)});
    }
  }

  void Reply(const WsMsg& msg, const Outcome& out) {
    WsRsp rsp;
    if (out.error) {
      rsp.Message = out.error->Message;
      rsp.ErrorCode = out.error->Code;
      logger_->Error("Command execution failed: {}", out.error->Error());
    } else {
      logger_->Debug("Command executed successfully: code={}", msg.Code);
    }
    rsp.Data = out.data;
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
    (void)outlet_->Write(reply.value(), "Failed to write command response: {}");
  }

  // Init (command 100). The client's broker state is touched only by the
  // message in hand and by a close, which waits for it.
  void InitConn(const WsMsg& msg, std::function<void(Outcome)> reply) {
    if (initStatus_) return reply({{}, NewAlreadyInitializedError()});
    InitOptions options;
    if (vyx::Error e = json::Decode(msg.Data.text, &options)) return reply({{}, NewUnmarshalError(e.Text())});
    if (options.Client.SN.empty()) return reply({{}, NewInvalidParamError("SN cannot be empty")});
    if (options.Bind.Node.empty()) return reply({{}, NewInvalidParamError("Node cannot be empty")});
    if (options.Client.ClientId.empty()) return reply({{}, NewInvalidParamError("ClientId cannot be empty")});
    logger_->Info("Initializing MQTT connection for client: {}", clientId_);
    mqConn_ = mqttConnManager_->NewConnect();
    if (!mqConn_) return reply({{}, NewInternalError("failed to create MQTT connection")});
    vyx::Error e = mqConn_->Init(
        options, [outlet = outlet_](std::string item) { outlet->Relay(std::move(item)); },
        [outlet = outlet_](bool up, const std::string& text) { outlet->MQTTConnStatusNotify(up, text); });
    if (e) return reply({{}, NewInternalError(fmt::format("failed to initialize MQTT connection: {}", e))});
    initStatus_ = true;
    mqConn_->Connect([self = shared_from_this(), reply = std::move(reply)](const vyx::Error& c) {
      if (c) {
        self->initStatus_ = false;
        return reply({{}, NewConnectionFailedError(c.Text())});
      }
      self->logger_->Info("MQTT connection initialized successfully for client: {}", self->clientId_);
      reply({{R"({"status":"initialized"})"}, std::nullopt});
    });
  }

  Outcome Status() {
    if (initStatus_ && mqConn_) {
      StatusResult r{clientId_, mqConn_->ConnectStatus(), true};
      logger_->Debug("Status checked for client {}: initialized={}, connected={}", clientId_, r.initialized, r.connected);
      return {{json::Encode(r)}, std::nullopt};
    }
    return {{json::Encode(StatusResult{clientId_, false, false})}, NewNotInitializedError()};
  }

  void HandleMQTTUpstreamMessage(const WsMsg& msg, const TurnPtr& turn) {
    MQTTMessage m;
    if (vyx::Error e = json::Decode(msg.Data.text, &m)) {
      logger_->Error("Failed to unmarshal MQTT message: {}", e);
      return;
    }
    if (!mqConn_) {
      logger_->Warn("MQTT connection not initialized, dropping message");
      return;
    }
    mqConn_->Publish(m.Topic, static_cast<uint8_t>(m.QoS), false, m.Data.text,
                     [self = shared_from_this(), topic = m.Topic, turn](const vyx::Error& e) {
                       if (e) {
                         self->logger_->Error("Failed to publish MQTT message to topic {}: {}", topic, e);
                         return;
                       }
                       self->logger_->Debug("Published MQTT message to topic: {}", topic);
                     });
  }

  // Close: relaying ends, the broker connection publishes its will and goes.
  // `closed` runs once the client is closed, `then` after that is logged.
  void CloseSteps(std::function<void()> closed, std::function<void()> then) {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    if (outlet_->StopRelaying()) {
      logger_->Info("WebSocket message handler stopped for client: {}", clientId_);
      logger_->Info("MQTT message handler stopped for client: {}", clientId_);
    }
    logger_->Debug("All tasks stopped for client: {}", clientId_);
    auto finish = [self = shared_from_this(), closed = std::move(closed), then = std::move(then)] {
      self->initStatus_ = false;
      if (closed) closed();
      self->logger_->Info("Client closed successfully for client: {}", self->clientId_);
      if (then) then();
    };
    std::shared_ptr<IConn> conn = std::move(mqConn_);
    if (!conn) return finish();
    conn->Disconnect(std::move(finish));
  }

  const std::string clientId_;
  const size_t maxQueuedBytes_;
  const vyx::LoggerPtr logger_;
  const std::shared_ptr<IConnManager> mqttConnManager_;
  const std::shared_ptr<Outlet> outlet_;

  std::mutex mu_;
  std::deque<WsMsg> queue_;
  size_t queuedBytes_ = 0;
  bool busy_ = false;       // a message or a close is in hand
  bool cancelled_ = false;  // closed: nothing queued is handled any more
  std::vector<std::function<void()>> waitingCloses_;

  // Touched by one message or close at a time, each handed on through mu_.
  std::shared_ptr<IConn> mqConn_;
  bool initStatus_ = false;
};

// The connection's bound client id, if any.
std::optional<std::string> BoundId(vyx::ws::IConn& conn) {
  auto [value, ok] = conn.GetContext().Get("clientId");
  if (!ok) return std::nullopt;
  if (const auto* id = std::any_cast<std::string>(&value)) return *id;
  return std::nullopt;
}

// The live clients, shared with the closes that finish after the event.
struct ClientMap {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Client>> clients;
};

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
        if (const auto* text = std::any_cast<std::string>(&message.GetData()); text != nullptr && !text->empty()) {
          ClientSettings settings;
          if (!json::Decode(*text, &settings) && settings.MaxQueuedBytes > 0) {
            maxQueuedBytes_ = static_cast<size_t>(settings.MaxQueuedBytes);
          }
        }
        std::lock_guard lock(map_->mu);
        map_->clients.clear();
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
      std::lock_guard lock(map_->mu);
      if (std::optional<std::string> bound = BoundId(*event.Conn)) {
        if (auto it = map_->clients.find(*bound); it != map_->clients.end()) client = it->second;
      } else if (auto it = map_->clients.find(event.Msg.ClientID); it != map_->clients.end()) {
        client = it->second;  // made for another connection: used, not bound
      } else {
        event.Conn->GetContext().Set("clientId", event.Msg.ClientID);
        auto made = NewClient(event.Msg.ClientID, event.Conn);
        if (const APIError* e = std::get_if<APIError>(&made)) {
          Log()->Error("Failed to create new client: {}", e->Error());
          return;
        }
        client = std::get<std::shared_ptr<Client>>(made);
        map_->clients[event.Msg.ClientID] = client;
      }
    }
    if (!client) {
      Log()->Error("Client not found for message");
      return;
    }
    if (!client->Enqueue(event.Msg)) Log()->Warn("Client message queue is full, dropping message");
  }

  // The close goes on without the connection's task: it may take seconds
  // (a running init, the broker disconnect); the client leaves the map once
  // it is closed.
  void HandleWsClosed(const WsEvent& event) {
    std::optional<std::string> bound = BoundId(*event.Conn);
    if (!bound) return;
    std::shared_ptr<Client> client;
    {
      std::lock_guard lock(map_->mu);
      auto it = map_->clients.find(*bound);
      if (it == map_->clients.end()) return;
      client = it->second;
    }
    client->Close([map = map_, id = *bound, weak = std::weak_ptr<Client>(client)] {
      std::lock_guard lock(map->mu);
      auto it = map->clients.find(id);
      if (it != map->clients.end() && it->second == weak.lock()) map->clients.erase(it);
    });
  }

  std::variant<std::shared_ptr<Client>, APIError> NewClient(const std::string& clientId, const vyx::ws::ConnPtr& conn) {
    vyx::ObjectPtr object = vyx::FindObject(kConnManagerObject);
    if (!object) return NewResourceNotFoundError("mqtt connection manager");
    auto connManager = std::dynamic_pointer_cast<IConnManager>(object);
    if (!connManager) return NewInternalError("invalid mqtt connection manager type");
    auto logger = vyx::GetLoggerManager().GetDefaultLogger();
    if (!logger.ok()) return NewInternalError(fmt::format("failed to get logger: {}", logger.error()));
    auto client = std::make_shared<Client>(clientId, logger.value(), std::move(connManager), conn, maxQueuedBytes_);
    client->Start();
    return client;
  }

  vyx::LoggerPtr Log() const { return logger_ ? logger_ : vyx::DefaultLogger(); }

  const std::shared_ptr<ClientMap> map_ = std::make_shared<ClientMap>();
  size_t maxQueuedBytes_ = kDefaultMaxQueuedBytes;  // set at object-init
  vyx::LoggerPtr logger_;
};

}  // namespace

vyx::ObjectPtr NewClientManager() { return std::make_shared<ClientManager>(); }

}  // namespace pylora::mqtt
