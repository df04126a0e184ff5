// What the WebSocket server needs of the HTTP server that hands it its
// clients: a request that may be taken over as a WebSocket, the connection it
// becomes, and a way to give many connections the same messages. The HTTP
// engine implements these; the framework includes nothing of the engine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace vyx::ws {

enum class FrameType { kText, kBinary };

// Message bytes that many connections may queue at once without a copy each.
using SharedBytes = std::shared_ptr<const std::string>;

// Header fields in arrival order.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct LinkOptions {
  // Largest message accepted; a larger one closes the connection (1009).
  size_t readLimit = 16 * 1024 * 1024;
  // A ping every pingPeriod (0: none); no pong within pongTimeout closes.
  std::chrono::milliseconds pingPeriod{0};
  std::chrono::milliseconds pongTimeout{10000};
  // No frame from the peer for this long closes (0: no limit).
  std::chrono::milliseconds readDeadline{0};
  // One queued message must be written within this time, else the connection closes.
  std::chrono::milliseconds writeDeadline{10000};
  std::chrono::milliseconds handshakeTimeout{3000};
  // Send fails once this many messages, or this many bytes, would wait for a
  // slow peer; the first message of what comes when nothing waits goes,
  // whatever its size. The bytes default is 4096 pushes of 4 KiB, far above
  // what a client that keeps up has waiting; a broadcast's bytes are shared
  // by every link, so all together hold no more than the one furthest behind.
  size_t maxQueuedMessages = 4096;
  size_t maxQueuedBytes = 16 * 1024 * 1024;
};

// A connection taken over as a WebSocket. Callbacks run one at a time per
// connection, in arrival order; set them when the connection opens, before
// the first message is read.
class Link {
 public:
  using MessageCallback = std::function<void(std::string data, FrameType type)>;
  using CloseCallback = std::function<void(uint16_t code, std::string reason)>;
  using ErrorCallback = std::function<void(const Error& error)>;

  virtual ~Link() = default;

  // Queues a message; never waits for the network. Fails once the connection
  // is closing or too many messages wait.
  virtual Error Send(std::string data, FrameType type = FrameType::kText) = 0;
  // Starts the close handshake after the queued messages are written.
  virtual void Close(uint16_t code = 1000, std::string reason = {}) = 0;
  virtual bool IsOpen() const = 0;

  virtual void OnMessage(MessageCallback callback) = 0;
  // Called once, when the connection has ended for any reason.
  virtual void OnClose(CloseCallback callback) = 0;
  // Called before OnClose when the connection ends abnormally.
  virtual void OnError(ErrorCallback callback) = 0;

  virtual const std::string& RemoteAddr() const = 0;  // "ip:port"
  virtual const std::string& LocalAddr() const = 0;
};

// Gives the same messages to many links in one go, far cheaper than a Send
// each: the engine hands them over on its own I/O threads.
class Fanout {
 public:
  virtual ~Fanout() = default;
  // Queues `messages`, in order, on every link; order is kept on each link
  // across calls. A link whose queue is full is closed (1008) and handed to
  // `onOverflow`, which must not block. Returns once the messages are queued.
  virtual void SendToAll(const std::vector<std::shared_ptr<Link>>& links, const std::vector<SharedBytes>& messages,
                         FrameType type, const std::function<void(Link&)>& onOverflow) = 0;
};

using LinkOpenCallback = std::function<void(std::shared_ptr<Link> link)>;

// An HTTP request that may be taken over as a WebSocket.
class Upgradable {
 public:
  virtual ~Upgradable() = default;
  // A request header's first value (names ASCII case-insensitive), or empty.
  virtual std::string_view HeaderValue(std::string_view name) const = 0;
  virtual const HeaderFields& HeaderFieldList() const = 0;
  // The request target as received.
  virtual const std::string& Target() const = 0;
  // The answer's status when the request is refused rather than taken over.
  virtual void RefuseWith(int status) = 0;
  // Takes the connection over once the request's handling returns; onOpen
  // runs when the handshake is done. Fails for a request that asks for no
  // upgrade.
  virtual Error TakeOver(LinkOptions options, LinkOpenCallback onOpen) = 0;
  // How the links of this request's server are given messages together.
  virtual Fanout& LinkFanout() = 0;
};

}  // namespace vyx::ws
