// The device HTTP client on Beast. Each call runs on a strand of its own on the
// device I/O service; its caller waits on a future. Connections are kept per
// device key and handed from one call to the next through the pool, never
// while an operation is pending on them.
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "common/request/device_http_client.h"
#include "common/request/device_io.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = net::strand<net::io_context::executor_type>;

constexpr size_t kHeaderLimit = 64 * 1024;
// Idle connections are looked at this often at most.
constexpr std::chrono::milliseconds kSweepPeriod{10000};

std::string DurationText(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  return fmt::format("{}ms", ms);
}

bool Idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

bool SafeHeader(std::string_view name, std::string_view value) {
  if (name.empty() || !ValidDeviceMethod(name)) return false;  // a field name is a token, as a method is
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool IsFramingHeader(std::string_view name) {
  auto eq = [&](std::string_view other) {
    if (name.size() != other.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(name[i])) != other[i]) return false;
    }
    return true;
  };
  return eq("host") || eq("content-length") || eq("transfer-encoding");
}

struct Conn {
  explicit Conn(net::io_context& io) : socket(io) {}
  tcp::socket socket;
  beast::flat_buffer buffer;
  Clock::time_point idleSince;
};
using ConnPtr = std::unique_ptr<Conn>;

void CloseConn(Conn& c) {
  beast::error_code ec;
  c.socket.close(ec);
}

// Whether an idle connection can carry another request: the device has
// neither closed it nor sent anything unasked.
bool StillUsable(Conn& c) {
  if (!c.socket.is_open() || c.buffer.size() != 0) return false;
  char byte;
  ssize_t n = ::recv(c.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class Call;

// What the client's calls share: the pool, the calls in flight per device,
// the closed flag.
class State : public std::enable_shared_from_this<State> {
 public:
  State(net::io_context& io, DeviceHttpOptions options)
      : io_(io), options_(options), sweepStrand_(net::make_strand(io)), sweep_(sweepStrand_) {}

  net::io_context& Io() { return io_; }
  const DeviceHttpOptions& Options() const { return options_; }

  bool Begin(const std::string& key, const std::shared_ptr<Call>& call) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    calls_[key].emplace(call.get(), call);
    ++active_;
    return true;
  }

  void End(const std::string& key, Call* call) {
    std::lock_guard lock(mu_);
    auto it = calls_.find(key);
    if (it != calls_.end() && it->second.erase(call) > 0) {
      if (it->second.empty()) calls_.erase(it);
      --active_;
      ended_.notify_all();
    }
  }

  ConnPtr TakeIdle(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return nullptr;
    auto now = Clock::now();
    // The most recently used first: it is the least likely to have timed out.
    while (!it->second.empty()) {
      ConnPtr c = std::move(it->second.back());
      it->second.pop_back();
      if (now - c->idleSince < options_.idleTimeout && StillUsable(*c)) {
        if (it->second.empty()) idle_.erase(it);
        return c;
      }
      CloseConn(*c);
    }
    idle_.erase(it);
    return nullptr;
  }

  void PutIdle(const std::string& key, ConnPtr conn) {
    std::lock_guard lock(mu_);
    std::vector<ConnPtr>& list = idle_[key];
    if (closed_ || list.size() >= options_.maxIdlePerDevice) {
      CloseConn(*conn);
      if (list.empty()) idle_.erase(key);
      return;
    }
    conn->idleSince = Clock::now();
    list.push_back(std::move(conn));
    if (!sweepArmed_) {
      sweepArmed_ = true;
      ArmSweep();
    }
  }

  std::vector<std::shared_ptr<Call>> TakeDevice(const std::string& key) {
    std::vector<std::shared_ptr<Call>> out;
    std::lock_guard lock(mu_);
    if (auto it = idle_.find(key); it != idle_.end()) {
      for (ConnPtr& c : it->second) CloseConn(*c);
      idle_.erase(it);
    }
    if (auto it = calls_.find(key); it != calls_.end()) {
      for (auto& [p, call] : it->second) out.push_back(call);
    }
    return out;
  }

  std::vector<std::shared_ptr<Call>> TakeAllAndClose() {
    std::vector<std::shared_ptr<Call>> out;
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [key, list] : idle_) {
      for (ConnPtr& c : list) CloseConn(*c);
    }
    idle_.clear();
    for (auto& [key, calls] : calls_) {
      for (auto& [p, call] : calls) out.push_back(call);
    }
    net::post(sweepStrand_, [self = shared_from_this()] { self->sweep_.cancel(); });
    return out;
  }

  void WaitAllEnded() {
    std::unique_lock lock(mu_);
    ended_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  // Under mu_.
  void ArmSweep() {
    std::weak_ptr<State> weak = weak_from_this();
    auto period = std::min<std::chrono::milliseconds>(options_.idleTimeout, kSweepPeriod);
    net::post(sweepStrand_, [weak, period] {
      auto self = weak.lock();
      if (!self) return;
      self->sweep_.expires_after(period);
      self->sweep_.async_wait([weak](beast::error_code ec) {
        if (ec == net::error::operation_aborted) return;
        if (auto s = weak.lock()) s->Sweep();
      });
    });
  }

  void Sweep() {
    std::lock_guard lock(mu_);
    sweepArmed_ = false;
    if (closed_) return;
    auto now = Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      std::vector<ConnPtr>& list = it->second;
      for (auto c = list.begin(); c != list.end();) {
        if (now - (*c)->idleSince >= options_.idleTimeout || !StillUsable(**c)) {
          CloseConn(**c);
          c = list.erase(c);
        } else {
          ++c;
        }
      }
      it = list.empty() ? idle_.erase(it) : std::next(it);
    }
    if (!idle_.empty()) {
      sweepArmed_ = true;
      ArmSweep();
    }
  }

  net::io_context& io_;
  const DeviceHttpOptions options_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool closed_ = false;
  size_t active_ = 0;
  std::unordered_map<std::string, std::unordered_map<Call*, std::shared_ptr<Call>>> calls_;
  std::unordered_map<std::string, std::vector<ConnPtr>> idle_;
  Strand sweepStrand_;
  net::steady_timer sweep_;
  bool sweepArmed_ = false;
};

// One request from start to answer; every step runs on its strand.
class Call : public std::enable_shared_from_this<Call> {
 public:
  Call(std::shared_ptr<State> state, DeviceHttpRequest request, DeviceUrl url, std::string method)
      : state_(std::move(state)),
        strand_(net::make_strand(state_->Io())),
        request_(std::move(request)),
        url_(std::move(url)),
        key_(url_.Key()),
        method_(std::move(method)),
        deadline_(strand_),
        connectTimer_(strand_),
        resolver_(strand_) {
    message_.method_string(method_);
    message_.target(url_.target);
    message_.version(11);
    message_.set(http::field::host, url_.port.empty() ? url_.host : url_.host + ":" + url_.port);
    for (const auto& [name, value] : request_.headers) {
      if (!IsFramingHeader(name)) message_.insert(name, value);
    }
    if (request_.body) {
      message_.body() = http::span_body<const char>::value_type(request_.body->data(), request_.body->size());
      message_.content_length(request_.body->size());
    } else if (request_.borrowedBody) {
      message_.body() = http::span_body<const char>::value_type(request_.borrowedBody->data(), request_.borrowedBody->size());
      message_.content_length(request_.borrowedBody->size());
    } else if (method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
      message_.content_length(0);
    }
    closeAsked_ = !message_.keep_alive();
  }

  const std::string& Key() const { return key_; }
  std::future<vyx::Result<DeviceHttpResponse>> Future() { return promise_.get_future(); }

  void Start() {
    net::post(strand_, [self = shared_from_this()] { self->Begin(); });
  }

  void Cancel(const vyx::Error& identity, std::string text) {
    net::post(strand_, [self = shared_from_this(), identity, text = std::move(text)] { self->Fail(text, identity); });
  }

 private:
  std::string Prefix() const { return fmt::format("{} {:?}", method_, request_.url); }

  void Begin() {
    if (done_) return;
    if (request_.timeout > std::chrono::nanoseconds::zero()) {
      // Far beyond any real limit, and short of the clock's overflow.
      deadline_.expires_after(std::min<std::chrono::nanoseconds>(request_.timeout, std::chrono::hours(24 * 365 * 100)));
      deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec == net::error::operation_aborted || self->done_) return;
        self->Fail(fmt::format("time-out of {} exceeded while {}", DurationText(self->request_.timeout),
                               self->headDone_ ? "reading the answer's body" : "awaiting the answer"),
                   ErrDeviceTimeout);
      });
    }
    conn_ = state_->TakeIdle(key_);
    if (conn_) {
      reused_ = true;
      Write();
    } else {
      Connect();
    }
  }

  void Connect() {
    reused_ = false;
    conn_ = std::make_unique<Conn>(state_->Io());
    connecting_ = true;
    connectTimer_.expires_after(state_->Options().connectTimeout);
    connectTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec == net::error::operation_aborted || self->done_ || !self->connecting_) return;
      self->Fail(fmt::format("connect {}: no answer within {}", self->key_,
                             DurationText(self->state_->Options().connectTimeout)),
                 ErrDeviceTimeout);
    });
    std::string host = url_.host;
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    std::string port = url_.port.empty() ? "80" : url_.port;
    beast::error_code ec;
    net::ip::address address = net::ip::make_address(host, ec);
    if (!ec) {
      tcp::endpoint endpoint(address, static_cast<uint16_t>(std::stoi(port)));
      conn_->socket.async_connect(endpoint, net::bind_executor(strand_, [self = shared_from_this()](beast::error_code e) {
                                    self->OnConnected(e);
                                  }));
      return;
    }
    resolver_.async_resolve(host, port, [self = shared_from_this()](beast::error_code e, tcp::resolver::results_type r) {
      if (self->done_) return;
      if (e) {
        self->Fail(fmt::format("lookup {}: {}", self->url_.host, e.message()));
        return;
      }
      net::async_connect(self->conn_->socket, r,
                         net::bind_executor(self->strand_, [self](beast::error_code e2, const tcp::endpoint&) {
                           self->OnConnected(e2);
                         }));
    });
  }

  void OnConnected(beast::error_code ec) {
    if (done_) return;
    connecting_ = false;
    connectTimer_.cancel();
    if (ec) {
      Fail(fmt::format("connect {}: {}", key_, ec.message()));
      return;
    }
    beast::error_code ignored;
    conn_->socket.set_option(tcp::no_delay(true), ignored);
    Write();
  }

  void Write() {
    http::async_write(conn_->socket, message_,
                      net::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t written) {
                        self->OnWritten(ec, written);
                      }));
  }

  void OnWritten(beast::error_code ec, size_t written) {
    if (done_) return;
    if (ec) {
      // A kept-alive connection the device had just closed: nothing of this
      // request reached it, so a new connection may carry it.
      if (reused_ && !retried_ && written == 0) {
        Reconnect();
        return;
      }
      Fail(fmt::format("writing the request: {}", ec.message()));
      return;
    }
    ReadHead();
  }

  void Reconnect() {
    retried_ = true;
    CloseConn(*conn_);
    Connect();
  }

  void ReadHead() {
    parser_.emplace();
    parser_->body_limit(state_->Options().bodyLimit);
    parser_->header_limit(kHeaderLimit);
    if (method_ == "HEAD") parser_->skip(true);
    http::async_read_header(conn_->socket, conn_->buffer, *parser_,
                            net::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->OnHead(ec);
                            }));
  }

  void OnHead(beast::error_code ec) {
    if (done_) return;
    if (ec) {
      bool closedBeforeAnswer = ec == http::error::end_of_stream || ec == net::error::connection_reset ||
                                ec == net::error::eof;
      // The device closed a kept-alive connection as the request went out;
      // only a request that may run twice is sent again.
      if (reused_ && !retried_ && closedBeforeAnswer && (Idempotent(method_) || request_.repeatOnClosedIdle)) {
        Reconnect();
        return;
      }
      Fail(fmt::format("reading the answer: {}", ec.message()));
      return;
    }
    int status = parser_->get().result_int();
    if (status >= 100 && status < 200 && status != 101) {
      ReadHead();  // an interim answer: the final one follows
      return;
    }
    headDone_ = true;
    if (parser_->is_done()) {
      Finish();
      return;
    }
    http::async_read(conn_->socket, conn_->buffer, *parser_,
                     net::bind_executor(strand_, [self = shared_from_this()](beast::error_code e, size_t) {
                       if (self->done_) return;
                       if (e) {
                         self->Fail(fmt::format("reading the answer's body: {}", e.message()));
                         return;
                       }
                       self->Finish();
                     }));
  }

  DeviceHttpResponse Head() {
    DeviceHttpResponse out;
    if (!parser_ || !headDone_) return out;
    const auto& res = parser_->get();
    out.status = res.result_int();
    out.reason = std::string(res.reason());
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return out;
  }

  void StopTimers() {
    deadline_.cancel();
    connectTimer_.cancel();
    resolver_.cancel();
  }

  void Finish() {
    done_ = true;
    StopTimers();
    DeviceHttpResponse out = Head();
    auto& res = parser_->get();
    out.body = std::move(res.body());
    bool keep = res.keep_alive() && !closeAsked_ && out.status != 101 && conn_->buffer.size() == 0;
    if (keep) {
      state_->PutIdle(key_, std::move(conn_));
    } else {
      CloseConn(*conn_);
    }
    state_->End(key_, this);
    promise_.set_value(std::move(out));
  }

  void Fail(const std::string& text, const vyx::Error& identity = {}) {
    if (done_) return;
    done_ = true;
    StopTimers();
    if (conn_) CloseConn(*conn_);
    std::string full = fmt::format("{}: {}", Prefix(), text);
    vyx::Error err = identity ? vyx::Error::Wrap(identity, std::move(full)) : vyx::Error::New(std::move(full));
    state_->End(key_, this);
    promise_.set_value(vyx::Result<DeviceHttpResponse>(Head(), std::move(err)));
  }

  std::shared_ptr<State> state_;
  Strand strand_;
  DeviceHttpRequest request_;
  DeviceUrl url_;
  std::string key_;
  std::string method_;
  // Written straight from the caller's body (kept in request_, or borrowed).
  http::request<http::span_body<const char>> message_;
  bool closeAsked_ = false;
  net::steady_timer deadline_;
  net::steady_timer connectTimer_;
  tcp::resolver resolver_;
  ConnPtr conn_;
  std::optional<http::response_parser<http::string_body>> parser_;
  bool done_ = false;
  bool connecting_ = false;
  bool reused_ = false;
  bool retried_ = false;
  bool headDone_ = false;
  std::promise<vyx::Result<DeviceHttpResponse>> promise_;
};

class BeastDeviceHttpClient final : public DeviceHttpClient {
 public:
  BeastDeviceHttpClient(std::shared_ptr<DeviceIo> io, DeviceHttpOptions options)
      : io_(std::move(io)), state_(std::make_shared<State>(io_->Context(), options)) {}

  ~BeastDeviceHttpClient() override {
    for (const auto& call : state_->TakeAllAndClose()) {
      call->Cancel(ErrDeviceClientClosed, "device http client closed");
    }
    state_->WaitAllEnded();
  }

  vyx::Result<DeviceHttpResponse> Do(DeviceHttpRequest request) override {
    if (io_->OnIoThread()) {
      return vyx::Error::New(fmt::format("{} {:?}: a device request may not block an I/O thread", request.method, request.url));
    }
    std::string method = request.method.empty() ? "GET" : request.method;
    if (!ValidDeviceMethod(method)) {
      return vyx::Error::Wrap(ErrDeviceRequestInvalid, fmt::format("invalid method {:?}", method));
    }
    vyx::Result<DeviceUrl> url = ParseDeviceUrl(request.url);
    if (!url.ok()) return url.error();
    for (const auto& [name, value] : request.headers) {
      if (!SafeHeader(name, value)) {
        return vyx::Error::New(fmt::format("{} {:?}: invalid header field {:?}", method, request.url, name));
      }
    }
    auto call = std::make_shared<Call>(state_, std::move(request), std::move(url.value()), std::move(method));
    std::future<vyx::Result<DeviceHttpResponse>> answer = call->Future();
    if (!state_->Begin(call->Key(), call)) {
      return vyx::Error::Wrap(ErrDeviceClientClosed, "device http client closed");
    }
    call->Start();
    call.reset();
    try {
      vyx::ScopedBlocking blocking;  // the device may take long: the caller's pool may start another worker
      return answer.get();
    } catch (const std::future_error&) {
      // The I/O service went away with the call still pending.
      return vyx::Error::Wrap(ErrDeviceClientClosed, "device I/O service stopped");
    }
  }

  void CancelDevice(std::string_view deviceKey) override {
    std::string key(deviceKey);
    for (const auto& call : state_->TakeDevice(key)) {
      call->Cancel(ErrDeviceCancelled, fmt::format("device {} left the device table", key));
    }
  }

 private:
  std::shared_ptr<DeviceIo> io_;
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<DeviceHttpClient> NewDeviceHttpClient(std::shared_ptr<DeviceIo> io, DeviceHttpOptions options) {
  return std::make_unique<BeastDeviceHttpClient>(std::move(io), options);
}

DeviceHttpClient& SharedDeviceHttpClient() {
  // Never destroyed, like the service it runs on.
  static DeviceHttpClient* shared = NewDeviceHttpClient(DeviceIo::Shared()).release();
  return *shared;
}

}  // namespace pylora
