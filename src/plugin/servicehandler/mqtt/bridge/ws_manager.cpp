#include "plugin/servicehandler/mqtt/bridge/ws_manager.h"

#include <mutex>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/servicehandler/mqtt/bridge/model.h"
#include "plugin/servicehandler/mqtt/bridge/plugin.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::mqtt {

namespace {

constexpr int64_t kBufferSize = 1024;

std::mutex gTimingsMu;
EndpointTimings gTimings;

EndpointTimings Timings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

std::string Seconds(int64_t ns) { return ns % 1'000'000'000 == 0 ? fmt::format("{}s", ns / 1'000'000'000) : fmt::format("{}ns", ns); }

// The library settings with their field names, callbacks as set or not.
std::string FormatConfig(const vyx::ws::WebSocketConfig& c) {
  auto fn = [](bool set) { return set ? "set" : "<nil>"; };
  return fmt::format(
      "{{OnMessage:{} OnConnected:{} OnDisconnected:{} OnPanic:{} ReadDeadline:{} WriteDeadline:{} PingPeriod:{} "
      "ReadLimit:{} HandshakeTimeout:{} AllowOrigins:[{}] ReadBufferSize:{} WriteBufferSize:{} LinksLimit:{} "
      "PingTimeout:{} MessageType:{}}}",
      fn(bool(c.OnMessage)), fn(bool(c.OnConnected)), fn(bool(c.OnDisconnected)), fn(bool(c.OnPanic)),
      Seconds(c.ReadDeadline), Seconds(c.WriteDeadline), Seconds(c.PingPeriod), c.ReadLimit,
      Seconds(c.HandshakeTimeout), fmt::join(c.AllowOrigins, " "), c.ReadBufferSize, c.WriteBufferSize, c.LinksLimit,
      c.PingTimeout, c.MessageType);
}

class WsManager final : public vyx::Component, public std::enable_shared_from_this<WsManager> {
 public:
  explicit WsManager(std::shared_ptr<vyx::ws::WebSocket> webSocket)
      : vyx::Component(kWsManagerId), webSocket_(std::move(webSocket)) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (!message) return vyx::ErrVYXMessageNullPtr;
    if (message->GetType() == vyx::SystemMessage) return SystemMessage(*message);
    return vyx::MessagePtr();
  }

  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};

 private:
  vyx::Error SystemMessage(const vyx::IMessage& message) {
    switch (message.GetCode()) {
      case vyx::SystemObjectInit: return ObjectInit(message.GetData());
      case vyx::SystemReady: return Ready();
      case vyx::SystemRun: return Run();
      default: return {};
    }
  }

  vyx::Error ObjectInit(const std::any& data) {
    const std::string* text = std::any_cast<std::string>(&data);
    if (text == nullptr) return vyx::Error::New("data is not string");
    if (text->empty()) return {};
    EndpointSettings fresh;
    if (vyx::Error e = json::Decode(*text, &fresh)) {
      return vyx::Error::Wrap(e, fmt::format("unmarshal config failed, err: {}", e));
    }
    std::lock_guard lock(mu_);
    settings_ = std::move(fresh);
    return {};
  }

  vyx::Error Ready() {
    auto logger = vyx::GetLoggerManager().GetDefaultLogger();
    if (!logger.ok()) return vyx::Error::Wrap(logger.error(), fmt::format("getLoggerManager failed, err: {}", logger.error()));
    vyx::ws::WebSocketConfig config;
    {
      std::lock_guard lock(mu_);
      logger_ = logger.value();
      logger_->Info("vyxapi.SystemReady config {}", FormatConfig(config_));
      InitConfig();
      config = config_;
    }
    if (vyx::Error e = webSocket_->Initializer(std::move(config))) {
      return vyx::Error::Wrap(e, fmt::format("WebSocket.Initializer failed, err: {}", e));
    }
    return {};
  }

  // Empty settings take their defaults; the library settings and callbacks
  // are set anew every time.
  void InitConfig() {
    if (settings_.WebServerComponentName.empty()) settings_.WebServerComponentName = kDefaultWebServerName;
    if (settings_.WebSocketPath.empty()) settings_.WebSocketPath = kDefaultWebSocketPath;
    config_.ReadBufferSize = kBufferSize;
    config_.WriteBufferSize = kBufferSize;
    const EndpointTimings timings = Timings();
    config_.ReadDeadline = timings.readDeadline.count();
    config_.WriteDeadline = timings.writeDeadline.count();
    config_.PingPeriod = timings.pingPeriod.count();
    std::weak_ptr<WsManager> weak = weak_from_this();
    config_.OnConnected = [weak](const vyx::ws::ConnPtr& conn, const vyx::ws::HttpInfo&) {
      if (auto self = weak.lock()) self->Log()->Info("wsManager connect addr [{}]", conn->RemoteAddr());
    };
    config_.OnMessage = [weak](const vyx::ws::ConnPtr& conn, std::string_view data) {
      if (auto self = weak.lock()) self->OnMessage(conn, data);
      return vyx::Error();
    };
    config_.OnDisconnected = [weak](const vyx::ws::ConnPtr& conn, const vyx::Error&) {
      if (auto self = weak.lock()) {
        self->Log()->Info("wsManager disconnect addr [{}]", conn->RemoteAddr());
        self->Raise(EventMqttWsClosed, WsEvent{conn, {}});
      }
    };
    config_.OnPanic = [weak](const vyx::ws::ConnPtr& conn, const std::string& stack, const std::string& value) {
      if (auto self = weak.lock()) {
        self->Log()->Error("web remote addr [{}] error [{}], disconnect websocket. stackTrace: {}", conn->RemoteAddr(),
                           value, stack);
        self->Raise(EventMqttWsClosed, WsEvent{conn, {}});
      }
    };
  }

  vyx::Error Run() {
    EndpointSettings settings;
    {
      std::lock_guard lock(mu_);
      settings = settings_;
    }
    auto server = std::dynamic_pointer_cast<web::WebServer>(vyx::FindObject(settings.WebServerComponentName));
    if (!server) {
      Log()->Error("web server component [{}] not found", settings.WebServerComponentName);
      return vyx::Error::New(fmt::format("web server component [{}] not found", settings.WebServerComponentName));
    }
    std::weak_ptr<WsManager> weak = weak_from_this();
    server->AddCloudRouter("GET", settings.WebSocketPath, web::Handlers([weak](web::Ctx& c) -> vyx::Error {
                             auto self = weak.lock();
                             if (!self) return vyx::ErrVYXObjectNotFound;
                             return self->Upgrade(c);
                           }));
    Log()->Info("AddCloudRouter component:[{}], path:[{}]", settings.WebServerComponentName, settings.WebSocketPath);
    return {};
  }

  // Pages of other sites may open the bridge only when the settings list
  // them: the library's "any origin" default would let every page the
  // operator opens hold cloud sessions through this server.
  vyx::Error Upgrade(web::Ctx& c) {
    std::vector<std::string> allowed;
    {
      std::lock_guard lock(mu_);
      allowed = settings_.AllowOrigins;
    }
    if (!vyx::ws::OriginAllowed(c.Get("Origin"), c.Get("Host"), allowed)) {
      Log()->Warn("web client from origin {} refused", c.Get("Origin"));
      return c.SendStatus(403);
    }
    return webSocket_->UpgradeWeb(c);
  }

  void OnMessage(const vyx::ws::ConnPtr& conn, std::string_view data) {
    const std::string addr = conn->RemoteAddr();
    const std::string shown = BlankPasswords(data);
    Log()->Info("OnMessage   addr [{}] data [{}]", addr, shown);
    WsMsg msg;
    if (vyx::Error e = json::Decode(data, &msg)) {
      Log()->Error("json unmarshall failed, addr [{}] {},data [{}]", addr, e, shown);
      return;
    }
    if (msg.ClientID.empty()) {
      Log()->Error("clientId invalid. addr [{}] ,data [{}]", addr, shown);
      return;
    }
    Raise(EventMqttWsMessage, WsEvent{conn, std::move(msg)});
  }

  // Delivered synchronously: the subscribers run before this returns.
  void Raise(uint32_t code, WsEvent event) {
    if (!events_) return;
    (void)events_->SendEvent(events_->AllocEvent(code, std::any(std::move(event)), ObjectName()));
  }

  vyx::LoggerPtr Log() const { return logger_ ? logger_ : vyx::DefaultLogger(); }

  std::shared_ptr<vyx::ws::WebSocket> webSocket_;
  std::mutex mu_;
  EndpointSettings settings_;
  vyx::ws::WebSocketConfig config_;
  vyx::LoggerPtr logger_;
};

}  // namespace

void SetEndpointTimings(const EndpointTimings& timings) {
  std::lock_guard lock(gTimingsMu);
  gTimings = timings;
}

vyx::ObjectPtr NewWsManager() {
  // The endpoint's own server instance, apart from the push channel's.
  auto webSocket =
      std::dynamic_pointer_cast<vyx::ws::WebSocket>(vyx::CreateNamedObject(vyx::ws::kComponentId, kWebSocketObject));
  if (!webSocket) return nullptr;
  return std::make_shared<WsManager>(std::move(webSocket));
}

}  // namespace pylora::mqtt
