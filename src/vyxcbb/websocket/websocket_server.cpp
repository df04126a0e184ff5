#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/websocket/websocket.h"

namespace vyx::ws {

namespace {

using namespace std::chrono_literals;

constexpr int64_t kDefaultReadDeadline = 5'000'000'000;
constexpr int64_t kDefaultWriteDeadline = 3'000'000'000;
constexpr int64_t kDefaultPingPeriod = 1'000'000'000;
constexpr int64_t kDefaultHandshake = 10'000'000'000;
constexpr int64_t kDefaultBufferSize = 2048;
constexpr int64_t kDefaultLinksLimit = 2048;
constexpr int64_t kDefaultPingTimeout = 3;
// A client's message past this is refused when no limit is set: a
// connection must not hold the server's memory.
constexpr size_t kDefaultReadLimit = 1024 * 1024;
// Messages that may wait for one slow client before it is let go.
constexpr size_t kClientQueue = 4096;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

uint32_t Fnv1(std::string_view key) {
  uint32_t h = 2166136261u;
  for (unsigned char c : key) {
    h *= 16777619u;
    h ^= c;
  }
  return h;
}

class ConnContext final : public Context {
 public:
  std::pair<std::any, bool> Get(const std::string& key) const override {
    std::shared_lock lock(mu_);
    auto it = values_.find(key);
    if (it == values_.end()) return {std::any(), false};
    return {it->second, true};
  }
  void Set(const std::string& key, std::any value) override {
    std::unique_lock lock(mu_);
    values_[key] = std::move(value);
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::any> values_;
};

class Conn final : public IConn {
 public:
  Conn(std::string key, std::shared_ptr<Link> conn, FrameType type)
      : key_(std::move(key)), conn_(std::move(conn)), type_(type) {}

  void Close() override { conn_->Close(1000, ""); }
  Context& GetContext() override { return context_; }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  Error Write(std::string_view data) override {
    if (!conn_->IsOpen()) return ErrConnClose;
    if (Error e = conn_->Send(std::string(data), type_)) return Error::Wrap(ErrConnClose, e.Text());
    return {};
  }

  const std::string& Key() const { return key_; }
  const std::shared_ptr<Link>& Inner() const { return conn_; }
  FrameType Type() const { return type_; }

 private:
  std::string key_;
  std::shared_ptr<Link> conn_;
  FrameType type_;
  ConnContext context_;
};

// The connection table: 16 shards, each behind its own lock.
class ConnTable {
 public:
  void Insert(const std::shared_ptr<Conn>& conn) {
    Shard& s = ShardOf(conn->Key());
    std::unique_lock lock(s.mu);
    s.conns[conn->Key()] = conn;
    count_.fetch_add(1);
    version_.fetch_add(1);
  }
  void Erase(const std::string& key) {
    Shard& s = ShardOf(key);
    std::unique_lock lock(s.mu);
    if (s.conns.erase(key) > 0) {
      count_.fetch_sub(1);
      version_.fetch_add(1);
    }
  }
  int64_t Count() const { return count_.load(); }
  uint64_t Version() const { return version_.load(); }
  void Snapshot(std::vector<std::shared_ptr<Conn>>& out) const {
    out.clear();
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mu);
      for (const auto& [k, c] : s.conns) out.push_back(c);
    }
  }

 private:
  struct Shard {
    mutable std::shared_mutex mu;
    std::map<std::string, std::shared_ptr<Conn>> conns;
  };
  Shard& ShardOf(std::string_view key) { return shards_[Fnv1(key) % kShardCount]; }

  Shard shards_[kShardCount];
  std::atomic<int64_t> count_{0};
  std::atomic<uint64_t> version_{0};
};

class Server final : public Object, public WebSocket {
 public:
  Server() : fanout_([this](std::stop_token st) { FanOut(st); }) {}

  ~Server() override { fanout_.request_stop(); }

  Error Broadcast(std::string_view data) override {
    auto bytes = std::make_shared<const std::string>(data);
    std::unique_lock lock(queueMu_);
    const auto wait = std::chrono::nanoseconds(Settings().WriteDeadline);
    if (!roomCv_.wait_for(lock, wait, [&] { return queue_.size() < kBroadcastQueue; })) return ErrSendTimeout;
    queue_.push_back(std::move(bytes));
    lock.unlock();
    queueCv_.notify_one();
    return {};
  }

  int64_t GetLinkCount() const override { return table_.Count(); }

  Error Initializer(WebSocketConfig config) override {
    std::unique_lock lock(configMu_);
    config_ = WithDefaults(std::move(config));
    return {};
  }

  bool IsConnClosed(const Error& error) const override {
    return error.Is(ErrConnClose) || error.Is(ErrTimeout);
  }

  Error Upgrade() override { return ErrVYXNotSupport; }

  Error UpgradeWeb(Upgradable& ctx) override {
    const WebSocketConfig config = Settings();
    if (!OriginAllowed(ctx.HeaderValue("Origin"), ctx.HeaderValue("Host"), config.AllowOrigins)) {
      ctx.RefuseWith(403);
      return Error::New(fmt::format("origin {} is not allowed", ctx.HeaderValue("Origin")));
    }
    // A place is taken before the handshake, so a burst cannot pass the
    // limit; it becomes a link once the client is in the table, and goes
    // back on every other road (a refused or failed handshake, a stop).
    if (pending_.fetch_add(1) + table_.Count() >= config.LinksLimit) {
      pending_.fetch_sub(1);
      ctx.RefuseWith(503);
      return ErrLimit;
    }
    auto place = std::make_shared<Place>(self_);
    LinkOptions options;
    options.pingPeriod = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(config.PingPeriod));
    // A client may miss this many pings in a row before it is let go.
    options.pongTimeout = options.pingPeriod * config.PingTimeout;
    options.readDeadline =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(config.ReadDeadline));
    options.writeDeadline =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(config.WriteDeadline));
    options.handshakeTimeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(config.HandshakeTimeout));
    options.readLimit = config.ReadLimit > 0 ? static_cast<size_t>(config.ReadLimit) : kDefaultReadLimit;
    options.maxQueuedMessages = kClientQueue;
    const auto type = config.MessageType == kBinaryMessage ? FrameType::kBinary : FrameType::kText;
    HttpInfo info{ctx.HeaderFieldList(), ctx.Target()};
    linkFanout_.store(&ctx.LinkFanout());
    std::weak_ptr<Server> weak = self_;
    return ctx.TakeOver(options, [weak, config, type, info, place](std::shared_ptr<Link> inner) {
      auto self = weak.lock();
      if (!self) return inner->Close(1001, "");
      self->Opened(std::move(inner), config, type, info, *place);
    });
  }

  void SetSelf(const std::shared_ptr<Server>& self) { self_ = self; }

 private:
  // A place among the links while its handshake runs; it goes back once,
  // when the link is counted or when the handshake's last owner lets go.
  class Place {
   public:
    explicit Place(std::weak_ptr<Server> server) : server_(std::move(server)) {}
    ~Place() { Release(); }
    void Release() {
      if (released_.exchange(true)) return;
      if (auto s = server_.lock()) s->pending_.fetch_sub(1);
    }

   private:
    std::weak_ptr<Server> server_;
    std::atomic<bool> released_{false};
  };

  WebSocketConfig Settings() const {
    std::shared_lock lock(configMu_);
    return config_;
  }

  void Opened(std::shared_ptr<Link> inner, const WebSocketConfig& config, FrameType type,
              const HttpInfo& info, Place& place) {
    const std::string key = fmt::format("{}#{}", inner->RemoteAddr(), counter_.fetch_add(1));
    auto conn = std::make_shared<Conn>(key, inner, type);
    table_.Insert(conn);
    // The client already has its handshake answer: its place must not be
    // counted beside its link while the callbacks below run.
    place.Release();
    std::weak_ptr<Conn> weakConn = conn;
    auto failure = std::make_shared<Error>();
    inner->OnMessage([weakConn, config](std::string data, FrameType) {
      auto c = weakConn.lock();
      if (!c) return;
      Guard(c, config, [&] {
        if (config.OnMessage) (void)config.OnMessage(c, data);
      });
    });
    inner->OnError([failure](const Error& e) {
      *failure = e.Text().find("pong timeout") != std::string::npos ? ErrTimeout : Error::Wrap(ErrConnClose, e.Text());
    });
    inner->OnClose([weakSelf = self_, weakConn, config, failure](uint16_t code, std::string reason) {
      auto c = weakConn.lock();
      if (!c) return;
      if (auto self = weakSelf.lock()) self->table_.Erase(c->Key());
      Error why = *failure ? *failure
                           : Error::Wrap(ErrConnClose, reason.empty() ? fmt::format("websocket: close {}", code)
                                                                     : fmt::format("websocket: close {} {}", code, reason));
      Guard(c, config, [&] {
        if (config.OnDisconnected) config.OnDisconnected(c, why);
      });
    });
    Guard(conn, config, [&] { config.OnConnected(conn, info); });
  }

  // A failing callback ends only its own connection, after OnPanic.
  template <class F>
  static void Guard(const std::shared_ptr<Conn>& conn, const WebSocketConfig& config, F&& f) {
    try {
      f();
    } catch (...) {
      const std::string value = PanicValue(std::current_exception());
      std::string stack = fmt::format("panic: {}", value);
      if (stack.size() > kDefaultStackTraceBufLen) stack.resize(kDefaultStackTraceBufLen);
      try {
        if (config.OnPanic) config.OnPanic(conn, stack, value);
      } catch (...) {
      }
      conn->Close();
    }
  }

  // One task delivers the queue: every message goes, as one frame shared by
  // all, to every client connected at that moment, handed over on the HTTP
  // server's I/O threads. What comes while a hand-over runs goes out with the
  // next one, so each client gets it in one write. A client too slow to keep
  // up is let go rather than holding the others or the memory.
  void FanOut(std::stop_token st) {
    std::vector<std::shared_ptr<Conn>> conns;
    std::vector<std::shared_ptr<Link>> text, binary;
    std::vector<SharedBytes> batch;
    uint64_t seen = ~uint64_t{0};
    const auto overflow = [](Link& c) {
      DefaultLogger()->Warn("websocket client {} cannot keep up, disconnecting", c.RemoteAddr());
    };
    for (;;) {
      {
        std::unique_lock lock(queueMu_);
        queueCv_.wait(lock, st, [&] { return !queue_.empty(); });
        if (st.stop_requested()) return;
        batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
      }
      roomCv_.notify_all();
      if (table_.Version() != seen) {
        seen = table_.Version();
        table_.Snapshot(conns);
        text.clear();
        binary.clear();
        for (const auto& c : conns) (c->Type() == FrameType::kText ? text : binary).push_back(c->Inner());
      }
      // Links come only through UpgradeWeb, which names the fan-out first.
      if (Fanout* fanout = linkFanout_.load()) {
        fanout->SendToAll(text, batch, FrameType::kText, overflow);
        fanout->SendToAll(binary, batch, FrameType::kBinary, overflow);
      }
      batch.clear();
    }
  }

  mutable std::shared_mutex configMu_;
  WebSocketConfig config_ = WithDefaults({});
  ConnTable table_;
  std::atomic<int64_t> pending_{0};
  std::atomic<uint32_t> counter_{0};
  std::weak_ptr<Server> self_;
  std::atomic<Fanout*> linkFanout_{nullptr};

  std::mutex queueMu_;
  std::condition_variable_any queueCv_;
  std::condition_variable roomCv_;
  std::deque<SharedBytes> queue_;
  std::jthread fanout_;
};

}  // namespace

WebSocketConfig WithDefaults(WebSocketConfig c) {
  if (!c.OnConnected) {
    c.OnConnected = [](const ConnPtr& conn, const HttpInfo&) {
      std::fputs(fmt::format("connection \"{}\"<->\"{}\"\n", conn->LocalAddr(), conn->RemoteAddr()).c_str(), stdout);
    };
  }
  if (!c.OnMessage) c.OnMessage = [](const ConnPtr&, std::string_view) { return Error(); };
  if (!c.OnDisconnected) c.OnDisconnected = [](const ConnPtr&, const Error&) {};
  if (!c.OnPanic) {
    c.OnPanic = [](const ConnPtr& conn, const std::string& stack, const std::string&) {
      DefaultLogger()->Error("websocket client {}: {}", conn->RemoteAddr(), stack);
    };
  }
  if (c.ReadDeadline <= 0) c.ReadDeadline = kDefaultReadDeadline;
  if (c.WriteDeadline <= 0) c.WriteDeadline = kDefaultWriteDeadline;
  if (c.PingPeriod <= 0) c.PingPeriod = kDefaultPingPeriod;
  if (c.HandshakeTimeout <= 0) c.HandshakeTimeout = kDefaultHandshake;
  if (c.AllowOrigins.empty()) c.AllowOrigins = {"*"};
  if (c.ReadBufferSize <= 0) c.ReadBufferSize = kDefaultBufferSize;
  if (c.WriteBufferSize <= 0) c.WriteBufferSize = kDefaultBufferSize;
  if (c.LinksLimit <= 0) c.LinksLimit = kDefaultLinksLimit;
  if (c.PingTimeout < 1 || c.PingTimeout > 10) c.PingTimeout = kDefaultPingTimeout;
  if (c.MessageType <= 0) c.MessageType = kTextMessage;
  return c;
}

bool OriginAllowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed) {
  if (origin.empty()) return true;
  std::string_view authority = origin;
  if (size_t scheme = authority.find("://"); scheme != std::string_view::npos) authority.remove_prefix(scheme + 3);
  if (!host.empty() && EqualsIgnoreCase(authority, host)) return true;
  for (const auto& a : allowed) {
    if (a == "*" || EqualsIgnoreCase(a, origin)) return true;
  }
  return false;
}

void RegisterWebSocketPlugin() {
  PluginInfo p{kComponentId,
               "1.0.0",
               {{kComponentId, "1.0.0",
                 [] {
                   auto s = std::make_shared<Server>();
                   s->SetSelf(s);
                   return std::static_pointer_cast<Object>(s);
                 },
                 ""}}};
  if (Error e = RegisterPlugin(p)) ReportRegisterPluginError(e);
}

}  // namespace vyx::ws
