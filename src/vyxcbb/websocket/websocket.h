// The framework's WebSocket server: an object that takes connections over
// from the HTTP server, keeps its clients, hands their messages to its
// owner's callbacks and sends one message to all of them at once.
// Each object is an independent server with its own clients and settings.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/websocket/upgrade.h"

namespace vyx::ws {

inline constexpr const char* kComponentId = "go.vyx.websocket";

inline constexpr int64_t kTextMessage = 1;
inline constexpr int64_t kBinaryMessage = 2;
inline constexpr int kShardCount = 16;
inline constexpr size_t kDefaultStackTraceBufLen = 2048;
// Room of the broadcast queue, in messages.
inline constexpr size_t kBroadcastQueue = 2048;

inline const Error& ErrLimit = Error::Sentinel("client more than limit");
inline const Error& ErrTimeout = Error::Sentinel("ping timeout");
inline const Error& ErrSendTimeout = Error::Sentinel("send broadcast timeout");
inline const Error& ErrConnClose = Error::Sentinel("conn closed");

// Data an owner keeps with a connection.
class Context {
 public:
  virtual ~Context() = default;
  virtual std::pair<std::any, bool> Get(const std::string& key) const = 0;
  virtual void Set(const std::string& key, std::any value) = 0;
};

// One connected client.
class IConn {
 public:
  virtual ~IConn() = default;
  virtual void Close() = 0;
  virtual Context& GetContext() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // One message to this client, in the server's frame type.
  virtual Error Write(std::string_view data) = 0;
};
using ConnPtr = std::shared_ptr<IConn>;

struct HttpInfo {
  HeaderFields header;
  std::string url;
};

// Time spans in nanoseconds; empty values take the defaults when the
// settings reach Initializer. Their text form is the owner's: the framework
// takes them as values.
struct WebSocketConfig {
  std::function<Error(const ConnPtr&, std::string_view)> OnMessage;
  std::function<void(const ConnPtr&, const HttpInfo&)> OnConnected;
  std::function<void(const ConnPtr&, const Error&)> OnDisconnected;
  std::function<void(const ConnPtr&, const std::string& stack, const std::string& value)> OnPanic;
  int64_t ReadDeadline = 0;
  int64_t WriteDeadline = 0;
  int64_t PingPeriod = 0;
  int64_t ReadLimit = 0;
  int64_t HandshakeTimeout = 0;
  std::vector<std::string> AllowOrigins;
  int64_t ReadBufferSize = 0;
  int64_t WriteBufferSize = 0;
  int64_t LinksLimit = 0;
  int64_t PingTimeout = 0;
  int64_t MessageType = 0;
};

// The settings with every empty value replaced by its default.
WebSocketConfig WithDefaults(WebSocketConfig config);

// Whether `origin` may connect: no Origin (a local program), the request's
// own origin, "*" or an entry equal to it, ASCII case-insensitively.
bool OriginAllowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed);

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues the bytes for every client connected when they are delivered.
  virtual Error Broadcast(std::string_view data) = 0;
  virtual int64_t GetLinkCount() const = 0;
  virtual Error Initializer(WebSocketConfig config) = 0;
  virtual bool IsConnClosed(const Error& error) const = 0;
  // A plain HTTP server's request: not served here, every server is the component's.
  virtual Error Upgrade() = 0;
  // A request of the HTTP server component, taken over as a client.
  virtual Error UpgradeWeb(Upgradable& request) = 0;
};

void RegisterWebSocketPlugin();

}  // namespace vyx::ws
