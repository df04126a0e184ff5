// The asynchronous device client. An exchange is a coroutine on a serial
// executor of the caller's io_context: a strand, or the io_context itself
// where one thread runs it. A kept-alive connection keeps its executor, so
// the next exchange on it runs there too. The pools live in a service of each
// io_context: they close with it, and a late call finds them gone instead of
// touching freed sockets.
#include "common/request/async_device_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "common/netlib/serial_executor.h"
#include "common/netlib/socket_move.h"
#include "common/request/device_http_detail.h"

namespace pylora {

namespace {

using namespace devicehttp;
using tcp = net::ip::tcp;
// Where a connection's and an exchange's handlers run, one at a time.
using Serial = net::any_io_executor;
using Clock = std::chrono::steady_clock;

// A body is read this much at a time, at most.
constexpr size_t kBodyRead = 64 * 1024;
// A kept-alive connection keeps a read buffer this large between answers:
// a short answer's head and body come in one read, and the buffer is not
// made again for every answer.
constexpr size_t kKeepRead = 16 * 1024;

// What every exchange and pool of one client shares.
struct ClientCore {
  uint64_t id = 0;
  DeviceHttpOptions options;
  std::atomic<bool> closed{false};
};

// Whether an io_context's pool still stands; taken before the pool's own lock.
struct Life {
  std::mutex mu;
  bool alive = true;
};

struct Conn {
  Conn(Serial s, uint64_t clientId, std::string deviceKey)
      : serial(s), socket(s), idleTimer(s), client(clientId), key(std::move(deviceKey)) {}
  Serial serial;
  tcp::socket socket;
  beast::flat_buffer buffer;  // bytes read past the last answer (must stay empty to be reused)
  net::steady_timer idleTimer;
  const uint64_t client;
  const std::string key;
  Clock::time_point idleSince;
  std::chrono::milliseconds idleTimeout{0};
  bool timerArmed = false;  // on its serial executor
};
using ConnPtr = std::shared_ptr<Conn>;

// Whether an idle connection can carry another request: the device has
// neither closed it nor sent anything unasked.
bool StillUsable(Conn& c) {
  if (!c.socket.is_open() || c.buffer.size() != 0) return false;
  char byte;
  ssize_t n = ::recv(c.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class Exchange;
class PoolService;

std::mutex gPoolsMu;
std::vector<PoolService*> gPools;

// The idle connections and the exchanges in flight of one io_context, per device key.
class PoolService final : public net::execution_context::service {
 public:
  using key_type = PoolService;
  static inline net::execution_context::id id;

  explicit PoolService(net::execution_context& ctx) : net::execution_context::service(ctx) {
    std::lock_guard lock(gPoolsMu);
    gPools.push_back(this);
  }
  ~PoolService() override { Unlist(); }

  const std::shared_ptr<Life>& LifeLine() const { return life_; }

  ConnPtr TakeIdle(uint64_t client, const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return nullptr;
    auto& idle = it->second.idle;
    const auto now = Clock::now();
    // The most recently used first: the least likely to have timed out.
    for (size_t i = idle.size(); i-- > 0;) {
      if (idle[i]->client != client) continue;
      ConnPtr c = std::move(idle[i]);
      idle.erase(idle.begin() + static_cast<ptrdiff_t>(i));
      if (now - c->idleSince < c->idleTimeout && StillUsable(*c)) return c;
      net::post(c->serial, [c] { Close(*c); });
    }
    return nullptr;
  }

  // On the connection's serial executor.
  void PutIdle(const ClientCore& core, const std::string& key, ConnPtr conn) {
    {
      std::lock_guard lock(mu_);
      auto& idle = devices_[key].idle;
      const size_t mine = static_cast<size_t>(
          std::count_if(idle.begin(), idle.end(), [&](const ConnPtr& c) { return c->client == core.id; }));
      if (!down_ && !core.closed.load() && mine < core.options.maxIdlePerDevice) {
        conn->idleSince = Clock::now();
        conn->idleTimeout = core.options.idleTimeout;
        idle.push_back(conn);
      } else {
        Close(*conn);
        return;
      }
    }
    if (!conn->timerArmed) ArmIdle(conn, conn->idleTimeout);
  }

  void Register(const std::string& key, Exchange* x) {
    std::lock_guard lock(mu_);
    devices_[key].inflight.push_back(x);
  }
  void Unregister(const std::string& key, Exchange* x) {
    std::lock_guard lock(mu_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return;
    std::erase(it->second.inflight, x);
    if (it->second.inflight.empty() && it->second.idle.empty()) devices_.erase(it);
  }

  // Ends the client's exchanges to `key` (every key when empty) and closes
  // its idle connections. The exchanges are returned to be let go of
  // outside the locks, as the last hold on one unregisters it.
  std::vector<std::shared_ptr<Exchange>> Cancel(uint64_t client, std::string_view key, const vyx::Error& why,
                                                const std::string& reason);

  static void Close(Conn& c) {
    beast::error_code ignored;
    c.socket.close(ignored);
    c.idleTimer.cancel();
  }

 private:
  struct Device {
    std::vector<ConnPtr> idle;
    std::vector<Exchange*> inflight;
  };

  void shutdown() override;

  void Unlist() {
    std::lock_guard lock(gPoolsMu);
    std::erase(gPools, this);
  }

  // On the connection's serial executor: one timer per idle connection, set again
  // while it is reused before its time runs out.
  void ArmIdle(const ConnPtr& conn, Clock::duration after) {
    conn->timerArmed = true;
    conn->idleTimer.expires_after(after);
    conn->idleTimer.async_wait([this, conn](beast::error_code ec) {
      conn->timerArmed = false;
      if (ec) return;
      std::optional<Clock::duration> again;
      {
        std::lock_guard lock(mu_);
        auto it = devices_.find(conn->key);
        if (it == devices_.end() || std::find(it->second.idle.begin(), it->second.idle.end(), conn) == it->second.idle.end()) {
          return;  // in use, or closed already
        }
        const auto due = conn->idleSince + conn->idleTimeout;
        if (Clock::now() < due) {
          again = due - Clock::now();
        } else {
          std::erase(it->second.idle, conn);
          if (it->second.idle.empty() && it->second.inflight.empty()) devices_.erase(it);
        }
      }
      if (again) {
        ArmIdle(conn, *again);
      } else {
        Close(*conn);
      }
    });
  }

  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  std::mutex mu_;
  bool down_ = false;
  std::unordered_map<std::string, Device> devices_;
  friend class Exchange;
};

class Exchange final : public AsyncDeviceExchange, public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::shared_ptr<ClientCore> core, PoolService& pool, PreparedRequest prepared,
           uint64_t holdUpTo, AsyncDeviceHttpClient::StartDone done, Serial serial)
      : core_(std::move(core)),
        pool_(pool),
        life_(pool.LifeLine()),
        p_(std::move(prepared)),
        key_(p_.url.Key()),
        holdUpTo_(holdUpTo),
        limit_(p_.request.answerLimit > 0 ? p_.request.answerLimit : std::numeric_limits<uint64_t>::max()),
        done_(std::move(done)),
        serial_(serial) {
    deadline_ = p_.request.timeout > std::chrono::nanoseconds::zero()
                    ? Clock::now() + std::min<std::chrono::nanoseconds>(p_.request.timeout, std::chrono::hours(24 * 365))
                    : Clock::time_point::max();
  }

  ~Exchange() override {
    std::lock_guard lock(life_->mu);
    if (life_->alive && registered_) pool_.Unregister(key_, this);
  }

  // `idle`: a kept-alive connection to carry the request, on the exchange's serial executor.
  void Begin(ConnPtr idle) {
    conn_ = std::move(idle);
    reused_ = conn_ != nullptr;
    timer_.emplace(*serial_);
    registered_ = true;
    pool_.Register(key_, this);
    net::co_spawn(*serial_, Run(shared_from_this()), net::detached);
  }

  DeviceHttpResponse& Answer() noexcept override { return answer_; }
  bool Ended() const noexcept override { return ended_; }
  std::optional<uint64_t> Length() const noexcept override { return length_; }

  void Read(std::string& out, std::function<void(vyx::Result<size_t>)> done) override {
    {
      std::lock_guard lock(life_->mu);
      if (life_->alive) {
        net::post(*serial_, [self = shared_from_this(), &out, done = std::move(done)]() mutable {
          self->ReadInTurn(out, std::move(done));
        });
        return;
      }
    }
    done(vyx::Error::Wrap(ErrDeviceClientClosed, fmt::format("{}: device http client closed", Prefix())));
  }

  void Cancel() override { Stop(ErrDeviceCancelled, "the exchange was cancelled"); }

  // On its serial executor, inside the start's `done`.
  std::optional<Connection> TakeConnection() override {
    if (ended_ || failed_ || !parser_ || !conn_ || !length_ || why_ != nullptr || timedOut_ || p_.method == "HEAD" ||
        parser_->is_done()) {
      return std::nullopt;
    }
    const uint64_t had = answer_.body.size();
    if (had > *length_) return std::nullopt;
    // Bytes the parser has not taken yet are the body's next ones.
    const auto buffered = conn_->buffer.data();
    const size_t extra = static_cast<size_t>(std::min<uint64_t>(buffered.size(), *length_ - had));
    beast::error_code ec;
    const int fd = conn_->socket.release(ec);
    if (ec || fd < 0) return std::nullopt;
    answer_.body.append(static_cast<const char*>(buffered.data()), extra);
    conn_.reset();
    failed_ = vyx::Error::New(fmt::format("{}: the connection was handed over", Prefix()));
    Finish();
    return Connection{fd, *length_ - had - extra};
  }

  // Any thread.
  void Stop(const vyx::Error& why, std::string reason) {
    std::lock_guard lock(life_->mu);
    if (life_->alive) StopLocked(why, std::move(reason));
  }
  // With the pool known to stand.
  void StopLocked(const vyx::Error& why, std::string reason) {
    net::post(*serial_, [self = shared_from_this(), &why, reason = std::move(reason)]() mutable {
      if (self->ended_ || self->why_ != nullptr) return;
      self->why_ = &why;
      self->reason_ = std::move(reason);
      if (self->conn_) PoolService::Close(*self->conn_);
    });
  }

  // The pool's io_context is going: its sockets and timers must go first.
  void ReleaseOnShutdown() {
    conn_.reset();
    timer_.reset();
    serial_.reset();
  }

  const std::string& Key() const { return key_; }
  uint64_t Client() const { return core_->id; }

 private:
  static net::awaitable<void> Run(std::shared_ptr<Exchange> self) {
    vyx::Error e = co_await self->Attempt();
    if (e) self->failed_ = e;
    AsyncDeviceHttpClient::StartDone done = std::move(self->done_);
    done(std::move(e), self);
  }

  std::string Prefix() const {
    if (p_.request.target.empty()) return fmt::format("{} {:?}", p_.method, p_.request.url);
    return fmt::format("{} {:?}", p_.method, fmt::format("http://{}{}", key_, p_.request.target));
  }

  vyx::Error Fail(const std::string& text, const vyx::Error& identity = {}) {
    // Ended from outside: that is the reason, whatever the socket said.
    const vyx::Error& id = why_ ? *why_ : identity;
    std::string full = fmt::format("{}: {}", Prefix(), why_ ? reason_ : text);
    Drop();
    Finish();
    return id ? vyx::Error::Wrap(id, std::move(full)) : vyx::Error::New(std::move(full));
  }

  vyx::Error TimeOut() {
    return Fail(fmt::format("time-out of {} exceeded while {}", DurationText(p_.request.timeout),
                            headDone_ ? "reading the answer's body" : "awaiting the answer"),
                ErrDeviceTimeout);
  }

  vyx::Error TooLarge() {
    return Fail(fmt::format("the answer's body is larger than the {} allowed for it", SizeText(limit_)),
                ErrDeviceAnswerTooLarge);
  }

  void Drop() {
    if (conn_) PoolService::Close(*conn_);
    conn_.reset();
  }

  // The exchange is over: no timer, no registration.
  void Finish() {
    ended_ = true;
    ++timerGen_;
    if (timer_) timer_->cancel();
    std::lock_guard lock(life_->mu);
    if (life_->alive && registered_) pool_.Unregister(key_, this);
    registered_ = false;
  }

  // Closes the connection at `when`: the deadline, or the end of connecting.
  void ArmTimer(Clock::time_point when, bool connecting) {
    // A new arming ends the one before, also when there is no time to keep.
    const uint64_t gen = ++timerGen_;
    if (when == Clock::time_point::max()) {
      timer_->cancel();
      return;
    }
    timer_->expires_at(when);
    timer_->async_wait([weak = weak_from_this(), gen, connecting, when](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->timerGen_ != gen || self->ended_) return;
      if (when >= self->deadline_) {
        self->timedOut_ = true;
      } else if (connecting) {
        self->connectTimedOut_ = true;
      }
      if (self->conn_) PoolService::Close(*self->conn_);
    });
  }

  net::awaitable<vyx::Error> Connect() {
    reused_ = false;
    std::string host = p_.url.host;
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(host, ec);
    if (ec) {
      co_return Fail(fmt::format("connect {}: the host is no IP address", key_), ErrDeviceRequestInvalid);
    }
    const uint16_t port = p_.url.port.empty() ? 80 : static_cast<uint16_t>(std::stoi(p_.url.port));
    conn_ = std::make_shared<Conn>(*serial_, core_->id, key_);
    if (why_ != nullptr) co_return Fail("ended");
    const auto connectLimit = Clock::now() + core_->options.connectTimeout;
    ArmTimer(std::min(deadline_, connectLimit), true);
    co_await conn_->socket.async_connect(tcp::endpoint(address, port), net::redirect_error(net::use_awaitable, ec));
    ArmTimer(deadline_, false);
    if (timedOut_) co_return TimeOut();
    if (connectTimedOut_) {
      co_return Fail(fmt::format("connect {}: no answer within {}", key_, DurationText(core_->options.connectTimeout)),
                     ErrDeviceTimeout);
    }
    if (ec || why_ != nullptr) co_return Fail(fmt::format("connect {}: {}", key_, ec.message()));
    conn_->socket.set_option(tcp::no_delay(true), ec);
    co_return vyx::Error();
  }

  net::awaitable<vyx::Error> Reconnect() {
    retried_ = true;
    Drop();
    co_return co_await Connect();
  }

  net::awaitable<vyx::Error> Attempt() {
    if (core_->closed.load()) co_return Fail("device http client closed", ErrDeviceClientClosed);
    if (conn_) {
      ArmTimer(deadline_, false);
    } else if (vyx::Error e = co_await Connect()) {
      co_return e;
    }
    for (;;) {
      beast::error_code ec;
      size_t written = co_await Write(ec);
      if (ec) {
        // A kept-alive connection the device had just closed: nothing of this
        // request reached it, so a new connection may carry it.
        if (reused_ && !retried_ && written == 0 && !timedOut_ && why_ == nullptr) {
          if (vyx::Error e = co_await Reconnect()) co_return e;
          continue;
        }
        if (timedOut_) co_return TimeOut();
        co_return Fail(fmt::format("writing the request: {}", ec.message()));
      }
      co_await ReadHead(ec);
      if (ec) {
        const bool closedBeforeAnswer =
            ec == http::error::end_of_stream || ec == net::error::connection_reset || ec == net::error::eof;
        // The device closed a kept-alive connection as the request went out;
        // only a request that may run twice, or whose caller allows it, is sent again.
        if (reused_ && !retried_ && closedBeforeAnswer && why_ == nullptr && !timedOut_ &&
            (Idempotent(p_.method) || p_.request.repeatOnClosedIdle)) {
          if (vyx::Error e = co_await Reconnect()) co_return e;
          continue;
        }
        if (timedOut_) co_return TimeOut();
        if (ec == http::error::body_limit) {
          headDone_ = parser_->is_header_done();
          TakeHead();
          co_return TooLarge();
        }
        co_return Fail(fmt::format("reading the answer: {}", ec.message()));
      }
      headDone_ = true;
      TakeHead();
      // What fits the hold is read now; a longer body is the caller's to read.
      while (!parser_->is_done() && parser_->get().body().size() <= holdUpTo_) {
        // Bytes already read are parsed first; only an empty buffer grows.
        if (conn_->buffer.size() == 0) conn_->buffer.reserve(kBodyRead);
        co_await http::async_read_some(conn_->socket, conn_->buffer, *parser_,
                                       net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return BodyFailure(ec);
      }
      answer_.body = std::move(parser_->get().body());
      parser_->get().body().clear();
      if (parser_->is_done()) Complete();
      co_return vyx::Error();
    }
  }

  vyx::Error BodyFailure(const beast::error_code& ec) {
    if (timedOut_) return TimeOut();
    if (ec == http::error::body_limit) return TooLarge();
    return Fail(fmt::format("reading the answer's body: {}", ec.message()));
  }

  net::awaitable<size_t> Write(beast::error_code& ec) {
    http::request<http::span_body<const char>> message;
    message.method_string(p_.method);
    message.target(p_.url.target);
    message.version(11);
    message.set(http::field::host, p_.url.port.empty() ? p_.url.host : p_.url.host + ":" + p_.url.port);
    for (const auto& [name, value] : p_.request.headers) {
      if (!IsFramingHeader(name)) message.insert(name, value);
    }
    if (p_.request.body) {
      message.body() = http::span_body<const char>::value_type(p_.request.body->data(), p_.request.body->size());
      message.content_length(p_.request.body->size());
    } else if (p_.request.borrowedBody) {
      message.body() =
          http::span_body<const char>::value_type(p_.request.borrowedBody->data(), p_.request.borrowedBody->size());
      message.content_length(p_.request.borrowedBody->size());
    } else if (p_.method == "POST" || p_.method == "PUT" || p_.method == "PATCH") {
      message.content_length(0);
    }
    closeAsked_ = !message.keep_alive();
    http::request_serializer<http::span_body<const char>> sr(message);
    size_t n = co_await http::async_write(conn_->socket, sr, net::redirect_error(net::use_awaitable, ec));
    co_return n;
  }

  net::awaitable<void> ReadHead(beast::error_code& ec) {
    for (;;) {
      parser_.emplace();
      // Room for an announced length only under a cap: the device's number alone never decides an allocation.
      parser_->get().body().roomForLength = limit_ != std::numeric_limits<uint64_t>::max();
      parser_->body_limit(limit_);
      parser_->header_limit(kHeaderLimit);
      if (p_.method == "HEAD") parser_->skip(true);
      conn_->buffer.reserve(kKeepRead);
      co_await http::async_read_header(conn_->socket, conn_->buffer, *parser_,
                                       net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      const int status = parser_->get().result_int();
      if (status >= 100 && status < 200 && status != 101) continue;  // an interim answer: the final one follows
      co_return;
    }
  }

  void TakeHead() {
    if (!parser_ || !headDone_) return;
    const auto& res = parser_->get();
    answer_.status = res.result_int();
    answer_.reason = std::string(res.reason());
    answer_.headers.clear();
    for (const auto& f : res) answer_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (auto n = parser_->content_length()) length_ = *n;
  }

  // The answer was read to its end: the connection goes back to the pool.
  void Complete() {
    const auto& res = parser_->get();
    const bool keep = res.keep_alive() && !closeAsked_ && answer_.status != 101 && conn_->buffer.size() == 0 &&
                      why_ == nullptr && !timedOut_;
    ConnPtr conn = std::move(conn_);
    Finish();
    if (conn->buffer.capacity() > kKeepRead) conn->buffer.shrink_to_fit();
    if (!keep) {
      PoolService::Close(*conn);
      return;
    }
    std::lock_guard lock(life_->mu);
    if (life_->alive) pool_.PutIdle(*core_, key_, std::move(conn));
  }

  void ReadInTurn(std::string& out, std::function<void(vyx::Result<size_t>)> done) {
    if (failed_) return done(failed_);
    if (ended_ && !parser_) return done(size_t{0});
    if (why_ != nullptr && !ended_) {
      failed_ = Fail("ended");
      return done(failed_);
    }
    if (std::string& body = parser_->get().body(); !body.empty()) return done(TakeBuffered(body, out));
    if (parser_->is_done() || ended_) {
      if (!ended_) Complete();
      parser_.reset();
      return done(size_t{0});
    }
    conn_->buffer.reserve(kBodyRead);
    http::async_read_some(
        conn_->socket, conn_->buffer, *parser_,
        net::bind_executor(*serial_, [self = shared_from_this(), &out, done = std::move(done)](beast::error_code ec,
                                                                                             size_t) mutable {
          if (ec) {
            self->failed_ = self->BodyFailure(ec);
            return done(self->failed_);
          }
          self->ReadInTurn(out, std::move(done));
        }));
  }

  std::shared_ptr<ClientCore> core_;
  PoolService& pool_;
  std::shared_ptr<Life> life_;
  PreparedRequest p_;
  const std::string key_;
  const uint64_t holdUpTo_;
  const uint64_t limit_;
  AsyncDeviceHttpClient::StartDone done_;
  std::optional<Serial> serial_;  // dropped with the io_context
  std::optional<net::steady_timer> timer_;
  Clock::time_point deadline_;
  uint64_t timerGen_ = 0;
  ConnPtr conn_;
  std::optional<http::response_parser<AnswerBody>> parser_;
  DeviceHttpResponse answer_;
  std::optional<uint64_t> length_;
  vyx::Error failed_;
  const vyx::Error* why_ = nullptr;  // set once ended from outside
  std::string reason_;
  bool registered_ = false;
  bool ended_ = false;
  bool reused_ = false;
  bool retried_ = false;
  bool headDone_ = false;
  bool closeAsked_ = false;
  bool timedOut_ = false;
  bool connectTimedOut_ = false;
};

std::vector<std::shared_ptr<Exchange>> PoolService::Cancel(uint64_t client, std::string_view key,
                                                           const vyx::Error& why, const std::string& reason) {
  std::vector<std::shared_ptr<Exchange>> stopped;
  std::lock_guard hold(life_->mu);
  if (!life_->alive) return stopped;
  std::lock_guard lock(mu_);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (!key.empty() && it->first != key) {
      ++it;
      continue;
    }
    for (Exchange* x : it->second.inflight) {
      if (x->Client() != client) continue;
      if (auto self = x->weak_from_this().lock()) {
        self->StopLocked(why, reason);
        stopped.push_back(std::move(self));
      }
    }
    std::erase_if(it->second.idle, [&](const ConnPtr& c) {
      if (c->client != client) return false;
      net::post(c->serial, [c] { Close(*c); });
      return true;
    });
    it = it->second.idle.empty() && it->second.inflight.empty() ? devices_.erase(it) : std::next(it);
  }
  return stopped;
}

void PoolService::shutdown() {
  Unlist();
  std::lock_guard hold(life_->mu);
  life_->alive = false;
  std::lock_guard lock(mu_);
  down_ = true;
  // No handler runs any more: sockets and timers close while their io_context stands.
  for (auto& [key, device] : devices_) {
    for (ConnPtr& c : device.idle) Close(*c);
    for (Exchange* x : device.inflight) x->ReleaseOnShutdown();
  }
  devices_.clear();
}

std::atomic<uint64_t> gNextClient{1};

class Client final : public AsyncDeviceHttpClient {
 public:
  explicit Client(DeviceHttpOptions options) : core_(std::make_shared<ClientCore>()) {
    core_->id = gNextClient.fetch_add(1);
    core_->options = options;
  }

  ~Client() override {
    core_->closed.store(true);
    CancelAll({}, ErrDeviceClientClosed, "device http client closed");
  }

  std::shared_ptr<AsyncDeviceExchange> Start(net::io_context& io, DeviceHttpRequest request, uint64_t holdUpTo,
                                             StartDone done) override {
    vyx::Error refused;
    vyx::Result<PreparedRequest> prepared = PrepareRequest(std::move(request));
    if (!prepared.ok()) {
      refused = prepared.error();
    } else if (prepared->request.bodySource) {
      refused = vyx::Error::Wrap(ErrDeviceRequestInvalid, "a body read as it comes is not sent from an event loop");
    }
    if (refused) {
      auto x = std::make_shared<Refused>();
      net::post(io, [x, done = std::move(done), refused]() { done(refused, x); });
      return x;
    }
    PoolService& pool = net::use_service<PoolService>(io);
    ConnPtr idle = pool.TakeIdle(core_->id, prepared->url.Key());
    if (!idle) idle = Adopt(io, pool, prepared->url.Key());
    const Serial serial = idle ? idle->serial : netlib::SerialExecutor(io);
    auto x = std::make_shared<Exchange>(core_, pool, std::move(prepared.value()), holdUpTo, std::move(done), serial);
    x->Begin(std::move(idle));
    return x;
  }

  void CancelDevice(std::string_view deviceKey) override {
    if (deviceKey.empty()) return;
    const std::string reason = fmt::format("device {} left the device table", deviceKey);
    CancelAll(deviceKey, ErrDeviceCancelled, reason);
  }

 private:
  // A request refused before it started.
  struct Refused final : AsyncDeviceExchange {
    DeviceHttpResponse answer;
    DeviceHttpResponse& Answer() noexcept override { return answer; }
    bool Ended() const noexcept override { return false; }
    std::optional<uint64_t> Length() const noexcept override { return std::nullopt; }
    void Read(std::string&, std::function<void(vyx::Result<size_t>)> done) override {
      done(vyx::Error::Wrap(ErrDeviceRequestInvalid, "the request was refused"));
    }
    void Cancel() override {}
  };

  // An idle connection to the device kept by another io_context's pool,
  // moved to `io`: asked for only when `io`'s own pool has none, so that a
  // kept-alive connection serves the next request whichever event loop it
  // came to, and then stays with that loop.
  ConnPtr Adopt(net::io_context& io, PoolService& own, const std::string& key) {
    ConnPtr found;
    {
      std::lock_guard lock(gPoolsMu);
      for (PoolService* p : gPools) {
        if (p != &own && (found = p->TakeIdle(core_->id, key))) break;
      }
    }
    if (!found) return nullptr;
    // Idle and taken from its pool: nothing else touches it. Its idle timer
    // finds it gone from the pool and lets it be.
    auto moved = std::make_shared<Conn>(netlib::SerialExecutor(io), core_->id, key);
    auto socket = netlib::MoveSocket(found->socket, moved->serial);
    if (!socket) {
      // Still its own when the move failed before taking it.
      if (found->socket.is_open()) net::post(found->serial, [found] { PoolService::Close(*found); });
      return nullptr;
    }
    moved->socket = std::move(*socket);
    return moved;
  }

  void CancelAll(std::string_view key, const vyx::Error& why, const std::string& reason) {
    std::vector<std::shared_ptr<Exchange>> stopped;
    {
      std::lock_guard lock(gPoolsMu);
      for (PoolService* pool : gPools) {
        auto some = pool->Cancel(core_->id, key, why, reason);
        stopped.insert(stopped.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
      }
    }
  }

  std::shared_ptr<ClientCore> core_;
};

}  // namespace

std::unique_ptr<AsyncDeviceHttpClient> NewAsyncDeviceHttpClient(DeviceHttpOptions options) {
  return std::make_unique<Client>(options);
}

AsyncDeviceHttpClient& SharedAsyncDeviceHttpClient() {
  // Never destroyed: exchanges may still run while the process ends.
  static AsyncDeviceHttpClient* shared = NewAsyncDeviceHttpClient().release();
  return *shared;
}

}  // namespace pylora
