// The device HTTP client. A call runs on its caller's thread, a worker that
// may block, with non-blocking sockets and poll(): no hand-over to another
// thread and back for each request, which is what a forwarding proxy pays
// most for. Connections are kept per device key and handed from one call to
// the next through the pool; a call in flight can be ended at once by
// shutting its socket down.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "common/request/device_http_client.h"
#include "common/request/device_http_detail.h"
#include "common/request/device_io.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// A streamed request body is sent in pieces of this size at most.
constexpr size_t kPieceSize = 64 * 1024;
// Idle connections are looked at this often at most.
constexpr std::chrono::milliseconds kSweepPeriod{10000};

using devicehttp::AnswerBody;
using devicehttp::DurationText;
using devicehttp::Idempotent;
using devicehttp::IsFramingHeader;
using devicehttp::kHeaderLimit;
using devicehttp::SizeText;

struct Conn {
  int fd = -1;
  beast::flat_buffer buffer;  // bytes read past the last answer (must stay empty to be reused)
  Clock::time_point idleSince;
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
};
using ConnPtr = std::unique_ptr<Conn>;

// Whether an idle connection can carry another request: the device has
// neither closed it nor sent anything unasked.
bool StillUsable(const Conn& c) {
  if (c.fd < 0 || c.buffer.size() != 0) return false;
  char byte;
  ssize_t n = ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// One call in flight, as CancelDevice and the destructor see it.
struct InFlight {
  int fd = -1;                // shut down to end the call at once; -1 between connections
  const vyx::Error* why = nullptr;  // set once the call is ended from outside
  std::string reason;
};

// A socket with the call's deadline, for Beast's synchronous reads and
// writes: every wait is a poll() bounded by what is left of the deadline.
class DeadlineStream {
 public:
  DeadlineStream(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  bool TimedOut() const { return timedOut_; }
  size_t Written() const { return written_; }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    iovec iov[16];
    int n = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && n < 16; ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      iov[n++] = {b.data(), b.size()};
    }
    if (n == 0) return 0;
    for (;;) {
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(n);
      ssize_t r = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
      if (r > 0) {
        ec = {};
        return static_cast<size_t>(r);
      }
      if (r == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
      if (!Wait(POLLIN, ec)) return 0;
    }
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
    iovec iov[64];
    int n = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && n < 64; ++it) {
      net::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[n++] = {const_cast<void*>(b.data()), b.size()};
    }
    if (n == 0) return 0;
    for (;;) {
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(n);
      ssize_t r = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r >= 0) {
        ec = {};
        written_ += static_cast<size_t>(r);
        return static_cast<size_t>(r);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
      if (!Wait(POLLOUT, ec)) return 0;
    }
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  bool Wait(short events, beast::error_code& ec) {
    for (;;) {
      int ms = -1;
      if (deadline_ != Clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) {
          timedOut_ = true;
          ec = net::error::timed_out;
          return false;
        }
        ms = static_cast<int>(std::min<int64_t>(left, 3600 * 1000));
      }
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, ms);
      if (r > 0) return true;  // readable, writable, or hung up: the next call tells
      if (r < 0 && errno != EINTR) {
        ec = beast::error_code(errno, beast::system_category());
        return false;
      }
    }
  }

  int fd_;
  Clock::time_point deadline_;
  bool timedOut_ = false;
  size_t written_ = 0;
};

class SyncDeviceHttpClient final : public DeviceHttpClient {
 public:
  SyncDeviceHttpClient(std::shared_ptr<DeviceIo> io, DeviceHttpOptions options)
      : io_(std::move(io)), options_(options), answerLimit_(options.bodyLimit) {
    sweeper_->client = this;
  }

  ~SyncDeviceHttpClient() override {
    {
      // A sweep under way ends first; later ones find no client.
      std::lock_guard lock(sweeper_->mu);
      sweeper_->client = nullptr;
    }
    std::unique_lock lock(mu_);
    closed_ = true;
    if (sweepTimer_) sweepTimer_->Cancel();
    idle_.clear();
    for (auto& [key, calls] : inflight_) {
      for (InFlight* c : calls) End(*c, ErrDeviceClientClosed, "device http client closed");
    }
    ended_.wait(lock, [&] { return inflight_.empty(); });
  }

  vyx::Result<DeviceHttpResponse> Do(DeviceHttpRequest request) override {
    auto call = Prepare(std::move(request));
    if (!call.ok()) return call.error();
    vyx::ScopedBlocking blocking;  // the device may take long: the caller's pool may start another worker
    Exchange x{*this, call->request, call->url, call->method};
    return x.Run();
  }

  vyx::Result<std::unique_ptr<DeviceAnswerStream>> Open(DeviceHttpRequest request) override {
    auto call = Prepare(std::move(request));
    if (!call.ok()) return call.error();
    auto owned = std::make_unique<Call>(std::move(call.value()));
    auto x = std::make_unique<Exchange>(*this, owned->request, owned->url, owned->method, true);
    vyx::Result<DeviceHttpResponse> head;
    {
      vyx::ScopedBlocking blocking;
      head = x->RunHead();
    }
    if (!head.ok()) return head.error();
    return std::unique_ptr<DeviceAnswerStream>(new AnswerStream(std::move(owned), std::move(x), std::move(head.value())));
  }

  // A request checked and taken apart, owned while it runs.
  struct Call {
    DeviceHttpRequest request;
    DeviceUrl url;
    std::string method;
  };

  vyx::Result<Call> Prepare(DeviceHttpRequest request) {
    if (io_ && io_->OnIoThread()) {
      return vyx::Error::New(fmt::format("{} {:?}: a device request may not block an I/O thread", request.method, request.url));
    }
    vyx::Result<devicehttp::PreparedRequest> prepared = devicehttp::PrepareRequest(std::move(request));
    if (!prepared.ok()) return prepared.error();
    return Call{std::move(prepared->request), std::move(prepared->url), std::move(prepared->method)};
  }

  void SetAnswerLimit(uint64_t bytes) override { answerLimit_.store(bytes > 0 ? bytes : options_.bodyLimit); }

  void CancelDevice(std::string_view deviceKey) override {
    std::string key(deviceKey);
    std::lock_guard lock(mu_);
    idle_.erase(key);
    auto it = inflight_.find(key);
    if (it == inflight_.end()) return;
    for (InFlight* c : it->second) End(*c, ErrDeviceCancelled, fmt::format("device {} left the device table", key));
  }

 private:
  // Under mu_: marks a call ended from outside and wakes it.
  static void End(InFlight& c, const vyx::Error& why, std::string reason) {
    if (c.why != nullptr) return;
    c.why = &why;
    c.reason = std::move(reason);
    if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }

  // One request from start to answer, on the caller's thread.
  class Exchange {
   public:
    Exchange(SyncDeviceHttpClient& client, const DeviceHttpRequest& request, const DeviceUrl& url,
             const std::string& method, bool streamed = false)
        : client_(client),
          request_(request),
          url_(url),
          key_(url.Key()),
          method_(method),
          limit_(streamed ? std::numeric_limits<uint64_t>::max()
                          : request.answerLimit > 0 ? request.answerLimit : client.answerLimit_.load()),
          streamed_(streamed) {
      deadline_ = request.timeout > std::chrono::nanoseconds::zero()
                      ? Clock::now() + std::min<std::chrono::nanoseconds>(request.timeout, std::chrono::hours(24 * 365))
                      : Clock::time_point::max();
    }

    vyx::Result<DeviceHttpResponse> Run() {
      if (!Begin()) return vyx::Error::Wrap(ErrDeviceClientClosed, "device http client closed");
      vyx::Result<DeviceHttpResponse> out = Attempt();
      Finish();
      return out;
    }

    // Up to the answer's head; the body follows through ReadSome.
    vyx::Result<DeviceHttpResponse> RunHead() {
      if (!Begin()) return vyx::Error::Wrap(ErrDeviceClientClosed, "device http client closed");
      vyx::Result<DeviceHttpResponse> out = Attempt();
      if (!out.ok()) Finish();
      return out;
    }

    std::optional<uint64_t> Length() const {
      if (!parser_) return std::nullopt;
      if (auto n = parser_->content_length()) return *n;
      return std::nullopt;
    }

    // The next piece of a streamed body, appended to `out`; 0 at the end,
    // when the connection has gone back to the pool.
    vyx::Result<size_t> ReadSome(std::string& out) {
      if (finished_) return size_t{0};
      for (;;) {
        if (std::string& body = parser_->get().body(); !body.empty()) return devicehttp::TakeBuffered(body, out);
        if (parser_->is_done()) {
          (void)Done();
          Finish();
          finished_ = true;
          return size_t{0};
        }
        DeadlineStream stream(conn_->fd, deadline_);
        beast::error_code ec;
        {
          // Only a read that has nothing buffered may wait on the device.
          std::optional<vyx::ScopedBlocking> blocking;
          if (conn_->buffer.size() == 0) blocking.emplace();
          http::read_some(stream, conn_->buffer, *parser_, ec);
        }
        if (ec) {
          vyx::Result<DeviceHttpResponse> failed = stream.TimedOut()
                                                       ? TimeOut()
                                                       : Fail(fmt::format("reading the answer's body: {}", ec.message()));
          Finish();
          finished_ = true;
          return failed.error();
        }
      }
    }

    // The body was not read to its end: the connection closes.
    void Abandon() {
      if (finished_) return;
      Drop();
      Finish();
      finished_ = true;
    }

    void Stop() {
      std::lock_guard lock(client_.mu_);
      End(self_, ErrDeviceCancelled, "the answer's reader stopped");
    }

   private:
    std::string Prefix() const {
      if (request_.target.empty()) return fmt::format("{} {:?}", method_, request_.url);
      return fmt::format("{} {:?}", method_, fmt::format("http://{}{}", key_, request_.target));
    }

    vyx::Result<DeviceHttpResponse> Fail(const std::string& text, const vyx::Error& identity = {}) {
      // Ended from outside: that is the reason, whatever the socket said.
      const vyx::Error* why = nullptr;
      std::string reason;
      {
        std::lock_guard lock(client_.mu_);
        why = self_.why;
        reason = self_.reason;
      }
      const vyx::Error& id = why ? *why : identity;
      std::string full = fmt::format("{}: {}", Prefix(), why ? reason : text);
      vyx::Error err = id ? vyx::Error::Wrap(id, std::move(full)) : vyx::Error::New(std::move(full));
      Drop();
      return vyx::Result<DeviceHttpResponse>(Head(), std::move(err));
    }

    bool Begin() {
      std::lock_guard lock(client_.mu_);
      if (client_.closed_) return false;
      client_.inflight_[key_].push_back(&self_);
      return true;
    }

    void Finish() {
      std::lock_guard lock(client_.mu_);
      auto it = client_.inflight_.find(key_);
      if (it != client_.inflight_.end()) {
        std::erase(it->second, &self_);
        if (it->second.empty()) client_.inflight_.erase(it);
      }
      client_.ended_.notify_all();
    }

    // Makes `conn_` the call's connection, visible to CancelDevice; false when ended already.
    bool Adopt(ConnPtr conn) {
      std::lock_guard lock(client_.mu_);
      conn_ = std::move(conn);
      self_.fd = conn_ ? conn_->fd : -1;
      if (self_.why != nullptr && self_.fd >= 0) ::shutdown(self_.fd, SHUT_RDWR);
      return self_.why == nullptr;
    }

    void Drop() {
      std::lock_guard lock(client_.mu_);
      self_.fd = -1;
      conn_.reset();
    }

    vyx::Result<DeviceHttpResponse> Attempt() {
      // A body read as it comes cannot be sent again if a kept-alive
      // connection turns out closed under it: it takes a new one.
      ConnPtr idle = request_.bodySource ? nullptr : client_.TakeIdle(key_);
      reused_ = idle != nullptr;
      if (idle) {
        if (!Adopt(std::move(idle))) return Fail("ended");
      } else if (auto e = Connect(); e) {
        return *e;
      }
      for (;;) {
        DeadlineStream stream(conn_->fd, deadline_);
        beast::error_code ec;
        Write(stream, ec);
        if (sourceFailed_) return Fail(fmt::format("reading the request's body: {}", *sourceFailed_));
        if (ec) {
          // A kept-alive connection the device had just closed: nothing of this
          // request reached it, so a new connection may carry it.
          if (reused_ && !retried_ && stream.Written() == 0 && !sourceTaken_ && !stream.TimedOut() && !Ended()) {
            if (auto e = Reconnect(); e) return *e;
            continue;
          }
          if (stream.TimedOut()) return TimeOut();
          return Fail(fmt::format("writing the request: {}", ec.message()));
        }
        ReadHead(stream, ec);
        if (ec) {
          const bool closedBeforeAnswer =
              ec == http::error::end_of_stream || ec == net::error::connection_reset || ec == net::error::eof;
          // The device closed a kept-alive connection as the request went out;
          // only a request that may run twice, or whose caller allows it, is sent again.
          if (reused_ && !retried_ && closedBeforeAnswer && !Ended() && !sourceTaken_ &&
              (Idempotent(method_) || request_.repeatOnClosedIdle)) {
            if (auto e = Reconnect(); e) return *e;
            continue;
          }
          if (stream.TimedOut()) return TimeOut();
          if (ec == http::error::body_limit) {
            headDone_ = parser_->is_header_done();
            return TooLarge();
          }
          return Fail(fmt::format("reading the answer: {}", ec.message()));
        }
        headDone_ = true;
        if (streamed_) return Head();
        if (!parser_->is_done()) {
          // A small answer of no announced length gets its whole cap at once:
          // grown by doubling, an endless one would leave copies behind.
          if (!parser_->content_length() && limit_ <= kSmallAnswerLimit) parser_->get().body().reserve(limit_);
          http::read(stream, conn_->buffer, *parser_, ec);
          if (ec) {
            if (stream.TimedOut()) return TimeOut();
            if (ec == http::error::body_limit) return TooLarge();
            return Fail(fmt::format("reading the answer's body: {}", ec.message()));
          }
        }
        return Done();
      }
    }

    void Write(DeadlineStream& stream, beast::error_code& ec) {
      http::request<http::span_body<const char>> message;
      message.method_string(method_);
      message.target(url_.target);
      message.version(11);
      message.set(http::field::host, url_.port.empty() ? url_.host : url_.host + ":" + url_.port);
      for (const auto& [name, value] : request_.headers) {
        if (!IsFramingHeader(name)) message.insert(name, value);
      }
      if (request_.body) {
        message.body() = http::span_body<const char>::value_type(request_.body->data(), request_.body->size());
        message.content_length(request_.body->size());
      } else if (request_.borrowedBody) {
        message.body() =
            http::span_body<const char>::value_type(request_.borrowedBody->data(), request_.borrowedBody->size());
        message.content_length(request_.borrowedBody->size());
      } else if (request_.bodySource) {
        message.content_length(request_.bodySize);
      } else if (method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
        message.content_length(0);
      }
      closeAsked_ = !message.keep_alive();
      http::write(stream, message, ec);
      if (ec || !request_.bodySource) return;
      // The body as it comes: one piece held at a time.
      std::vector<char> piece(std::min<uint64_t>(request_.bodySize, kPieceSize));
      for (uint64_t left = request_.bodySize; left > 0;) {
        sourceTaken_ = true;
        vyx::Result<size_t> n = request_.bodySource(piece.data(), std::min<uint64_t>(left, piece.size()));
        if (!n.ok() || n.value() == 0) {
          sourceFailed_ = n.ok() ? std::string("the body ended early") : n.error().Text();
          ec = net::error::operation_aborted;
          return;
        }
        net::write(stream, net::buffer(piece.data(), n.value()), ec);
        if (ec) return;
        left -= n.value();
      }
    }

    void ReadHead(DeadlineStream& stream, beast::error_code& ec) {
      for (;;) {
        parser_.emplace();
        parser_->get().body().roomForLength = !streamed_;
        parser_->body_limit(limit_);
        parser_->header_limit(kHeaderLimit);
        if (method_ == "HEAD") parser_->skip(true);
        http::read_header(stream, conn_->buffer, *parser_, ec);
        if (ec) return;
        const int status = parser_->get().result_int();
        if (status >= 100 && status < 200 && status != 101) continue;  // an interim answer: the final one follows
        return;
      }
    }

    std::optional<vyx::Result<DeviceHttpResponse>> Connect() {
      reused_ = false;
      std::string host = url_.host;
      if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
      const std::string port = url_.port.empty() ? "80" : url_.port;
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      // Device keys are addresses: no resolver is asked for them.
      hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
      addrinfo* list = nullptr;
      int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
      if (rc == EAI_NONAME) {
        hints.ai_flags = AI_NUMERICSERV;
        rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
      }
      if (rc != 0) return Fail(fmt::format("lookup {}: {}", url_.host, ::gai_strerror(rc)));
      const auto connectLimit = Clock::now() + client_.options_.connectTimeout;
      const bool deadlineFirst = deadline_ < connectLimit;  // the call's own time-out ends the wait
      const auto connectBy = std::min(deadline_, connectLimit);
      std::string failure = "no address";
      for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        auto conn = std::make_unique<Conn>();
        conn->fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (conn->fd < 0) {
          failure = std::strerror(errno);
          continue;
        }
        const int one = 1;
        ::setsockopt(conn->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!Adopt(std::move(conn))) {
          ::freeaddrinfo(list);
          return Fail("ended");
        }
        if (::connect(conn_->fd, a->ai_addr, a->ai_addrlen) == 0) {
          ::freeaddrinfo(list);
          return std::nullopt;
        }
        if (errno == EINPROGRESS) {
          for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(connectBy - Clock::now()).count();
            if (left <= 0) {
              ::freeaddrinfo(list);
              if (deadlineFirst) return TimeOut();
              return Fail(fmt::format("connect {}: no answer within {}", key_, DurationText(client_.options_.connectTimeout)),
                          ErrDeviceTimeout);
            }
            pollfd p{conn_->fd, POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 3600 * 1000)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(conn_->fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0) {
              ::freeaddrinfo(list);
              return std::nullopt;
            }
            failure = beast::error_code(err, beast::system_category()).message();
            break;
          }
        } else {
          failure = beast::error_code(errno, beast::system_category()).message();
        }
        Drop();
      }
      ::freeaddrinfo(list);
      return Fail(fmt::format("connect {}: {}", key_, failure));
    }

    std::optional<vyx::Result<DeviceHttpResponse>> Reconnect() {
      retried_ = true;
      Drop();
      return Connect();
    }

    bool Ended() {
      std::lock_guard lock(client_.mu_);
      return self_.why != nullptr;
    }

    // The rest of the answer is never read: the connection goes with it.
    vyx::Result<DeviceHttpResponse> TooLarge() {
      return Fail(fmt::format("the answer's body is larger than the {} allowed for it", SizeText(limit_)),
                  ErrDeviceAnswerTooLarge);
    }

    vyx::Result<DeviceHttpResponse> TimeOut() {
      return Fail(fmt::format("time-out of {} exceeded while {}", DurationText(request_.timeout),
                              headDone_ ? "reading the answer's body" : "awaiting the answer"),
                  ErrDeviceTimeout);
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

    vyx::Result<DeviceHttpResponse> Done() {
      DeviceHttpResponse out = Head();
      auto& res = parser_->get();
      out.body = std::move(res.body());
      const bool keep = res.keep_alive() && !closeAsked_ && out.status != 101 && conn_->buffer.size() == 0;
      ConnPtr conn;
      {
        std::lock_guard lock(client_.mu_);
        self_.fd = -1;
        conn = std::move(conn_);
      }
      if (keep && !Ended()) client_.PutIdle(key_, std::move(conn));
      return out;
    }

    SyncDeviceHttpClient& client_;
    const DeviceHttpRequest& request_;
    const DeviceUrl& url_;
    const std::string key_;
    const std::string& method_;
    const uint64_t limit_;
    Clock::time_point deadline_;
    InFlight self_;
    ConnPtr conn_;
    std::optional<http::response_parser<AnswerBody>> parser_;
    const bool streamed_ = false;
    bool finished_ = false;
    bool sourceTaken_ = false;  // a piece of a streamed request body was read
    std::optional<std::string> sourceFailed_;
    bool closeAsked_ = false;
    bool reused_ = false;
    bool retried_ = false;
    bool headDone_ = false;
  };

  class AnswerStream final : public DeviceAnswerStream {
   public:
    AnswerStream(std::unique_ptr<Call> call, std::unique_ptr<Exchange> x, DeviceHttpResponse head)
        : call_(std::move(call)), x_(std::move(x)), head_(std::move(head)), length_(x_->Length()) {}
    ~AnswerStream() override { x_->Abandon(); }

    const DeviceHttpResponse& Head() const override { return head_; }
    std::optional<uint64_t> Length() const override { return length_; }
    vyx::Result<size_t> Read(std::string& out) override { return x_->ReadSome(out); }
    void Cancel() override { x_->Stop(); }

   private:
    std::unique_ptr<Call> call_;  // what the exchange refers to
    std::unique_ptr<Exchange> x_;
    DeviceHttpResponse head_;
    std::optional<uint64_t> length_;
  };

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
    }
    idle_.erase(it);
    return nullptr;
  }

  void PutIdle(const std::string& key, ConnPtr conn) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    if (!io_ && now - lastSweep_ >= std::min<std::chrono::milliseconds>(options_.idleTimeout, kSweepPeriod)) {
      SweepLocked(now);
    }
    std::vector<ConnPtr>& list = idle_[key];
    if (closed_ || list.size() >= options_.maxIdlePerDevice) {
      if (list.empty()) idle_.erase(key);
      return;  // the connection closes with `conn`
    }
    conn->idleSince = now;
    list.push_back(std::move(conn));
    if (!sweepTimer_) ArmSweep(options_.idleTimeout);
  }

  // Under mu_: closes the connections idle for the idle time-out; the
  // earliest time one of the others falls due.
  std::optional<Clock::time_point> SweepLocked(Clock::time_point now) {
    lastSweep_ = now;
    std::optional<Clock::time_point> next;
    for (auto it = idle_.begin(); it != idle_.end();) {
      std::erase_if(it->second, [&](const ConnPtr& c) { return now - c->idleSince >= options_.idleTimeout; });
      for (const ConnPtr& c : it->second) {
        Clock::time_point due = c->idleSince + options_.idleTimeout;
        if (!next || due < *next) next = due;
      }
      it = it->second.empty() ? idle_.erase(it) : std::next(it);
    }
    return next;
  }

  // Under mu_: one timer for every idle connection, set for the first to fall due.
  void ArmSweep(Clock::duration after) {
    if (!io_ || closed_) return;
    std::weak_ptr<Sweeper> weak = sweeper_;
    sweepTimer_ = io_->After(after, [weak] {
      auto sweeper = weak.lock();
      if (!sweeper) return;
      std::lock_guard hold(sweeper->mu);
      if (sweeper->client != nullptr) sweeper->client->Sweep();
    });
  }

  void Sweep() {
    std::lock_guard lock(mu_);
    sweepTimer_ = nullptr;
    if (closed_) return;
    std::optional<Clock::time_point> next = SweepLocked(Clock::now());
    if (next) ArmSweep(*next - Clock::now());
  }

  // What the idle timer reaches the client through: the client may be gone by then.
  struct Sweeper {
    std::mutex mu;
    SyncDeviceHttpClient* client = nullptr;
  };

  std::shared_ptr<DeviceIo> io_;
  const DeviceHttpOptions options_;
  std::atomic<uint64_t> answerLimit_;
  std::shared_ptr<Sweeper> sweeper_ = std::make_shared<Sweeper>();
  std::shared_ptr<DeviceTimer> sweepTimer_;  // armed while connections are idle
  std::mutex mu_;
  std::condition_variable ended_;
  bool closed_ = false;
  Clock::time_point lastSweep_ = Clock::now();
  std::unordered_map<std::string, std::vector<InFlight*>> inflight_;
  std::unordered_map<std::string, std::vector<ConnPtr>> idle_;
};

}  // namespace

std::unique_ptr<DeviceHttpClient> NewDeviceHttpClient(std::shared_ptr<DeviceIo> io, DeviceHttpOptions options) {
  return std::make_unique<SyncDeviceHttpClient>(std::move(io), options);
}

DeviceHttpClient& SharedDeviceHttpClient() {
  // Never destroyed: requests may still run while the process ends.
  static DeviceHttpClient* shared = NewDeviceHttpClient(DeviceIo::Shared()).release();
  return *shared;
}

}  // namespace pylora
