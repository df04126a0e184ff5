// A WebSocket connection taken over from a route. The socket is driven on its
// strand; user callbacks run on the worker pool, one at a time, in order.
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <optional>

#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/engine.h"

namespace pylora::web::detail {

namespace {

namespace websocket = beast::websocket;


const vyx::Error ErrWsClosed = vyx::Error::New("websocket connection is closed");
const vyx::Error ErrWsQueueFull = vyx::Error::New("websocket send queue is full");

// Messages read ahead of a slow callback before reading pauses; reading
// also pauses once their bytes reach the budget (see PauseBytes). It resumes
// below half of both.
constexpr size_t kMaxInbox = 256;
constexpr size_t kMinPauseBytes = 4 * 1024 * 1024;

size_t PauseBytes(const WebSocketOptions& o) noexcept { return std::max(o.readLimit, kMinPauseBytes); }

// A read buffer grown past this by a large message is given back.
constexpr size_t kKeepReadBuffer = 64 * 1024;

struct WsEvent {
  enum class Kind { kMessage, kError, kClose };
  Kind kind = Kind::kMessage;
  std::string data;
  MessageType type = MessageType::kText;
  uint16_t code = 0;
  vyx::Error error;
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
  std::atomic<size_t> queued{0};
  // Messages sent from other threads, waiting for the strand; one hand-over
  // to the strand carries every message that came meanwhile.
  std::mutex sendMu;
  std::vector<std::pair<SharedBytes, MessageType>> sending;
  bool handOverPosted = false;
};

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

class WsSession;

class WsConn final : public IWebSocketConn {
 public:
  WsConn(std::weak_ptr<WsSession> session, std::shared_ptr<Core> core, std::shared_ptr<WsShared> shared,
         const UpgradeInfo& info, std::string remote, std::string local)
      : session_(std::move(session)),
        core_(std::move(core)),
        shared_(std::move(shared)),
        maxQueued_(info.upgrade.options.maxQueuedMessages),
        remote_(std::move(remote)),
        local_(std::move(local)),
        ip_(info.remoteIp),
        headers_(info.requestHeaders),
        url_(info.url),
        locals_(info.stringLocals) {}

  vyx::Error Send(std::string data, MessageType type) override {
    return SendShared(std::make_shared<const std::string>(std::move(data)), type);
  }
  vyx::Error SendShared(SharedBytes data, MessageType type) override;
  void Close(uint16_t code, std::string reason) override;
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
  std::weak_ptr<WsSession> session_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<WsShared> shared_;
  const size_t maxQueued_;
  const std::string remote_;
  const std::string local_;
  const std::string ip_;
  const Headers headers_;
  const std::string url_;
  const std::vector<std::pair<std::string, std::string>> locals_;
};

class WsSession final : public SessionBase, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<Core> core, beast::tcp_stream&& stream, UpgradeInfo info)
      : ex_(stream.get_executor()),
        ws_(std::move(stream)),
        core_(std::move(core)),
        shared_(std::make_shared<WsShared>()),
        info_(std::move(info)),
        opts_(info_.upgrade.options),
        tick_(ex_),
        writeTimer_(ex_) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (auto ep = socket.remote_endpoint(ec); !ec) remote_ = EndpointText(ep);
    if (auto ep = socket.local_endpoint(ec); !ec) local_ = EndpointText(ep);
    shared_->pauseBytes = PauseBytes(opts_);
  }

  void Start(http::request<http::string_body> request) {
    request_ = std::move(request);
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = opts_.handshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(opts_.readLimit);
    ws_.set_option(websocket::stream_base::decorator([headers = info_.responseHeaders](websocket::response_type& res) {
      for (const auto& [name, value] : headers) {
        if (value.find_first_of("\r\n") != std::string::npos || beast::iequals(name, "Connection") ||
            beast::iequals(name, "Upgrade") || beast::iequals(name, "Content-Length") ||
            beast::iequals(name, "Content-Type") || beast::iequals(name, "Sec-WebSocket-Accept")) {
          continue;
        }
        res.set(name, value);
      }
    }));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      lastRead_ = Clock::now();
      if (kind == websocket::frame_type::pong && awaitingPong_) {
        awaitingPong_ = false;
        ArmTick();  // the tick waited for the pong time-out; the next ping is due sooner
      }
    });
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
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

  void PostResume() {
    net::post(ex_, [self = shared_from_this()] { self->Resume(); });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return Finish(1006, "", vyx::Error::New(ec.message()));
    opened_ = true;
    shared_->open = true;
    lastRead_ = Clock::now();
    auto conn = std::make_shared<WsConn>(weak_from_this(), core_, shared_, info_, remote_, local_);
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
    });
  }

  void StartReading() {
    if (finished_) return;
    if (opts_.pingPeriod.count() > 0) nextPing_ = Clock::now() + opts_.pingPeriod;
    ArmTick();
    DoRead();
  }

  void DoRead() {
    if (finished_ || reading_) return;
    reading_ = true;
    ws_.async_read(rbuf_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    reading_ = false;
    if (finished_) return;
    if (ec) {
      if (ec == websocket::error::closed) {
        const auto& r = ws_.reason();
        return Finish(r.code != websocket::close_code::none ? static_cast<uint16_t>(r.code) : 1005,
                      std::string(r.reason.c_str()), {});
      }
      return Finish(ec == websocket::error::message_too_big ? 1009 : 1006, "", vyx::Error::New(ec.message()));
    }
    lastRead_ = Clock::now();
    WsEvent ev;
    ev.kind = WsEvent::Kind::kMessage;
    ev.data = beast::buffers_to_string(rbuf_.data());
    ev.type = ws_.got_text() ? MessageType::kText : MessageType::kBinary;
    rbuf_.consume(rbuf_.size());
    if (rbuf_.capacity() > kKeepReadBuffer) rbuf_.shrink_to_fit();
    if (Push(std::move(ev))) {
      // Pongs go unread meanwhile: the liveness checks wait for Resume.
      paused_ = true;
      return;
    }
    DoRead();
  }

  void Resume() {
    if (finished_ || !paused_) return;
    paused_ = false;
    // The peer could not be heard while paused; its time starts afresh.
    lastRead_ = Clock::now();
    awaitingPong_ = false;
    ArmTick();
    DoRead();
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
      core_->pool->Submit([core = core_, shared = shared_, weak = weak_from_this()] { Deliver(core, shared, weak); });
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

  void TakeSending() {
    {
      std::lock_guard lock(shared_->sendMu);
      taken_.swap(shared_->sending);
      shared_->handOverPosted = false;
    }
    if (finished_ || closeRequested_) {
      shared_->queued.fetch_sub(taken_.size());
    } else {
      for (auto& m : taken_) outbox_.push_back(std::move(m));
    }
    taken_.clear();
    DoWrite();
  }

  void DoWrite() {
    if (writing_ || outbox_.empty() || finished_) return;
    writing_ = true;
    const uint64_t seq = ++writeSeq_;
    ws_.text(outbox_.front().second == MessageType::kText);
    if (opts_.writeDeadline.count() > 0) {
      writeTimer_.expires_after(opts_.writeDeadline);
      writeTimer_.async_wait([self = shared_from_this(), seq](beast::error_code ec) {
        if (ec || !self->writing_ || self->writeSeq_ != seq) return;
        self->Finish(1006, "", vyx::Error::New("websocket write deadline exceeded"));
      });
    }
    ws_.async_write(net::buffer(*outbox_.front().first),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    writeTimer_.cancel();
    if (finished_) return;
    if (ec) return Finish(1006, "", vyx::Error::New(ec.message()));
    outbox_.pop_front();
    shared_->queued.fetch_sub(1);
    if (!outbox_.empty()) return DoWrite();
    if (closeRequested_) StartClose();
  }

  void RequestClose(uint16_t code, std::string reason) {
    if (finished_ || closeRequested_) return;
    closeRequested_ = true;
    closeCode_ = code;
    closeReason_ = std::move(reason);
    if (!writing_ && outbox_.empty()) StartClose();
  }

  void StartClose() {
    if (closeStarted_ || finished_ || !ws_.is_open()) return;
    closeStarted_ = true;
    websocket::close_reason cr(static_cast<websocket::close_code>(closeCode_), closeReason_);
    ws_.async_close(cr, [self = shared_from_this()](beast::error_code ec) {
      if (self->finished_) return;
      if (ec) return self->Finish(1006, "", vyx::Error::New(ec.message()));
      const auto& r = self->ws_.reason();
      self->Finish(r.code != websocket::close_code::none ? static_cast<uint16_t>(r.code) : self->closeCode_,
                   std::string(r.reason.c_str()), {});
    });
  }

  void ArmTick() {
    if (finished_ || paused_) return;
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (opts_.pingPeriod.count() > 0) consider(awaitingPong_ ? pingSentAt_ + opts_.pongTimeout : nextPing_);
    if (opts_.readDeadline.count() > 0) consider(lastRead_ + opts_.readDeadline);
    if (!next) return;
    tick_.expires_at(*next);
    tick_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->finished_) return;
      self->OnTick();
    });
  }

  void OnTick() {
    if (paused_) return;  // Resume arms the tick again
    const auto now = Clock::now();
    if (opts_.readDeadline.count() > 0 && now >= lastRead_ + opts_.readDeadline) {
      return Finish(1006, "", vyx::Error::New("websocket read deadline exceeded"));
    }
    if (opts_.pingPeriod.count() > 0) {
      if (awaitingPong_ && now >= pingSentAt_ + opts_.pongTimeout) {
        return Finish(1006, "", vyx::Error::New("websocket pong timeout"));
      }
      if (!awaitingPong_ && !pingInFlight_ && !closeStarted_ && now >= nextPing_) {
        pingInFlight_ = true;
        awaitingPong_ = true;
        pingSentAt_ = now;
        nextPing_ = now + opts_.pingPeriod;
        ws_.async_ping({}, [self = shared_from_this()](beast::error_code ec) {
          self->pingInFlight_ = false;
          if (ec && !self->finished_ && !self->closeStarted_) {
            self->Finish(1006, "", vyx::Error::New(ec.message()));
          }
        });
      }
    }
    ArmTick();
  }

  void Finish(uint16_t code, std::string reason, vyx::Error error) {
    if (finished_) return;
    finished_ = true;
    shared_->open = false;
    shared_->closing = true;
    tick_.cancel();
    writeTimer_.cancel();
    shared_->queued.fetch_sub(outbox_.size());
    outbox_.clear();
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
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

  const net::any_io_executor ex_;
  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<WsShared> shared_;
  UpgradeInfo info_;
  const WebSocketOptions opts_;
  http::request<http::string_body> request_;
  beast::flat_buffer rbuf_;
  std::deque<std::pair<SharedBytes, MessageType>> outbox_;
  std::vector<std::pair<SharedBytes, MessageType>> taken_;
  net::steady_timer tick_;
  net::steady_timer writeTimer_;
  std::string remote_;
  std::string local_;
  Clock::time_point lastRead_{};
  Clock::time_point pingSentAt_{};
  Clock::time_point nextPing_{};
  uint64_t writeSeq_ = 0;
  uint16_t closeCode_ = 1000;
  std::string closeReason_;
  bool opened_ = false;
  bool finished_ = false;
  bool reading_ = false;
  bool paused_ = false;  // the inbox is full: no read until the callbacks catch up
  bool writing_ = false;
  bool closeRequested_ = false;
  bool closeStarted_ = false;
  bool pingInFlight_ = false;
  bool awaitingPong_ = false;
};

vyx::Error WsConn::SendShared(SharedBytes data, MessageType type) {
  if (!IsOpen()) return ErrWsClosed;
  if (shared_->queued.fetch_add(1) >= maxQueued_) {
    shared_->queued.fetch_sub(1);
    return ErrWsQueueFull;
  }
  bool post = false;
  {
    std::lock_guard lock(shared_->sendMu);
    shared_->sending.emplace_back(std::move(data), type);
    if (!shared_->handOverPosted) post = shared_->handOverPosted = true;
  }
  if (!post) return {};
  bool posted = false;
  core_->lifeline.Run([&] {
    if (auto s = session_.lock()) {
      s->PostHandOver();
      posted = true;
    }
  });
  if (!posted) {
    // The session is gone: what waits will never be written.
    std::lock_guard lock(shared_->sendMu);
    shared_->queued.fetch_sub(shared_->sending.size());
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

}  // namespace

void StartWebSocket(std::shared_ptr<Core> core, tcp::socket socket, http::request<http::string_body> request,
                    UpgradeInfo info) {
  // The HTTP steps needed no strand; a WebSocket reads, writes and pings at once.
  beast::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  auto strand = net::make_strand(socket.get_executor());
  const auto fd = socket.release(ec);
  if (ec) return;
  tcp::socket homed(strand);
  homed.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  auto session = std::make_shared<WsSession>(core, beast::tcp_stream(std::move(homed)), std::move(info));
  core->Register(session);
  net::dispatch(strand, [session, request = std::move(request)]() mutable { session->Start(std::move(request)); });
}

}  // namespace pylora::web::detail
