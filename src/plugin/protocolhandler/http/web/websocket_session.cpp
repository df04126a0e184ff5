// A WebSocket connection taken over from a route. The socket is driven on one
// of the server's fan-out strands (one per I/O thread, shared by many
// connections); user callbacks run on the worker pool, one at a time, in order.
//
// The framing is our own (RFC 6455, server side, no extensions): a broadcast
// is framed once and its bytes shared by every connection, and the messages
// that wait for a connection go out together in one gather write, which is
// what lets one broadcast reach many clients cheaply.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/netlib/socket_move.h"
#include "plugin/protocolhandler/http/web/engine.h"

namespace pylora::web::detail {

namespace {

const vyx::Error& ErrWsClosed = vyx::Error::Sentinel("websocket connection is closed");
const vyx::Error& ErrWsQueueFull = vyx::Error::Sentinel("websocket send queue is full");

// Messages read ahead of a slow callback before reading pauses; reading
// also pauses once their bytes reach the budget (see PauseBytes). It resumes
// below half of both.
constexpr size_t kMaxInbox = 256;
constexpr size_t kMinPauseBytes = 4 * 1024 * 1024;

size_t PauseBytes(const WebSocketOptions& o) noexcept { return std::max(o.readLimit, kMinPauseBytes); }

// Reads go into a buffer of this size, grown only for a larger frame.
constexpr size_t kReadChunk = 16 * 1024;
// A read buffer grown past this by a large message is given back.
constexpr size_t kKeepReadBuffer = 64 * 1024;
// One gather write carries at most this many frames or about this many bytes.
constexpr size_t kMaxFramesPerWrite = 128;
constexpr size_t kMaxBytesPerWrite = 512 * 1024;
// After our close frame, the peer has this long to answer with its own.
constexpr auto kCloseWait = std::chrono::seconds(3);

constexpr uint8_t kOpContinuation = 0x0, kOpText = 0x1, kOpBinary = 0x2, kOpClose = 0x8, kOpPing = 0x9,
                  kOpPong = 0xA;

struct WsEvent {
  enum class Kind { kMessage, kError, kClose };
  Kind kind = Kind::kMessage;
  std::string data;
  MessageType type = MessageType::kText;
  uint16_t code = 0;
  vyx::Error error;
};

// A message handed to a connection: its payload, or a whole frame that a
// broadcast encoded once for every connection.
struct Outgoing {
  SharedBytes bytes;
  MessageType type = MessageType::kText;
  bool framed = false;
};

// State shared by the session (strand) and the user's handle (any thread).
struct WsShared {
  std::mutex mu;
  IWebSocketConn::MessageCallback onMessage;
  IWebSocketConn::CloseCallback onClose;
  IWebSocketConn::ErrorCallback onError;
  std::deque<WsEvent> inbox;
  size_t inboxBytes = 0;
  size_t pauseBytes = kMinPauseBytes;
  bool ready = false;       // onOpen has returned
  bool delivering = false;  // a worker is delivering the inbox
  bool readPaused = false;
  bool closeDelivered = false;
  std::atomic<bool> open{false};
  std::atomic<bool> closing{false};
  // User messages, and their bytes, from Send until written or dropped.
  std::atomic<size_t> queued{0};
  std::atomic<size_t> queuedBytes{0};
  // Messages sent from other threads, waiting for the strand; one hand-over
  // to the strand carries every message that came meanwhile.
  std::mutex sendMu;
  std::vector<Outgoing> sending;
  bool handOverPosted = false;

  void Unqueue(size_t messages, size_t bytes) {
    queued.fetch_sub(messages);
    queuedBytes.fetch_sub(bytes);
  }
};

size_t BytesOf(std::span<const Outgoing> messages) {
  size_t n = 0;
  for (const auto& m : messages) n += m.bytes->size();
  return n;
}

std::string EndpointText(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

void WritePanic(std::string_view what) {
  std::string text = PanicText(what);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (...) {
    WritePanic(vyx::PanicValue(std::current_exception()));
  }
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

// The Sec-WebSocket-Accept value for a client's key.
std::string AcceptKey(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input.append(kGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
  return std::string(out, static_cast<size_t>(n));
}

// A key is the base64 form of 16 bytes.
bool ValidKey(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

// Incremental UTF-8 check, so that a text message split over frames is
// judged as a whole.
class Utf8Check {
 public:
  bool Feed(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = p[i];
      if (need_ == 0) {
        if (c < 0x80) continue;
        if (c >= 0xC2 && c <= 0xDF) {
          need_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
          need_ = 2;
          lo_ = c == 0xE0 ? 0xA0 : 0x80;
          hi_ = c == 0xED ? 0x9F : 0xBF;
          continue;
        } else if (c >= 0xF0 && c <= 0xF4) {
          need_ = 3;
          lo_ = c == 0xF0 ? 0x90 : 0x80;
          hi_ = c == 0xF4 ? 0x8F : 0xBF;
          continue;
        } else {
          return false;
        }
        lo_ = 0x80;
        hi_ = 0xBF;
        continue;
      }
      if (c < lo_ || c > hi_) return false;
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
    }
    return true;
  }
  bool Complete() const { return need_ == 0; }
  void Reset() {
    need_ = 0;
    lo_ = 0x80;
    hi_ = 0xBF;
  }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80;
  unsigned char hi_ = 0xBF;
};

bool ValidCloseCode(uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

// Drops the first `n` bytes of a buffer sequence.
void Consume(std::vector<net::const_buffer>& buffers, size_t n) {
  size_t i = 0;
  while (i < buffers.size() && n >= buffers[i].size()) n -= buffers[i++].size();
  buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(i));
  if (n > 0 && !buffers.empty()) buffers.front() += n;
}

// One frame on its way out: its head, and a payload shared with others or
// held here (control frames).
struct OutFrame {
  uint8_t head[10];
  uint8_t headSize = 0;
  SharedBytes payload;
  std::string control;
  bool counted = false;  // a user message, counted in WsShared::queued and queuedBytes

  std::string_view Payload() const { return payload ? std::string_view(*payload) : std::string_view(control); }
  void SetHead(uint8_t opcode, size_t size) {
    head[0] = static_cast<uint8_t>(0x80 | opcode);
    if (size < 126) {
      head[1] = static_cast<uint8_t>(size);
      headSize = 2;
    } else if (size <= 0xFFFF) {
      head[1] = 126;
      head[2] = static_cast<uint8_t>(size >> 8);
      head[3] = static_cast<uint8_t>(size);
      headSize = 4;
    } else {
      head[1] = 127;
      for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (56 - 8 * i));
      headSize = 10;
    }
  }
};

class WsSession;

class WsConn final : public IWebSocketConn {
 public:
  WsConn(std::weak_ptr<WsSession> session, std::shared_ptr<Core> core, std::shared_ptr<WsShared> shared,
         const UpgradeInfo& info, std::string remote, std::string local, size_t strand)
      : strand_(strand),
        session_(std::move(session)),
        core_(std::move(core)),
        shared_(std::move(shared)),
        maxQueued_(info.upgrade.options.maxQueuedMessages),
        maxQueuedBytes_(info.upgrade.options.maxQueuedBytes),
        remote_(std::move(remote)),
        local_(std::move(local)),
        ip_(info.remoteIp),
        headers_(info.requestHeaders),
        url_(info.url),
        locals_(info.stringLocals) {}

  vyx::Error Send(std::string data, MessageType type) override {
    return SendShared(std::make_shared<const std::string>(std::move(data)), type);
  }
  vyx::Error SendShared(SharedBytes data, MessageType type) override {
    Outgoing one{std::move(data), type, false};
    return Queue(std::span(&one, 1), false);
  }
  // Whole frames of a broadcast, on the connection's own strand: all of them
  // or none, written at once when the socket takes them.
  vyx::Error SendFramesOnStrand(std::span<Outgoing> frames);
  // The fan-out strand that the connection lives on.
  size_t Strand() const { return strand_; }
  void Close(uint16_t code, std::string reason) override;
  // Closes at once, dropping what waits: for a client that cannot keep up.
  void LetGo(uint16_t code, std::string reason);
  bool IsOpen() const override { return shared_->open.load() && !shared_->closing.load(); }

  void OnMessage(MessageCallback cb) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->closeDelivered) shared_->onMessage = std::move(cb);
  }
  void OnClose(CloseCallback cb) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->closeDelivered) shared_->onClose = std::move(cb);
  }
  void OnError(ErrorCallback cb) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->closeDelivered) shared_->onError = std::move(cb);
  }

  const std::shared_ptr<Core>& GetCore() const { return core_; }
  const std::string& RemoteAddr() const override { return remote_; }
  const std::string& LocalAddr() const override { return local_; }
  const std::string& RemoteIp() const override { return ip_; }
  const Headers& RequestHeaders() const override { return headers_; }
  const std::string& Url() const override { return url_; }
  std::string LocalString(std::string_view key) const override {
    for (const auto& [k, v] : locals_) {
      if (k == key) return v;
    }
    return {};
  }

 private:
  vyx::Error Queue(std::span<Outgoing> messages, bool onStrand);

  const size_t strand_;
  std::weak_ptr<WsSession> session_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<WsShared> shared_;
  const size_t maxQueued_;
  const size_t maxQueuedBytes_;
  const std::string remote_;
  const std::string local_;
  const std::string ip_;
  const Headers headers_;
  const std::string url_;
  const std::vector<std::pair<std::string, std::string>> locals_;
};

class WsSession final : public SessionBase, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<Core> core, tcp::socket&& socket, UpgradeInfo info, size_t strand)
      : strand_(strand),
        ex_(socket.get_executor()),
        socket_(std::move(socket)),
        core_(std::move(core)),
        shared_(std::make_shared<WsShared>()),
        info_(std::move(info)),
        opts_(info_.upgrade.options),
        tick_(ex_) {
    beast::error_code ec;
    if (auto ep = socket_.remote_endpoint(ec); !ec) remote_ = EndpointText(ep);
    if (auto ep = socket_.local_endpoint(ec); !ec) local_ = EndpointText(ep);
    shared_->pauseBytes = PauseBytes(opts_);
  }

  void Start(const http::request<http::string_body>& request) {
    handshakeDeadline_ = Clock::now() + opts_.handshakeTimeout;
    ArmTick();
    const std::string_view key = request[http::field::sec_websocket_key];
    const std::string_view version = request[http::field::sec_websocket_version];
    if (version != "13") {
      return Refuse(
          "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    if (!ValidKey(key) || !HasToken(request[http::field::connection], "upgrade") ||
        !HasToken(request[http::field::upgrade], "websocket")) {
      return Refuse("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    handshake_ = fmt::format(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {}\r\n",
        AcceptKey(key));
    for (const auto& [name, value] : info_.responseHeaders) {
      if (name.find_first_of("\r\n: ") != std::string::npos || value.find_first_of("\r\n") != std::string::npos ||
          EqualsIgnoreCase(name, "Connection") || EqualsIgnoreCase(name, "Upgrade") ||
          EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Content-Type") ||
          EqualsIgnoreCase(name, "Sec-WebSocket-Accept") || EqualsIgnoreCase(name, "Transfer-Encoding")) {
        continue;
      }
      handshake_.append(name).append(": ").append(value).append("\r\n");
    }
    handshake_.append("\r\n");
    net::async_write(socket_, net::buffer(handshake_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnAccept(ec);
    });
  }

  void Stop(bool force) override {
    if (!force) shared_->closing = true;
    net::post(ex_, [self = shared_from_this(), force] {
      if (force) return self->Finish(1006, "", vyx::Error::New("server shut down"));
      self->RequestClose(1001, "server shutting down");
    });
  }

  void PostHandOver() {
    net::post(ex_, [self = shared_from_this()] { self->TakeSending(); });
  }

  void PostClose(uint16_t code, std::string reason) {
    net::post(ex_, [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
      self->RequestClose(code, std::move(reason));
    });
  }

  void PostCloseNow(uint16_t code, std::string reason) {
    net::post(ex_, [self = shared_from_this(), code, reason = std::move(reason)] { self->SendCloseNow(code, reason); });
  }

  void PostResume() {
    net::post(ex_, [self = shared_from_this()] { self->Resume(); });
  }

 private:
  // A handshake that cannot be answered 101: the status, then close.
  void Refuse(std::string answer) {
    // It never opens: its owner's callback (and what that holds) goes before the answer does.
    info_.upgrade.onOpen = nullptr;
    handshake_ = std::move(answer);
    net::async_write(socket_, net::buffer(handshake_), [self = shared_from_this()](beast::error_code, std::size_t) {
      self->Finish(1006, "", vyx::Error::New("websocket handshake refused"));
    });
  }

  void OnAccept(beast::error_code ec) {
    if (finished_) return;
    if (ec) return Finish(1006, "", vyx::Error::New(ec.message()));
    std::string().swap(handshake_);
    // Writes are tried at once (DoWrite); the reads and the rest stay asynchronous.
    socket_.non_blocking(true, ec);
    opened_ = true;
    shared_->open = true;
    lastRead_ = Clock::now();
    // Bytes that came with the upgrade request are the first frames.
    rbuf_.assign(info_.early.begin(), info_.early.end());
    std::string().swap(info_.early);
    auto conn = std::make_shared<WsConn>(weak_from_this(), core_, shared_, info_, remote_, local_, strand_);
    core_->CallbackTaskQueued();
    core_->pool->Submit([core = core_, shared = shared_, weak = weak_from_this(), conn,
                         onOpen = std::move(info_.upgrade.onOpen)] {
      if (onOpen) Guarded([&] { onOpen(conn); });
      bool deliver = false;
      {
        std::lock_guard lock(shared->mu);
        shared->ready = true;
        if (!shared->inbox.empty() && !shared->delivering) deliver = shared->delivering = true;
      }
      core->lifeline.Run([&] {
        if (auto s = weak.lock()) net::post(s->ex_, [s] { s->StartReading(); });
      });
      if (deliver) Deliver(core, shared, weak);
      core->CallbackTaskDone();
    });
  }

  void StartReading() {
    if (finished_) return;
    if (opts_.pingPeriod.count() > 0) nextPing_ = Clock::now() + opts_.pingPeriod;
    ArmTick();
    ContinueReading();
  }

  // Frames already in the buffer first, then the socket.
  void ContinueReading() {
    if (finished_ || paused_ || reading_) return;
    if (!ParseFrames()) return;
    if (finished_ || paused_) return;
    DoRead();
  }

  void DoRead() {
    if (finished_ || reading_ || peerClosed_) return;
    reading_ = true;
    const size_t used = rbuf_.size();
    rbuf_.resize(used + std::max(kReadChunk, want_ > used ? want_ - used : 0));
    socket_.async_read_some(net::buffer(rbuf_.data() + used, rbuf_.size() - used),
                            [self = shared_from_this(), used](beast::error_code ec, std::size_t n) {
                              self->rbuf_.resize(used + (ec ? 0 : n));
                              self->OnRead(ec);
                            });
  }

  void OnRead(beast::error_code ec) {
    reading_ = false;
    if (finished_) return;
    if (ec) return Finish(1006, "", vyx::Error::New(ec.message()));
    lastRead_ = Clock::now();
    ContinueReading();
  }

  // Protocol violation: close with `code`, as the standard asks, and stop reading.
  bool Violation(uint16_t code, std::string_view why) {
    failure_ = vyx::Error::New(fmt::format("websocket: {}", why));
    peerClosed_ = true;  // nothing more is read
    SendCloseNow(code, "");
    return false;
  }

  // Handles every whole frame in the buffer; false once reading must stop.
  bool ParseFrames() {
    size_t at = 0;
    bool more = true;
    while (more && !finished_ && !paused_) {
      const size_t avail = rbuf_.size() - at;
      if (avail < 2) break;
      const auto* p = reinterpret_cast<const unsigned char*>(rbuf_.data() + at);
      const bool fin = (p[0] & 0x80) != 0;
      const uint8_t op = p[0] & 0x0F;
      if ((p[0] & 0x70) != 0) return Violation(1002, "reserved bits set");
      if ((p[1] & 0x80) == 0) return Violation(1002, "unmasked client frame");
      const uint8_t len7 = p[1] & 0x7F;
      const size_t head = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
      if (avail < head) break;
      uint64_t len = len7;
      if (len7 == 126) {
        len = (uint64_t{p[2]} << 8) | p[3];
      } else if (len7 == 127) {
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
        if (len >> 63) return Violation(1002, "frame length out of range");
      }
      const bool control = (op & 0x8) != 0;
      if (control) {
        if (!fin || len > 125) return Violation(1002, "bad control frame");
        if (op != kOpClose && op != kOpPing && op != kOpPong) return Violation(1002, "unknown opcode");
      } else {
        if (op != kOpContinuation && op != kOpText && op != kOpBinary) return Violation(1002, "unknown opcode");
        if (op == kOpContinuation && !inMessage_) return Violation(1002, "continuation without a message");
        if (op != kOpContinuation && inMessage_) return Violation(1002, "new message inside a message");
        if (message_.size() + len > opts_.readLimit) return Violation(1009, "message too big");
      }
      if (avail < head + len) {
        want_ = head + static_cast<size_t>(len);  // the read makes room for the whole frame
        break;
      }
      want_ = 0;
      unsigned char* payload = reinterpret_cast<unsigned char*>(rbuf_.data() + at + head);
      const unsigned char* mask = p + head - 4;
      for (size_t i = 0; i < len; ++i) payload[i] ^= mask[i & 3];
      const std::string_view data(reinterpret_cast<const char*>(payload), static_cast<size_t>(len));
      at += head + static_cast<size_t>(len);
      if (control) {
        more = OnControl(op, data);
        continue;
      }
      if (op != kOpContinuation) {
        inMessage_ = true;
        messageText_ = op == kOpText;
        utf8_.Reset();
      }
      if (messageText_ && !utf8_.Feed(payload, static_cast<size_t>(len))) {
        return Violation(1007, "text message is not UTF-8");
      }
      message_.append(data);
      if (!fin) continue;
      if (messageText_ && !utf8_.Complete()) return Violation(1007, "text message is not UTF-8");
      inMessage_ = false;
      WsEvent ev;
      ev.kind = WsEvent::Kind::kMessage;
      ev.data = std::move(message_);
      ev.type = messageText_ ? MessageType::kText : MessageType::kBinary;
      message_ = {};
      if (Push(std::move(ev))) paused_ = true;  // liveness checks wait for Resume
    }
    rbuf_.erase(rbuf_.begin(), rbuf_.begin() + static_cast<std::ptrdiff_t>(at));
    if (rbuf_.capacity() > kKeepReadBuffer && rbuf_.size() < kKeepReadBuffer && want_ < kKeepReadBuffer) {
      rbuf_.shrink_to_fit();
    }
    return more;
  }

  bool OnControl(uint8_t op, std::string_view data) {
    if (op == kOpPing) {
      QueueControl(kOpPong, std::string(data));
      return true;
    }
    if (op == kOpPong) {
      if (awaitingPong_) {
        awaitingPong_ = false;
        ArmTick();  // the tick waited for the pong time-out; the next ping is due sooner
      }
      return true;
    }
    // A close frame: its code and reason, if any.
    uint16_t code = 1005;
    std::string reason;
    if (data.size() == 1) return Violation(1002, "bad close frame");
    if (data.size() >= 2) {
      code = static_cast<uint16_t>((static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]));
      reason.assign(data.substr(2));
      Utf8Check check;
      if (!ValidCloseCode(code)) return Violation(1002, "bad close code");
      if (!check.Feed(reinterpret_cast<const unsigned char*>(reason.data()), reason.size()) || !check.Complete()) {
        return Violation(1007, "close reason is not UTF-8");
      }
    }
    peerClosed_ = true;
    peerCode_ = code;
    peerReason_ = std::move(reason);
    if (closeSent_) {
      Finish(code, peerReason_, {});
    } else {
      // Answer at once; what still waits to go out is dropped.
      DropQueuedMessages();
      SendCloseNow(code == 1005 ? 1000 : code, "");
    }
    return false;
  }

  void Resume() {
    if (finished_ || !paused_) return;
    paused_ = false;
    // The peer could not be heard while paused; its time starts afresh.
    lastRead_ = Clock::now();
    awaitingPong_ = false;
    ArmTick();
    ContinueReading();
  }

  // Queues an event for the callbacks; true when reading should pause.
  bool Push(WsEvent ev) {
    bool start = false;
    bool pause = false;
    {
      std::lock_guard lock(shared_->mu);
      shared_->inboxBytes += ev.data.size();
      shared_->inbox.push_back(std::move(ev));
      if (shared_->ready && !shared_->delivering) start = shared_->delivering = true;
      if (shared_->inbox.size() >= kMaxInbox || shared_->inboxBytes >= shared_->pauseBytes) {
        pause = shared_->readPaused = true;
      }
    }
    if (start) {
      core_->CallbackTaskQueued();
      core_->pool->Submit([core = core_, shared = shared_, weak = weak_from_this()] {
        Deliver(core, shared, weak);
        core->CallbackTaskDone();
      });
    }
    return pause;
  }

  static void Deliver(const std::shared_ptr<Core>& core, const std::shared_ptr<WsShared>& shared,
                      const std::weak_ptr<WsSession>& weak) {
    for (;;) {
      WsEvent ev;
      IWebSocketConn::MessageCallback onMessage;
      IWebSocketConn::CloseCallback onClose;
      IWebSocketConn::ErrorCallback onError;
      bool resume = false;
      {
        std::lock_guard lock(shared->mu);
        if (shared->inbox.empty()) {
          shared->delivering = false;
          return;
        }
        ev = std::move(shared->inbox.front());
        shared->inbox.pop_front();
        shared->inboxBytes -= ev.data.size();
        if (shared->readPaused && shared->inbox.size() <= kMaxInbox / 2 &&
            shared->inboxBytes <= shared->pauseBytes / 2) {
          shared->readPaused = false;
          resume = true;
        }
        switch (ev.kind) {
          case WsEvent::Kind::kMessage: onMessage = shared->onMessage; break;
          case WsEvent::Kind::kError: onError = shared->onError; break;
          case WsEvent::Kind::kClose:
            // The user's callbacks often hold the connection: let go of them.
            onClose = std::move(shared->onClose);
            shared->onMessage = nullptr;
            shared->onError = nullptr;
            shared->closeDelivered = true;
            break;
        }
      }
      if (resume) {
        core->lifeline.Run([&] {
          if (auto s = weak.lock()) s->PostResume();
        });
      }
      switch (ev.kind) {
        case WsEvent::Kind::kMessage:
          if (onMessage) Guarded([&] { onMessage(std::move(ev.data), ev.type); });
          break;
        case WsEvent::Kind::kError:
          if (onError) Guarded([&] { onError(ev.error); });
          break;
        case WsEvent::Kind::kClose:
          if (onClose) Guarded([&] { onClose(ev.code, std::move(ev.data)); });
          break;
      }
    }
  }

  // ---- writing ----

  void TakeSending() {
    {
      std::lock_guard lock(shared_->sendMu);
      taken_.swap(shared_->sending);
      shared_->handOverPosted = false;
    }
    if (finished_ || closeRequested_ || peerClosed_) {
      shared_->Unqueue(taken_.size(), BytesOf(taken_));
    } else {
      for (auto& m : taken_) {
        OutFrame& f = data_.emplace_back();
        if (!m.framed) f.SetHead(m.type == MessageType::kText ? kOpText : kOpBinary, m.bytes->size());
        f.payload = std::move(m.bytes);
        f.counted = true;
      }
    }
    taken_.clear();
    DoWrite(/*now=*/true);
  }

  void QueueControl(uint8_t op, std::string payload) {
    if (finished_ || closeSent_) return;
    OutFrame& f = control_.emplace_back();
    f.SetHead(op, payload.size());
    f.control = std::move(payload);
    DoWrite();
  }

  void DropQueuedMessages() {
    Unqueue(data_);
    data_.clear();
  }

  // Gives back the count and bytes of the user messages among `frames`.
  template <class Frames>
  void Unqueue(const Frames& frames) {
    size_t counted = 0, bytes = 0;
    for (const OutFrame& f : frames) {
      if (!f.counted) continue;
      ++counted;
      bytes += f.payload->size();
    }
    shared_->Unqueue(counted, bytes);
  }

  // Our close frame goes out next, ahead of any message still waiting.
  void SendCloseNow(uint16_t code, std::string_view reason) {
    if (closeSent_ || finished_) return;
    closeRequested_ = true;
    closeCode_ = code;
    closeReason_ = std::string(reason.substr(0, 123));
    DropQueuedMessages();
    QueueClose();
  }

  void QueueClose() {
    std::string payload;
    payload.push_back(static_cast<char>(closeCode_ >> 8));
    payload.push_back(static_cast<char>(closeCode_ & 0xFF));
    payload.append(closeReason_);
    QueueControl(kOpClose, std::move(payload));
    closeSent_ = true;  // no frame follows it
  }

  // `now`: from a hand-over, with nothing of this session's below on the
  // stack, so what the socket takes at once is written here and finished
  // without a completion hand-off.
  void DoWrite(bool now = false) {
    if (writing_ || finished_ || (control_.empty() && data_.empty())) return;
    // Control frames first; a whole batch in one gather write.
    size_t bytes = 0;
    buffers_.clear();
    while (inflight_.size() < kMaxFramesPerWrite && bytes < kMaxBytesPerWrite &&
           (!control_.empty() || !data_.empty())) {
      auto& from = !control_.empty() ? control_ : data_;
      inflight_.push_back(std::move(from.front()));
      from.pop_front();
      const OutFrame& f = inflight_.back();
      bytes += f.headSize + f.Payload().size();
    }
    for (const OutFrame& f : inflight_) {
      if (f.headSize > 0) buffers_.emplace_back(f.head, f.headSize);
      if (!f.Payload().empty()) buffers_.emplace_back(f.Payload().data(), f.Payload().size());
    }
    writing_ = true;
    if (now) {
      beast::error_code ec;
      while (!buffers_.empty()) {
        const size_t n = socket_.write_some(buffers_, ec);
        if (ec) break;
        Consume(buffers_, n);
      }
      if (buffers_.empty()) return OnWrite({});
      if (ec != net::error::would_block && ec != net::error::try_again) return OnWrite(ec);
    }
    if (opts_.writeDeadline.count() > 0) {
      // The tick watches the write; a timer per write would cost more than the write.
      writeStarted_ = Clock::now();
      if (!tickArmed_ || tickAt_ > writeStarted_ + opts_.writeDeadline) ArmTick();
    }
    net::async_write(socket_, buffers_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnWrite(ec);
    });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    bool closeWritten = false;
    for (const OutFrame& f : inflight_) {
      if (!f.counted && f.headSize > 0 && (f.head[0] & 0x0F) == kOpClose) closeWritten = true;
    }
    Unqueue(inflight_);
    inflight_.clear();
    if (finished_) return;
    if (ec) return Finish(1006, "", vyx::Error::New(ec.message()));
    if (closeWritten) {
      if (failure_) {
        // The peer broke the protocol: it gets our close frame before the
        // connection ends, so what it still sends is read away first (closing
        // with unread input would reset the connection and lose the frame).
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        closeDeadline_ = Clock::now() + kCloseWait;
        ArmTick();
        return Drain();
      }
      if (peerClosed_) return Finish(peerCode_, peerReason_, {});  // our answer to the peer's close
      closeDeadline_ = Clock::now() + kCloseWait;  // the peer answers, or the tick ends it
      ArmTick();
      if (!reading_ && !paused_) ContinueReading();
      return;
    }
    if (!control_.empty() || !data_.empty()) return DoWrite();
    if (closeRequested_ && !closeSent_) QueueClose();
  }

  void Drain() {
    rbuf_.resize(kReadChunk);
    socket_.async_read_some(net::buffer(rbuf_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->finished_) return;
      if (ec) return self->Finish(self->closeCode_, "", self->failure_);
      self->Drain();
    });
  }

  void RequestClose(uint16_t code, std::string reason) {
    if (finished_ || closeRequested_) return;
    closeRequested_ = true;
    closeCode_ = code;
    closeReason_ = reason.substr(0, 123);
    // After the messages already queued.
    if (!writing_ && data_.empty() && control_.empty()) QueueClose();
  }

  // ---- time ----

  void ArmTick() {
    if (finished_) return;
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (!opened_) consider(handshakeDeadline_);
    // While paused the peer cannot be heard: only the write is watched.
    if (opened_ && !paused_ && !closeSent_) {
      if (opts_.pingPeriod.count() > 0) consider(awaitingPong_ ? pingSentAt_ + opts_.pongTimeout : nextPing_);
      if (opts_.readDeadline.count() > 0) consider(lastRead_ + opts_.readDeadline);
    }
    if (closeDeadline_) consider(*closeDeadline_);
    if (writing_ && opts_.writeDeadline.count() > 0) consider(writeStarted_ + opts_.writeDeadline);
    if (!next) return;
    tickAt_ = *next;
    tickArmed_ = true;
    tick_.expires_at(*next);
    tick_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;  // re-armed or cancelled: another wait is in charge
      self->tickArmed_ = false;
      if (self->finished_) return;
      self->OnTick();
    });
  }

  void OnTick() {
    const auto now = Clock::now();
    if (!opened_ && now >= handshakeDeadline_) {
      return Finish(1006, "", vyx::Error::New("websocket handshake timed out"));
    }
    if (writing_ && opts_.writeDeadline.count() > 0 && now >= writeStarted_ + opts_.writeDeadline) {
      return Finish(1006, "", vyx::Error::New("websocket write deadline exceeded"));
    }
    if (closeDeadline_ && now >= *closeDeadline_) return Finish(closeCode_, closeReason_, failure_);
    if (opened_ && !paused_ && !closeSent_) {
      if (opts_.readDeadline.count() > 0 && now >= lastRead_ + opts_.readDeadline) {
        return Finish(1006, "", vyx::Error::New("websocket read deadline exceeded"));
      }
      if (opts_.pingPeriod.count() > 0) {
        if (awaitingPong_ && now >= pingSentAt_ + opts_.pongTimeout) {
          return Finish(1006, "", vyx::Error::New("websocket pong timeout"));
        }
        if (!awaitingPong_ && now >= nextPing_) {
          awaitingPong_ = true;
          pingSentAt_ = now;
          nextPing_ = now + opts_.pingPeriod;
          QueueControl(kOpPing, {});
        }
      }
    }
    ArmTick();
  }

  void Finish(uint16_t code, std::string reason, vyx::Error error) {
    if (finished_) return;
    finished_ = true;
    // A handshake that never opened lets its owner's callback go at once.
    info_.upgrade.onOpen = nullptr;
    shared_->open = false;
    shared_->closing = true;
    tick_.cancel();
    DropQueuedMessages();
    control_.clear();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    if (opened_) {
      if (error) {
        WsEvent ev;
        ev.kind = WsEvent::Kind::kError;
        ev.error = std::move(error);
        Push(std::move(ev));
      }
      WsEvent ev;
      ev.kind = WsEvent::Kind::kClose;
      ev.code = code;
      ev.data = std::move(reason);
      Push(std::move(ev));
    }
    core_->Unregister(this);
  }

  friend class WsConn;

  const size_t strand_;
  const net::any_io_executor ex_;
  tcp::socket socket_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<WsShared> shared_;
  UpgradeInfo info_;
  const WebSocketOptions opts_;
  std::string handshake_;
  net::steady_timer tick_;
  std::string remote_;
  std::string local_;

  // reading
  std::vector<char> rbuf_;
  size_t want_ = 0;  // a frame this large is waiting to be read whole
  std::string message_;
  bool inMessage_ = false;
  bool messageText_ = true;
  Utf8Check utf8_;

  // writing
  std::deque<OutFrame> control_;
  std::deque<OutFrame> data_;
  std::vector<OutFrame> inflight_;
  std::vector<net::const_buffer> buffers_;
  std::vector<Outgoing> taken_;

  Clock::time_point lastRead_{};
  Clock::time_point pingSentAt_{};
  Clock::time_point nextPing_{};
  Clock::time_point handshakeDeadline_{};
  Clock::time_point writeStarted_{};
  Clock::time_point tickAt_{};
  std::optional<Clock::time_point> closeDeadline_;
  uint16_t closeCode_ = 1000;
  std::string closeReason_;
  uint16_t peerCode_ = 1005;
  std::string peerReason_;
  vyx::Error failure_;
  bool tickArmed_ = false;
  bool opened_ = false;
  bool finished_ = false;
  bool reading_ = false;
  bool paused_ = false;  // the inbox is full: no read until the callbacks catch up
  bool writing_ = false;
  bool closeRequested_ = false;
  bool closeSent_ = false;
  bool peerClosed_ = false;
  bool awaitingPong_ = false;
};

vyx::Error WsConn::SendFramesOnStrand(std::span<Outgoing> frames) {
  if (vyx::Error e = Queue(frames, true)) return e;
  // On the session's strand: no hand-over to wait for.
  if (auto s = session_.lock()) s->TakeSending();
  return {};
}

vyx::Error WsConn::Queue(std::span<Outgoing> messages, bool onStrand) {
  if (!IsOpen()) return ErrWsClosed;
  if (messages.empty()) return {};
  const size_t bytes = BytesOf(messages);
  bool post = false;
  {
    // Checked and counted under the lock: concurrent senders cannot together
    // pass the bound. The writer only takes away meanwhile.
    std::lock_guard lock(shared_->sendMu);
    const size_t waiting = shared_->queued.load();
    const size_t waitingBytes = shared_->queuedBytes.load();
    // A message that comes when nothing waits goes, however large; the rest
    // of its batch (a broadcast's may be long) counts against the bound.
    const size_t exempt = waiting == 0 ? messages.front().bytes->size() : 0;
    if (waiting + messages.size() > maxQueued_ || waitingBytes + bytes - exempt > maxQueuedBytes_) {
      return ErrWsQueueFull;
    }
    shared_->queued.fetch_add(messages.size());
    shared_->queuedBytes.fetch_add(bytes);
    // A broadcast's frames are shared: each connection copies the handles.
    if (onStrand) {
      shared_->sending.insert(shared_->sending.end(), messages.begin(), messages.end());
    } else {
      for (auto& m : messages) shared_->sending.push_back(std::move(m));
    }
    if (!onStrand && !shared_->handOverPosted) post = shared_->handOverPosted = true;
  }
  if (!post) return {};
  bool posted = false;
  auto handOver = [&] {
    if (auto s = session_.lock()) {
      s->PostHandOver();
      posted = true;
    }
  };
  core_->lifeline.Run(handOver);
  if (!posted) {
    // The session is gone: what waits will never be written.
    std::lock_guard lock(shared_->sendMu);
    shared_->Unqueue(shared_->sending.size(), BytesOf(shared_->sending));
    shared_->sending.clear();
    shared_->handOverPosted = false;
    return ErrWsClosed;
  }
  return {};
}

void WsConn::Close(uint16_t code, std::string reason) {
  shared_->closing = true;
  core_->lifeline.Run([&] {
    if (auto s = session_.lock()) s->PostClose(code, std::move(reason));
  });
}

void WsConn::LetGo(uint16_t code, std::string reason) {
  shared_->closing = true;
  core_->lifeline.Run([&] {
    if (auto s = session_.lock()) s->PostCloseNow(code, std::move(reason));
  });
}

}  // namespace

void SendToAllImpl(const std::vector<std::shared_ptr<vyx::ws::Link>>& conns, const std::vector<SharedBytes>& messages,
                   MessageType type, const std::function<void(vyx::ws::Link&)>& onOverflow) {
  if (conns.empty() || messages.empty()) return;
  // Each message is framed once; every connection writes the same bytes.
  auto frames = std::make_shared<std::vector<Outgoing>>();
  frames->reserve(messages.size());
  for (const auto& m : messages) {
    OutFrame head;
    head.SetHead(type == MessageType::kText ? kOpText : kOpBinary, m->size());
    auto frame = std::make_shared<std::string>();
    frame->reserve(head.headSize + m->size());
    frame->append(reinterpret_cast<const char*>(head.head), head.headSize).append(*m);
    frames->push_back(Outgoing{std::move(frame), type, true});
  }
  // Set when every job has run, or was dropped unrun with its server.
  struct Done {
    std::promise<void> promise;
    ~Done() { promise.set_value(); }
  };
  auto done = std::make_shared<Done>();
  auto finished = done->promise.get_future();
  // Jobs per server and fan-out strand: a connection lives on its strand, so
  // the job writes to it directly and broadcasts keep their order on it.
  struct Job {
    std::shared_ptr<Core> core;
    size_t strand = 0;
    std::vector<std::shared_ptr<WsConn>> conns;
  };
  std::vector<Job> jobs;
  for (const auto& c : conns) {
    auto ws = std::dynamic_pointer_cast<WsConn>(c);
    if (!ws || ws->GetCore()->fanout.empty()) continue;
    const size_t strand = ws->Strand() % ws->GetCore()->fanout.size();
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](const Job& j) { return j.core == ws->GetCore() && j.strand == strand; });
    if (it == jobs.end()) it = jobs.insert(jobs.end(), Job{ws->GetCore(), strand, {}});
    it->conns.push_back(std::move(ws));
  }
  bool posted = false;
  for (auto& job : jobs) {
    auto core = job.core;
    posted |= core->lifeline.Run([&] {
      net::post(core->fanout[job.strand], [conns = std::move(job.conns), frames, onOverflow, done] {
        for (const auto& c : conns) {
          if (!c->SendFramesOnStrand(*frames)) continue;
          if (c->IsOpen()) {
            c->LetGo(1008, "too slow");
            if (onOverflow) onOverflow(*c);
          }
        }
      });
    });
  }
  done.reset();
  // A stopped server may never run it: the caller is not held for long.
  if (posted) finished.wait_for(std::chrono::seconds(2));
}

void StartWebSocket(std::shared_ptr<Core> core, tcp::socket socket, http::request<http::string_body> request,
                    UpgradeInfo info) {
  // The HTTP steps needed no strand; a WebSocket reads, writes and pings at once.
  // Connections share the fan-out strands, one per I/O thread, so that a
  // broadcast's job writes to each of them without a hand-over.
  if (core->fanout.empty()) return;
  const size_t index = core->nextStrand.fetch_add(1) % core->fanout.size();
  auto homed = netlib::MoveSocket(socket, core->fanout[index]);
  if (!homed) return;
  auto session = std::make_shared<WsSession>(core, std::move(*homed), std::move(info), index);
  core->Register(session);
  net::dispatch(core->fanout[index], [session, request = std::move(request)]() mutable { session->Start(request); });
}

}  // namespace pylora::web::detail

namespace pylora::web {

namespace {

class EngineFanoutImpl final : public vyx::ws::Fanout {
 public:
  void SendToAll(const std::vector<std::shared_ptr<vyx::ws::Link>>& links, const std::vector<SharedBytes>& messages,
                 MessageType type, const std::function<void(vyx::ws::Link&)>& onOverflow) override {
    detail::SendToAllImpl(links, messages, type, onOverflow);
  }
};

}  // namespace

vyx::ws::Fanout& EngineFanout() {
  static EngineFanoutImpl fanout;
  return fanout;
}

}  // namespace pylora::web
