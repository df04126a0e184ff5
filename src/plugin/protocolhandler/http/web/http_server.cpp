// The HTTP engine: one event loop per I/O thread (an io_context run by that
// thread alone) reads and parses requests; every loop accepts on a listening
// socket of its own on the one port, and a connection stays on the loop that
// accepted it.
// Handler chains run on the worker pool, so a handler may block for minutes
// without holding up other connections. A chain a router's probe
// asks for runs on the I/O thread instead, and never blocks; its answer may
// come later (Ctx::Defer), its body piece by piece (ReplaceAnswerAsync).
//
// A connection's steps never overlap (read, then the handler, then the answer,
// then the next read), so a session needs no strand: whichever thread runs the
// current step owns it. The worker that ran the handler sends the answer and
// starts the next read itself, which spares two thread hand-offs per request.
// A deferred answer is a step that ends when its holder finishes it: the
// finish is posted to the I/O context, and nothing touches the session meanwhile.
// A body too large to hold is read from the socket by that worker while the
// handlers run, and an answer made piece by piece is written by it after
// them, each piece before the next is made: the steps still never overlap.
// Time-outs are deadlines that one sweeping timer enforces.
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include "common/netlib/serial_executor.h"
#include "common/netlib/socket_move.h"
#include "plugin/protocolhandler/http/web/engine.h"
#include "plugin/protocolhandler/http/web/middleware.h"
#include "plugin/protocolhandler/http/web/static_folder.h"
#include "vyxcbb/vyxcore/event_loop.h"

namespace pylora::web {

namespace detail {
namespace {

// One request on its way through a worker and back.
struct Exchange {
  Ctx ctx;
  std::shared_ptr<const RouteTable> routes;
  bool failed = false;  // refused before the handlers: `error` holds why
  bool canAnswer = true;
  bool chainDone = false;  // the chain ran on the I/O thread already
  RequestError error;
  ErrorAnswer answer;
};

// Runs a callable once, whichever thread asks first.
class Once {
 public:
  explicit Once(std::function<void()> fn) : fn_(std::move(fn)) {}
  void operator()() {
    if (fired_.exchange(true)) return;
    if (!fn_) return;
    try {
      fn_();
    } catch (...) {
    }
  }

 private:
  std::atomic<bool> fired_{false};
  std::function<void()> fn_;
};

class HttpSession;

// The event loop the calling thread runs, if any: while it runs, its
// io_context is alive.
thread_local const net::io_context* tCurrentLoop = nullptr;

// What the engine and the holder of a deferred answer share.
struct DeferredState {
  std::mutex mu;
  bool chainReturned = false;
  bool finished = false;
  bool abandoned = false;
  std::vector<std::function<void()>> onAbandon;
  // Where the finished answer goes; set before the state is shared.
  std::weak_ptr<Core> core;
  std::weak_ptr<HttpSession> session;
  net::any_io_executor exec;
  const net::io_context* loop = nullptr;  // the connection's, only compared

  // Hands the finished answer to the session's I/O thread, unless the
  // server or the connection is gone.
  void Resume();

  void Abandon() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mu);
      if (abandoned) return;
      abandoned = true;
      hooks.swap(onAbandon);
    }
    for (auto& fn : hooks) {
      try {
        fn();
      } catch (...) {
      }
    }
  }
};

// The holder's handle. Letting go of it unfinished finishes it, so a chain
// that dropped it (or a task the I/O context destroyed unrun) never leaves
// the connection waiting.
class DeferredHandle final : public Ctx::Deferred {
 public:
  DeferredHandle(std::shared_ptr<Exchange> ex, std::shared_ptr<DeferredState> state)
      : ex_(std::move(ex)), state_(std::move(state)) {}
  ~DeferredHandle() override { Finish(); }

  Ctx& Context() noexcept override { return ex_->ctx; }

  void Finish() override {
    {
      std::lock_guard lock(state_->mu);
      if (state_->finished) return;
      state_->finished = true;
      // Still inside the chain: the engine sees `finished` when it returns.
      if (!state_->chainReturned) return;
    }
    state_->Resume();
  }

  void OnAbandon(std::function<void()> fn) override {
    if (!fn) return;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->abandoned) {
        state_->onAbandon.push_back(std::move(fn));
        return;
      }
    }
    try {
      fn();
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<Exchange> ex_;  // the context outlives the session if need be
  std::shared_ptr<DeferredState> state_;
};

bool HeaderIsSafe(std::string_view name, std::string_view value) noexcept {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == '\r' || c == '\n' || c == ':' || c == ' ') return false;
  }
  return value.find_first_of("\r\n") == std::string_view::npos;
}

std::string_view PathOf(std::string_view target) noexcept { return target.substr(0, target.find('?')); }

// A connection's read buffer holds a request head, or one chunk-size line or
// trailer section of a chunked body; nothing a peer sends may grow it further.
size_t ReadBufferLimit(const ServerOptions& o) noexcept { return std::max<size_t>(o.readBufferSize, 64 * 1024); }

// Bodies up to this size are copied behind the head and sent as one buffer.
constexpr size_t kCopyBodyBelow = 16 * 1024;

// Whether the unparsed rest of a chunked body is the trailer section: the
// last chunk's line ("0", maybe extensions) has ended, the fields have not.
bool InTrailer(std::string_view rest) noexcept {
  if (rest.starts_with("\r\n")) rest.remove_prefix(2);
  size_t zeros = 0;
  while (zeros < rest.size() && rest[zeros] == '0') ++zeros;
  if (zeros == 0 || zeros == rest.size()) return false;
  const char next = rest[zeros];
  if (next != ';' && next != '\r' && next != ' ' && next != '\t') return false;
  return rest.find("\r\n", zeros) != std::string_view::npos;
}

constexpr std::string_view kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 19\r\n"
    "Connection: close\r\n\r\nService Unavailable";

class HttpSession final : public SessionBase, public InlineHost, public std::enable_shared_from_this<HttpSession> {
  friend struct DeferredState;

 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<Core> core, net::io_context& ioc)
      : socket_(std::move(socket)),
        fd_(socket_.native_handle()),
        exec_(socket_.get_executor()),
        ioc_(ioc),
        loopThread_(std::this_thread::get_id()),  // made by its loop's accept
        core_(std::move(core)),
        buffer_(ReadBufferLimit(core_->options)) {
    beast::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) {
      ip_ = ep.address().to_string();
      port_ = ep.port();
    }
    socket_.set_option(tcp::no_delay(true), ec);
  }

  void Start() { ReadHeader(); }

  // Counted among its loop's connections until it ends; `taken` when the
  // count was raised for it already.
  void CountOn(std::shared_ptr<std::atomic<int>> count, bool taken) {
    if (!taken) count->fetch_add(1, std::memory_order_relaxed);
    loopCount_.count = std::move(count);
  }

  // Over the connection limit: a fixed answer on this I/O thread, then close.
  void Refuse() {
    out_.assign(kServiceUnavailable);
    keepAlive_ = false;
    linger_ = true;
    sent_ = 0;
    SetDeadline(Opts().writeTimeout);
    SendOut();
  }

  void Stop(bool force) override {
    stopRequested_.store(true);
    // An idle connection may have a request in the read that just completed:
    // only its reading side is shut, so that request still gets its answer.
    if (force) {
      forced_.store(true);
      ShutdownFd(SHUT_RDWR);
      std::shared_ptr<Once> asyncCancel;
      {
        // A streamed answer may wait on its source, not on the client.
        std::lock_guard lock(fdMu_);
        if (streamCancel_) streamCancel_();
        asyncCancel = asyncCancel_;
      }
      if (asyncCancel) (*asyncCancel)();
      ShutdownSplice();
      std::shared_ptr<BodyFeed> feed;
      std::shared_ptr<DeferredState> deferred;
      {
        std::lock_guard lock(fdMu_);
        feed = waitingFeed_;
        deferred = deferred_;
      }
      if (feed) FeedAccess::Nudge(*feed);
      if (deferred) deferred->Abandon();
    } else if (state_.load() == kIdle) {
      ShutdownFd(SHUT_RD);
    }
  }

  void CheckDeadline(Clock::time_point now) override {
    WatchPeer();
    if (const int64_t sd = spliceDeadline_.load(); sd != 0 && now.time_since_epoch().count() >= sd) {
      spliceTimedOut_.store(true);
      ShutdownSplice();
      ShutdownFd(SHUT_RDWR);
    }
    const int64_t d = deadline_.load(std::memory_order_relaxed);
    if (d == 0 || now.time_since_epoch().count() < d) return;
    timedOut_.store(true);
    // The pending read or write ends. A request still being read is answered
    // 408, so only the reading side is shut then.
    ShutdownFd(readingRequest_.load() ? SHUT_RD : SHUT_RDWR);
  }

 private:
  enum State { kIdle, kBusy };

  // From the sweep: while an answer waits for its maker (deferred, or an
  // asynchronous body's next piece) nothing reads the socket, so a client
  // that left is noticed here.
  void WatchPeer() {
    if (spliceWaitsDevice_.load() && PeerGone()) {
      spliceClientGone_.store(true);
      ShutdownSplice();
    }
    if (!watchPeer_.load()) return;
    std::shared_ptr<DeferredState> deferred;
    std::shared_ptr<Once> cancel;
    {
      std::lock_guard lock(fdMu_);
      deferred = deferred_;
      if (waitingSource_) cancel = asyncCancel_;
    }
    if ((!deferred && !cancel) || !PeerGone()) return;
    if (deferred) deferred->Abandon();
    if (cancel) (*cancel)();
  }

  const ServerOptions& Opts() const { return core_->options; }

  // `reading`: the deadline bounds receiving a request, which may be answered 408.
  void SetDeadline(std::chrono::milliseconds after, bool reading = false) {
    readingRequest_.store(reading);
    deadline_.store(after.count() > 0 ? (Clock::now() + after).time_since_epoch().count() : 0,
                    std::memory_order_relaxed);
  }

  void SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
      state_.store(kBusy);
      core_->busy.fetch_add(1, std::memory_order_relaxed);
    } else {
      core_->busy.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  // Any thread: the client closed its end, or the connection is gone. A
  // request pipelined before the close does not hide it.
  bool PeerGone() {
    std::lock_guard lock(fdMu_);
    if (fdGone_ || forced_.load()) return true;
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // Any thread; never touches a descriptor that was closed (its number may be reused).
  void ShutdownFd(int how) {
    std::lock_guard lock(fdMu_);
    if (!fdGone_) ::shutdown(fd_, how);
  }

  void ReadHeader() {
    if (closed_) return;
    state_.store(kIdle);
    if (stopRequested_.load() || core_->shuttingDown.load()) return Close();
    readShare_.Release(readShare_.Held());
    continuePending_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(Opts().readBufferSize));
    parser_->body_limit(Opts().bodyLimit);
    SetDeadline(Opts().readTimeout, true);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (closed_) return;
    if (ec) return OnReadError(ec);
    SetBusy(true);
    const auto& head = parser_->get();
    if (head.find(http::field::transfer_encoding) != head.end()) {
      // A body framed by a coding other than chunked has no length this
      // server could trust: reading it as empty would run the rest as the
      // next request.
      if (!parser_->chunked()) return Fail(400, true);
      // An HTTP/1.0 peer may not know chunked framing: no second request.
      if (head.version() < 11) closeAfterAnswer_ = true;
    }
    if (parser_->is_done()) return Dispatch();
    // A body too large to hold is read by the handlers as it comes.
    const auto length = parser_->content_length();
    const bool streamed = length && *length > Opts().streamBuffer;
    // One held here takes its share first, before the client is asked for
    // it; a chunked one as it grows.
    if (!streamed && length && !readShare_.Take(*length)) return Fail(503, true);
    const bool expectsContinue = beast::iequals(parser_->get()[http::field::expect], "100-continue");
    if (streamed) {
      bodyLeft_ = *length;
      // Asked for once a handler reads it (a whole read has taken its share then).
      continuePending_ = expectsContinue;
      return Dispatch();
    }
    if (expectsContinue && !SendContinue()) return Close();
    ReadBody();
  }

  bool SendContinue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    return ::send(fd_, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(kContinue.size());
  }

  // On the worker, while the handlers run (the session is theirs then): the
  // next piece of a body read as it comes, first what the head's read took.
  vyx::Result<size_t> ReadBodyPiece(char* into, size_t size) {
    if (bodyLeft_ == 0 || size == 0) return size_t{0};
    if (continuePending_) {
      continuePending_ = false;
      if (!SendContinue()) return vyx::Error::Wrap(ErrBodyCut, "the client could not be asked for the body");
    }
    size = static_cast<size_t>(std::min<uint64_t>(size, bodyLeft_));
    if (buffer_.size() > 0) {
      const size_t n = net::buffer_copy(net::buffer(into, size), buffer_.data());
      buffer_.consume(n);
      bodyLeft_ -= n;
      return n;
    }
    const int waitMs = Opts().readTimeout.count() > 0 ? static_cast<int>(Opts().readTimeout.count()) : -1;
    vyx::ScopedBlocking blocking;  // the client may be slow: the pool may start another worker
    for (;;) {
      const ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
      if (n > 0) {
        bodyLeft_ -= static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
      }
      if (n == 0) return vyx::Error::Wrap(ErrBodyCut, "the client closed the connection");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return vyx::Error::Wrap(ErrBodyCut, std::strerror(errno));
      }
      if (forced_.load()) return vyx::Error::Wrap(ErrBodyCut, "the server is stopping");
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, waitMs);
      if (r == 0) return vyx::Error::Wrap(ErrBodyTimeout, fmt::format("no byte came for {}", FormatDuration(Opts().readTimeout)));
      if (r < 0 && errno != EINTR) return vyx::Error::Wrap(ErrBodyCut, std::strerror(errno));
    }
  }

  // The body in steps: the time-out counts from the last byte that came.
  void ReadBody() {
    SetDeadline(Opts().readTimeout, true);
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->OnReadError(ec);
      const size_t held = self->parser_->get().body().size();
      if (held > self->readShare_.Held() && !self->readShare_.Take(held - self->readShare_.Held())) {
        return self->Fail(503, true);
      }
      if (self->parser_->is_done()) return self->Dispatch();
      self->ReadBody();
    });
  }

  void OnReadError(beast::error_code ec) {
    if (timedOut_.load()) {
      // Only the reading side is shut: a request that had begun is answered;
      // an idle kept-alive connection just closes.
      if (parser_ && parser_->got_some() && !stopRequested_.load()) return Fail(408, true);
      return Close();
    }
    if (stopRequested_.load()) return Close();
    if (ec == http::error::body_limit) return Fail(413, true);
    if (ec == http::error::header_limit) return Fail(431, true);
    if (ec == http::error::buffer_overflow) {
      // A chunk-size line or a trailer section longer than the read buffer.
      const auto data = buffer_.data();
      const std::string_view rest(static_cast<const char*>(data.data()), data.size());
      return Fail(!parser_->is_header_done() || InTrailer(rest) ? 431 : 400, true);
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return Close();
    if (ec.category() == http::make_error_code(http::error::bad_method).category()) return Fail(400, true);
    Close();
  }

  std::shared_ptr<Exchange> NextExchange() {
    // The worker may still hold the last one if the connection was cut under it.
    if (!exchange_ || exchange_.use_count() > 1) {
      exchange_ = std::make_shared<Exchange>();
    } else {
      CtxAccess::Reset(exchange_->ctx);
      exchange_->failed = false;
      exchange_->canAnswer = true;
      exchange_->chainDone = false;
    }
    const uint64_t version = core_->routes->Version();
    if (!routes_ || version != routesVersion_) {
      routes_ = core_->routes->Snapshot();
      routesVersion_ = version;
    }
    exchange_->routes = routes_;
    return exchange_;
  }

  // A request refused before any handler: the error handler runs on a
  // worker, then its answer is sent and the connection closed.
  void Fail(int status, bool canAnswer) {
    SetBusy(true);
    SetDeadline({});
    readShare_.Release(readShare_.Held());
    auto ex = NextExchange();
    ex->failed = true;
    ex->canAnswer = canAnswer;
    ex->error = RequestError{};
    ex->error.status = status;
    ex->error.message = std::string(StatusText(status));
    ex->error.ip = ip_;
    if (parser_ && parser_->got_some()) {  // the start line may be known even when the head was refused
      ex->error.method = std::string(parser_->get().method_string());
      ex->error.path = std::string(PathOf(parser_->get().target()));
    }
    Submit(std::move(ex));
  }

  void Dispatch() {
    SetDeadline({});
    auto& req = parser_->get();
    auto ex = NextExchange();
    Ctx& c = ex->ctx;
    CtxAccess::SetRequest(c, std::string(req.method_string()), std::string(req.target()),
                          static_cast<int>(req.version()));
    CtxAccess::SetPeer(c, ip_, port_);
    // Weak both ways: the context lives in the session, which the core keeps.
    CtxAccess::SetClientGone(c, [core = std::weak_ptr<Core>(core_), weak = weak_from_this()] {
      std::shared_ptr<Core> held = core.lock();
      bool gone = true;
      if (held) held->lifeline.Run([&] {
        if (auto s = weak.lock()) gone = s->PeerGone();
      });
      return gone;
    });
    Headers& headers = CtxAccess::RequestHeaders(c);
    for (const auto& f : req) headers.Add(f.name_string(), f.value());
    CtxAccess::Body(c) = std::move(req.body());
    CtxAccess::HoldBodyShare(c, readShare_);
    CtxAccess::SetStreamBuffer(c, Opts().streamBuffer);
    CtxAccess::SetConnectionIo(c, &ioc_, loopThread_);
    if (bodyLeft_ > 0) {
      CtxAccess::SetBodySource(
          c, Ctx::BodySource{bodyLeft_, [core = std::weak_ptr<Core>(core_), weak = weak_from_this()](
                                            char* into, size_t size) -> vyx::Result<size_t> {
                               vyx::Result<size_t> out = vyx::Error::Wrap(ErrBodyCut, "the connection is gone");
                               if (std::shared_ptr<Core> held = core.lock()) {
                                 held->lifeline.Run([&] {
                                   if (auto s = weak.lock()) out = s->ReadBodyPiece(into, size);
                                 });
                               }
                               return out;
                             }});
    }
    keepAlive_ = req.keep_alive() && !closeAfterAnswer_;
    head_ = req.method() == http::verb::head;
    version_ = req.version() == 10 ? 10 : 11;
    if (bodyLeft_ == 0 && WantsInline(*ex->routes, c)) return RunInline(std::move(ex));
    Submit(std::move(ex));
  }

  // On the I/O thread: the whole chain here, no worker hop.
  void RunInline(std::shared_ptr<Exchange> ex) {
    Ctx& c = ex->ctx;
    CtxAccess::SetInline(c, &ioc_, this);
    ChainOutcome out = RunExchange(c, std::move(ex->routes), Opts().bodyLimit);
    CtxAccess::SetInline(c, nullptr, nullptr);
    ex->routes.reset();
    ex->chainDone = true;
    if (!c.IsDeferred()) {
      CtxAccess::RunAfterAnswer(c);
      return Complete(std::move(ex), std::move(out));
    }
    pendingOutcome_ = std::move(out);
    std::shared_ptr<DeferredState> state;
    {
      std::lock_guard lock(fdMu_);
      state = deferred_;
    }
    {
      std::lock_guard lock(state->mu);
      state->chainReturned = true;
      if (!state->finished) return;  // Finish() resumes it
    }
    OnDeferredFinished();
  }

  // InlineHost, on the I/O thread while the chain runs.
  std::shared_ptr<Ctx::Deferred> Defer(Ctx& /*c*/) override {
    auto state = std::make_shared<DeferredState>();
    state->core = core_;
    state->session = weak_from_this();
    state->exec = exec_;
    state->loop = &ioc_;
    {
      std::lock_guard lock(fdMu_);
      deferred_ = state;
    }
    watchPeer_.store(true);
    // A forced stop that came first is not repeated.
    if (forced_.load()) state->Abandon();
    return std::make_shared<DeferredHandle>(exchange_, std::move(state));
  }

  // On the I/O thread: the holder finished the answer.
  void OnDeferredFinished() {
    {
      std::lock_guard lock(fdMu_);
      deferred_.reset();
      watchPeer_.store(waitingSource_);
    }
    CtxAccess::RunAfterAnswer(exchange_->ctx);
    Complete(exchange_, std::move(pendingOutcome_));
  }

  // On the I/O thread, after a chain that ran here: what may block (the
  // error handler, a body read by blocking calls) goes to a worker.
  void Complete(std::shared_ptr<Exchange> ex, ChainOutcome out) {
    Exchange& x = *ex;
    if (out.failStatus != 0) {
      x.failed = true;
      x.error = RequestError{x.ctx.Method(), x.ctx.Path(), x.ctx.Ip(), out.failStatus, std::move(out.failMessage)};
      return Submit(std::move(ex));
    }
    if (CtxAccess::HasAnswerSource(x.ctx) && !head_) return Submit(std::move(ex));
    Respond(x, true);
  }

  void Submit(std::shared_ptr<Exchange> ex) {
    // The job holds the session weakly: after a forced shutdown nothing but
    // the lifeline may reach the sockets.
    auto job = [core = core_, weak = weak_from_this(), ex = std::move(ex)] {
      Exchange& x = *ex;
      if (x.failed) {
        x.answer = ErrorAnswer{x.error.status, x.error.message};
        try {
          x.answer = core->AnswerError(x.error);
        } catch (...) {
        }
      } else if (!x.chainDone) {
        ChainOutcome out = RunExchange(x.ctx, std::move(x.routes), core->options.bodyLimit);
        CtxAccess::RunAfterAnswer(x.ctx);
        if (out.failStatus != 0) {
          x.failed = true;
          x.error = RequestError{x.ctx.Method(), x.ctx.Path(), x.ctx.Ip(), out.failStatus, std::move(out.failMessage)};
          x.answer = ErrorAnswer{x.error.status, x.error.message};
          try {
            x.answer = core->AnswerError(x.error);
          } catch (...) {
          }
        }
      }
      x.routes.reset();
      core->lifeline.Run([&] {
        if (auto s = weak.lock()) s->Respond(x);
      });
    };
    core_->jobs->Push(std::move(job));
  }

  // On the worker inside the lifeline, or on the I/O thread that ran the
  // chain: the session is this thread's now.
  void Respond(Exchange& ex, bool onIoThread = false) {
    // An upgrade not handed over ends here: whoever counts it learns it now,
    // not when this exchange is reused.
    if (CtxAccess::HasUpgrade(ex.ctx) &&
        (closed_ || ex.failed || bodyLeft_ > 0 || stopRequested_.load() || core_->shuttingDown.load())) {
      (void)CtxAccess::TakeUpgrade(ex.ctx);
    }
    if (closed_) return CtxAccess::ReleaseAnswer(ex.ctx);
    if (bodyLeft_ > 0) {
      // The handlers left some of the body unread: no next request follows it.
      bodyLeft_ = 0;
      keepAlive_ = false;
      linger_ = true;
    }
    if (ex.failed) {
      if (!ex.canAnswer) return Close();
      keepAlive_ = false;
      linger_ = true;  // the rest of the request may still be arriving
      SerializeError(ex.answer);
    } else if (CtxAccess::HasUpgrade(ex.ctx) && !stopRequested_.load() && !core_->shuttingDown.load()) {
      return HandOver(ex.ctx);
    } else {
      keepAlive_ = keepAlive_ && !stopRequested_.load() && !core_->shuttingDown.load();
      // A status that has no body gets none, whatever source it came with.
      const int status = ex.ctx.StatusCode();
      const bool noBody = head_ || status < 200 || status == 204 || status == 304;
      if (std::unique_ptr<Ctx::AnswerSource> source = CtxAccess::TakeAnswerSource(ex.ctx); source && !noBody) {
        return StreamAnswer(ex.ctx, *source);
      }
      if (std::unique_ptr<Ctx::AsyncAnswerSource> source = CtxAccess::TakeAsyncSource(ex.ctx)) {
        if (!noBody) {
          if (onIoThread) return StartAsyncAnswer(ex.ctx, std::move(source));
          // Its pieces come on the I/O thread.
          std::shared_ptr<Ctx::AsyncAnswerSource> held(std::move(source));
          net::post(exec_, [self = shared_from_this(), held] {
            self->StartAsyncAnswer(self->exchange_->ctx, std::make_unique<Ctx::AsyncAnswerSource>(std::move(*held)));
          });
          return;
        }
        if (source->cancel) source->cancel();
      }
      if (std::unique_ptr<Ctx::SplicedAnswer> spliced = CtxAccess::TakeSplicedSource(ex.ctx)) {
        if (!noBody) {
          if (onIoThread) return StartSplice(ex.ctx, std::move(spliced));
          std::shared_ptr<Ctx::SplicedAnswer> held(std::move(spliced));
          net::post(exec_, [self = shared_from_this(), held] {
            self->StartSplice(self->exchange_->ctx, std::make_unique<Ctx::SplicedAnswer>(std::move(*held)));
          });
          return;
        }
        ::close(spliced->fd);
        if (spliced->done) spliced->done(vyx::Error::New("the answer carries no body"));
      }
      Serialize(ex.ctx);
    }
    sent_ = 0;
    SetDeadline(Opts().writeTimeout);
    SendOut();
  }

  // The answer's body: copied behind the head when small, else sent from
  // where it lies (it stays in the exchange until AfterWrite).
  void SetBody(std::string_view body, const std::shared_ptr<FileBody>& file) {
    body_ = {};
    file_.reset();
    fileOffset_ = 0;
    if (head_) return;
    if (file) {
      file_ = file;
    } else if (body.size() < kCopyBodyBelow) {
      out_.append(body);
    } else {
      body_ = body;
    }
  }

  void AppendStatusLine(int status) {
    out_.clear();
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    fmt::format_to(std::back_inserter(out_), "HTTP/1.{} {} {}\r\n", version_ == 10 ? 0 : 1, status,
                   std::string_view(reason.data(), reason.size()));
  }

  void AppendEnd(std::string_view body, const std::shared_ptr<FileBody>& file, bool bodyless) {
    if (!bodyless) fmt::format_to(std::back_inserter(out_), "Content-Length: {}\r\n", file ? file->size : body.size());
    if (!keepAlive_) {
      out_.append("Connection: close\r\n");
    } else if (version_ == 10) {
      out_.append("Connection: keep-alive\r\n");
    }
    out_.append("\r\n");
    if (bodyless) {
      SetBody({}, nullptr);
    } else {
      SetBody(body, file);
    }
  }

  void Serialize(Ctx& c) {
    int status = c.StatusCode();
    if (status < 100 || status > 999) status = 500;
    const std::string& body = c.ResponseBody();
    const auto& file = CtxAccess::File(c);
    const bool bodyless = status < 200 || status == 204 || status == 304;
    const bool replaced = c.IsReplacedAnswer();
    AppendStatusLine(status);
    bool hasType = false;
    std::string_view headLength;  // a forwarded HEAD answer's own length
    for (const auto& [name, value] : c.ResponseHeaders()) {
      if (!HeaderIsSafe(name, value)) continue;
      if (beast::iequals(name, "Content-Length")) {
        if (replaced && head_) headLength = value;
        continue;
      }
      if (beast::iequals(name, "Transfer-Encoding") || beast::iequals(name, "Connection")) continue;
      if (beast::iequals(name, "Content-Type")) hasType = true;
      out_.append(name).append(": ").append(value).append("\r\n");
    }
    if (!replaced && !bodyless && !body.empty() && !hasType) out_.append("Content-Type: text/plain; charset=utf-8\r\n");
    if (!headLength.empty() && !bodyless) {
      out_.append("Content-Length: ").append(headLength).append("\r\n");
      AppendEnd({}, nullptr, true);
      return;
    }
    AppendEnd(body, file, bodyless);
  }

  // The head of an answer whose body comes piece by piece; true when the
  // body goes chunked.
  bool AppendStreamHead(const Ctx& c, std::optional<uint64_t> length) {
    int status = c.StatusCode();
    if (status < 100 || status > 999) status = 500;
    AppendStatusLine(status);
    for (const auto& [name, value] : c.ResponseHeaders()) {
      if (!HeaderIsSafe(name, value)) continue;
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
          beast::iequals(name, "Connection")) {
        continue;
      }
      out_.append(name).append(": ").append(value).append("\r\n");
    }
    // Without a length an HTTP/1.0 client learns the end from the close.
    const bool chunked = !length && version_ == 11;
    if (length) {
      fmt::format_to(std::back_inserter(out_), "Content-Length: {}\r\n", *length);
    } else if (chunked) {
      out_.append("Transfer-Encoding: chunked\r\n");
    } else {
      keepAlive_ = false;
    }
    if (!keepAlive_) {
      out_.append("Connection: close\r\n");
    } else if (version_ == 10) {
      out_.append("Connection: keep-alive\r\n");
    }
    out_.append("\r\n");
    return chunked;
  }

  // On the I/O thread: an answer whose pieces come without blocking. Each
  // piece is written before the next is asked for, so a slow client holds
  // one piece; the write time-out runs only while a piece goes out.
  void StartAsyncAnswer(Ctx& c, std::unique_ptr<Ctx::AsyncAnswerSource> source) {
    if (closed_) {
      if (source->cancel) source->cancel();
      return;
    }
    async_ = std::move(source);
    asyncLength_ = async_->length;
    asyncChunked_ = AppendStreamHead(c, asyncLength_);
    asyncEnded_ = false;
    asyncCrlf_ = false;
    {
      std::lock_guard lock(fdMu_);
      asyncCancel_ = std::make_shared<Once>(async_->cancel);
    }
    const std::string& first = c.ResponseBody();
    asyncSent_ = first.size();
    if (asyncLength_ && asyncSent_ > *asyncLength_) return Close();
    body_ = {};
    file_.reset();
    if (!first.empty()) {
      if (asyncChunked_) {
        fmt::format_to(std::back_inserter(out_), "{:x}\r\n", first.size());
        asyncCrlf_ = true;
      }
      body_ = first;  // stays in the exchange until AfterWrite
    }
    sent_ = 0;
    SetDeadline(Opts().writeTimeout);
    SendOut();
  }

  // On the I/O thread: an answer whose body's rest moves from a socket to
  // the client in the kernel, a pipe's worth at a time, each side waited for
  // when it is not ready; so a slow client holds the device back.
  void StartSplice(Ctx& c, std::unique_ptr<Ctx::SplicedAnswer> source) {
    splice_ = std::move(source);
    spliceLeft_ = splice_->length;
    pipeFill_ = 0;
    spliceWhy_.clear();
    uint64_t run = 0;
    {
      std::lock_guard lock(fdMu_);
      spliceFd_ = splice_->fd;
      run = ++spliceRun_;
    }
    if (closed_) return EndSplice(vyx::Error::New("the connection is closed"));
    if (::pipe2(splicePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
      spliceWhy_ = fmt::format("no pipe: {}", std::strerror(errno));
      return Close();
    }
    // The pipe is the read-ahead, in the kernel: the system's largest pipe
    // by default. Each pipe's worth costs a wake-up per side, so a pipe the
    // size of the stream buffer would cost a quarter of the speed.
    const int got = ::fcntl(splicePipe_[1], F_SETPIPE_SZ, 1 << 20);
    pipeSize_ = got > 0 ? static_cast<size_t>(got) : 64 * 1024;
    const int flags = ::fcntl(splice_->fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(splice_->fd, F_SETFL, flags | O_NONBLOCK);
    spliceSrc_.emplace(exec_, splice_->fd);
    spliceDeadline_.store(splice_->deadline.time_since_epoch().count());
    if (splice_->started) {
      splice_->started([weak = weak_from_this(), run] {
        if (auto self = weak.lock()) self->CutSplice(run);
      });
    }
    AppendStreamHead(c, c.ResponseBody().size() + spliceLeft_);
    body_ = {};
    file_.reset();
    if (!c.ResponseBody().empty()) body_ = c.ResponseBody();  // stays in the exchange until AfterWrite
    sent_ = 0;
    SetDeadline(Opts().writeTimeout);
    SendOut();
  }

  // In SendOut, once head and first bytes are out: moves what it can, both
  // ways at once: what the pipe holds to the client, and while the pipe has
  // room, more from the device, so that neither side waits for the other to
  // empty or fill the pipe. kWaitClient leaves errno set for the write wait.
  enum class SpliceStep { kMoved, kPiped, kDone, kWaitClient, kWaitDevice, kFailed };
  SpliceStep SpliceSome() {
    bool wrote = false, read = false;
    if (pipeFill_ > 0) {
      const ssize_t n = ::splice(splicePipe_[0], nullptr, fd_, nullptr, pipeFill_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        pipeFill_ -= static_cast<size_t>(n);
        wrote = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        spliceWhy_ = n < 0 ? fmt::format("writing to the client: {}", std::strerror(errno)) : "the client took nothing";
        return SpliceStep::kFailed;
      }
    }
    if (spliceLeft_ > 0 && pipeFill_ < pipeSize_) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(spliceLeft_, pipeSize_ - pipeFill_));
      const ssize_t n = ::splice(splice_->fd, nullptr, splicePipe_[1], nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        spliceLeft_ -= static_cast<uint64_t>(n);
        pipeFill_ += static_cast<size_t>(n);
        read = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        spliceWhy_ = n == 0 ? fmt::format("the body ended {} bytes short of its length", spliceLeft_)
                            : fmt::format("reading the body: {}", std::strerror(errno));
        return SpliceStep::kFailed;
      }
    }
    if (wrote) return SpliceStep::kMoved;
    if (read) return SpliceStep::kPiped;
    if (spliceLeft_ == 0 && pipeFill_ == 0) return SpliceStep::kDone;
    if (pipeFill_ > 0) {
      // The client takes no more: its wait. The device may send meanwhile;
      // what it sends is read once the client has taken some.
      errno = EAGAIN;
      return SpliceStep::kWaitClient;
    }
    return SpliceStep::kWaitDevice;
  }

  // Nothing to move until the device sends more: the write time-out rests
  // (the answer's own deadline runs), and a client that leaves meanwhile is
  // noticed by the sweep.
  void WaitDevice() {
    SetDeadline({});
    spliceWaitsDevice_.store(true);
    spliceSrc_->async_wait(net::posix::descriptor_base::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->spliceWaitsDevice_.store(false);
      if (ec || self->closed_) return self->Close();
      self->SendOut();
    });
  }

  // The spliced body is over, sent whole (`why` none) or not.
  void EndSplice(vyx::Error why) {
    if (!splice_) return;
    std::unique_ptr<Ctx::SplicedAnswer> s = std::move(splice_);
    {
      std::lock_guard lock(fdMu_);
      spliceFd_ = -1;
    }
    if (spliceSrc_) {
      spliceSrc_.reset();  // closes the descriptor
    } else {
      ::close(s->fd);
    }
    for (int& p : splicePipe_) {
      if (p >= 0) ::close(p);
      p = -1;
    }
    spliceWaitsDevice_.store(false);
    spliceDeadline_.store(0);
    if (why) {
      if (spliceTimedOut_.load()) {
        why = vyx::Error::New("the answer's time-out was exceeded");
      } else if (spliceClientGone_.load()) {
        why = vyx::Error::New("the client is gone");
      } else if (!spliceWhy_.empty()) {
        why = vyx::Error::New(spliceWhy_);
      }
    }
    spliceTimedOut_.store(false);
    spliceClientGone_.store(false);
    if (s->done) s->done(std::move(why));
  }

  // Any thread: ends a wait on the spliced body's socket.
  void ShutdownSplice() {
    std::lock_guard lock(fdMu_);
    if (spliceFd_ >= 0) ::shutdown(spliceFd_, SHUT_RDWR);
  }

  // Any thread: ends spliced body number `run`, cut short, should it still
  // move; both sockets, as the client may be what it waits on.
  void CutSplice(uint64_t run) {
    std::lock_guard lock(fdMu_);
    if (spliceFd_ < 0 || spliceRun_ != run) return;
    ::shutdown(spliceFd_, SHUT_RDWR);
    if (!fdGone_) ::shutdown(fd_, SHUT_RDWR);
  }

  // What was framed is out: ask for the next piece, or end.
  void OnAsyncWritten() {
    out_.clear();
    body_ = {};
    sent_ = 0;
    if (asyncEnded_) {
      EndAsync();
      return AfterWrite();
    }
    SetDeadline({});  // the source keeps its own time-out
    if (!asyncPiece_ || asyncPiece_.use_count() > 1) asyncPiece_ = std::make_shared<std::string>();
    asyncPiece_->clear();
    {
      std::lock_guard lock(fdMu_);
      waitingSource_ = true;
    }
    watchPeer_.store(true);
    auto done = [core = std::weak_ptr<Core>(core_), weak = weak_from_this(), exec = exec_,
                 piece = asyncPiece_](vyx::Result<size_t> r) mutable {
      // The piece is written once `done` is called: let it go now, so that
      // the next read reuses it however long the caller keeps this function.
      piece.reset();
      std::shared_ptr<Core> held = core.lock();
      if (!held) return;
      held->lifeline.Run([&] {
        if (auto s = weak.lock()) net::post(exec, [s, r = std::move(r)] { s->OnAsyncPiece(r); });
      });
    };
    try {
      async_->read(*asyncPiece_, std::move(done));
    } catch (...) {
      OnAsyncPiece(vyx::Error::New("the answer's source failed"));
    }
  }

  void OnAsyncPiece(const vyx::Result<size_t>& r) {
    {
      std::lock_guard lock(fdMu_);
      if (!waitingSource_) return;  // a second call of `done`
      waitingSource_ = false;
      watchPeer_.store(deferred_ != nullptr);
    }
    if (closed_) return;
    if (!r.ok() || forced_.load()) return Close();
    const std::string& piece = *asyncPiece_;
    if (piece.empty()) {
      // The end; a body short of its length cannot be finished: the close tells.
      if (asyncLength_ && asyncSent_ != *asyncLength_) return Close();
      if (asyncChunked_) out_.append(asyncCrlf_ ? "\r\n0\r\n\r\n" : "0\r\n\r\n");
      asyncEnded_ = true;
    } else {
      asyncSent_ += piece.size();
      if (asyncLength_ && asyncSent_ > *asyncLength_) return Close();
      if (asyncChunked_) {
        if (asyncCrlf_) out_.append("\r\n");
        fmt::format_to(std::back_inserter(out_), "{:x}\r\n", piece.size());
        asyncCrlf_ = true;
      }
      body_ = piece;
    }
    sent_ = 0;
    SetDeadline(Opts().writeTimeout);
    SendOut();
  }

  // The asynchronous body is over, sent whole or not.
  void EndAsync() {
    if (!async_) return;
    std::shared_ptr<Once> cancel;
    {
      std::lock_guard lock(fdMu_);
      cancel.swap(asyncCancel_);
      waitingSource_ = false;
    }
    if (cancel && !asyncEnded_) (*cancel)();
    async_.reset();
  }

  // On the worker: an answer whose body comes piece by piece, each piece
  // written before the next is read, so a slow client holds one piece.
  void StreamAnswer(Ctx& c, Ctx::AnswerSource& source) {
    const bool chunked = AppendStreamHead(c, source.length);
    SetDeadline({});  // the writes below keep their own time-out
    vyx::ScopedBlocking blocking;  // either side may be slow: the pool may start another worker
    {
      std::lock_guard lock(fdMu_);
      streamCancel_ = source.cancel;
    }
    uint64_t sent = c.ResponseBody().size();
    bool ok = SendPiece(c.ResponseBody(), chunked);
    std::string piece;
    while (ok) {
      piece.clear();
      vyx::Result<size_t> n = source.read(piece);
      if (!n.ok()) ok = false;
      if (!ok || n.value() == 0) break;
      sent += piece.size();
      ok = !(source.length && sent > *source.length) && SendPiece(piece, chunked);
    }
    // A body that ended short of its length cannot be finished: the close tells.
    if (ok && source.length && sent != *source.length) ok = false;
    if (ok && chunked) {
      out_.append("0\r\n\r\n");
      ok = WriteOut({});
    }
    {
      std::lock_guard lock(fdMu_);
      streamCancel_ = nullptr;
    }
    if (!ok) return Close();
    AfterWrite();
  }

  bool SendPiece(std::string_view data, bool chunked) {
    if (!chunked || data.empty()) return WriteOut(data);
    fmt::format_to(std::back_inserter(out_), "{:x}\r\n", data.size());
    if (!WriteOut(data)) return false;
    out_.assign("\r\n");  // goes with the next piece
    return true;
  }

  // Blocking, on the worker: out_ then `data`. The time-out counts from the
  // last byte that went.
  bool WriteOut(std::string_view data) {
    const size_t total = out_.size() + data.size();
    const int waitMs = Opts().writeTimeout.count() > 0 ? static_cast<int>(Opts().writeTimeout.count()) : -1;
    for (size_t done = 0; done < total;) {
      iovec iov[2];
      size_t count = 0;
      if (done < out_.size()) {
        iov[count++] = {out_.data() + done, out_.size() - done};
        if (!data.empty()) iov[count++] = {const_cast<char*>(data.data()), data.size()};
      } else {
        const size_t at = done - out_.size();
        iov[count++] = {const_cast<char*>(data.data()) + at, data.size() - at};
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = count;
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || forced_.load()) return false;
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, waitMs);
      if (r == 0 || (r < 0 && errno != EINTR)) return false;
    }
    out_.clear();
    return true;
  }

  void SerializeError(const ErrorAnswer& a) {
    AppendStatusLine(a.status >= 100 && a.status <= 999 ? a.status : 400);
    if (!a.body.empty() && HeaderIsSafe("Content-Type", a.contentType)) {
      out_.append("Content-Type: ").append(a.contentType).append("\r\n");
    }
    AppendEnd(a.body, nullptr, false);
  }

  // Head and body, then the file; never blocks: a full socket waits for room.
  void SendOut() {
    const size_t buffered = out_.size() + body_.size();
    bool moved = false;
    for (;;) {
      ssize_t n;
      if (sent_ < buffered) {
        iovec iov[2];
        size_t count = 0;
        if (sent_ < out_.size()) {
          iov[count++] = {out_.data() + sent_, out_.size() - sent_};
          if (!body_.empty()) iov[count++] = {const_cast<char*>(body_.data()), body_.size()};
        } else {
          const size_t at = sent_ - out_.size();
          iov[count++] = {const_cast<char*>(body_.data()) + at, body_.size() - at};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = count;
        n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent_ += static_cast<size_t>(n);
          moved = true;
          continue;
        }
      } else if (splice_) {
        const SpliceStep step = SpliceSome();
        if (step == SpliceStep::kMoved) {
          moved = true;
          continue;
        }
        if (step == SpliceStep::kPiped) continue;
        if (step == SpliceStep::kDone) break;
        if (step == SpliceStep::kWaitDevice) {
          if (moved) SetDeadline(Opts().writeTimeout);
          return WaitDevice();
        }
        if (step == SpliceStep::kFailed) return Close();
        // kWaitClient: the write wait below, bounded by the write time-out
        // even when the last wait was for the device.
        if (!moved && deadline_.load(std::memory_order_relaxed) == 0) SetDeadline(Opts().writeTimeout);
        n = -1;
      } else if (file_ && static_cast<uint64_t>(fileOffset_) < file_->size) {
        uint64_t end = file_->size;
        if (file_->feed) {
          end = std::min(end, FeedAccess::Ready(*file_->feed));
          if (static_cast<uint64_t>(fileOffset_) >= end) {
            if (!WaitForFeed()) continue;  // more came meanwhile
            return;
          }
        }
        n = ::sendfile(fd_, file_->fd, &fileOffset_, end - static_cast<uint64_t>(fileOffset_));
        if (n > 0) {
          moved = true;
          continue;
        }
        if (n == 0) return Close();  // the file shrank: the promised length cannot be kept
      } else {
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The time-out counts from the last byte that went.
        if (moved) SetDeadline(Opts().writeTimeout);
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
          if (ec || self->closed_) return self->Close();
          self->SendOut();
        });
        return;
      }
      return Close();
    }
    if (async_) return OnAsyncWritten();
    if (splice_) EndSplice({});
    AfterWrite();
  }

  // Everything ready is sent: wait for the feed to grow. False when it has
  // grown meanwhile. While waiting no write deadline runs; the producer has
  // its own time-out.
  bool WaitForFeed() {
    const std::shared_ptr<BodyFeed> feed = file_->feed;
    if (forced_.load()) {
      Close();
      return true;
    }
    SetDeadline({});
    {
      std::lock_guard lock(fdMu_);
      waitingFeed_ = feed;
    }
    auto wake = [core = core_, weak = weak_from_this(), ex = socket_.get_executor()] {
      core->lifeline.Run([&] {
        if (auto s = weak.lock()) net::post(ex, [s] { s->OnFeed(); });
      });
    };
    switch (FeedAccess::Await(*feed, static_cast<uint64_t>(fileOffset_), std::move(wake))) {
      case FeedAccess::Wait::kReady:
        return false;
      case FeedAccess::Wait::kFailed:
        Close();
        return true;
      case FeedAccess::Wait::kWaiting:
        break;
    }
    // A forced stop that came before the wake-up was kept would be missed.
    if (forced_.load() && FeedAccess::CancelWait(*feed)) Close();
    return true;
  }

  void OnFeed() {
    if (closed_) return;
    if (forced_.load()) return Close();
    SendOut();
  }

  void AfterWrite() {
    SetDeadline({});
    SetBusy(false);
    body_ = {};
    if (file_ && file_->feed) {
      std::lock_guard lock(fdMu_);
      waitingFeed_.reset();
    }
    file_.reset();
    if (exchange_) CtxAccess::ReleaseAnswer(exchange_->ctx);  // the worker is done with it
    if (out_.capacity() > 64 * 1024) std::string().swap(out_);
    if (linger_) return LingerClose();
    if (!keepAlive_ || timedOut_.load()) return Close();
    ReadHeader();
  }

  void HandOver(Ctx& c) {
    UpgradeInfo info;
    info.upgrade = std::move(*CtxAccess::TakeUpgrade(c));
    info.responseHeaders = c.ResponseHeaders();
    info.requestHeaders = c.RequestHeaders();
    info.url = c.OriginalUrl();
    info.remoteIp = ip_;
    // Frames the client sent right behind its upgrade request.
    const auto early = buffer_.data();
    info.early.assign(static_cast<const char*>(early.data()), early.size());
    for (const auto& [key, value] : CtxAccess::Locals(c)) {
      if (const auto* s = std::any_cast<std::string>(&value)) info.stringLocals.emplace_back(key, *s);
    }
    SetBusy(false);
    SetDeadline({});
    closed_ = true;
    {
      std::lock_guard lock(fdMu_);
      fdGone_ = true;  // the descriptor belongs to the WebSocket session from here
    }
    StartWebSocket(core_, std::move(socket_), parser_->release(), std::move(info));
    core_->Unregister(this);
  }

  // Closing with unread input makes the kernel reset the connection, and the
  // client may lose the answer; so stop sending and read the rest away first.
  void LingerClose() {
    ShutdownFd(SHUT_WR);
    drain_.resize(16 * 1024);
    SetDeadline(Opts().readTimeout);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    SetBusy(false);
    SetDeadline({});
    std::shared_ptr<BodyFeed> feed;
    {
      std::lock_guard lock(fdMu_);
      fdGone_ = true;
      beast::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_both, ec);
      socket_.close(ec);
      feed.swap(waitingFeed_);
    }
    // The producer of a body still being written may stop.
    if (file_ && file_->feed) FeedAccess::Abandon(*file_->feed);
    if (feed) FeedAccess::Abandon(*feed);
    EndAsync();
    EndSplice(vyx::Error::New("the connection ended before the body did"));
    core_->Unregister(this);
  }

  struct LoopCount {
    std::shared_ptr<std::atomic<int>> count;
    ~LoopCount() {
      if (count) count->fetch_sub(1, std::memory_order_relaxed);
    }
  };

  LoopCount loopCount_;
  tcp::socket socket_;
  const int fd_;
  const net::any_io_executor exec_;
  net::io_context& ioc_;
  const std::thread::id loopThread_;
  std::shared_ptr<Core> core_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  BudgetShare readShare_{BufferedPool()};  // of the body the parser holds
  std::shared_ptr<Exchange> exchange_;
  std::shared_ptr<const RouteTable> routes_;
  uint64_t routesVersion_ = 0;
  std::string out_;        // the head, and a small body
  std::string_view body_;  // a large body, in the exchange
  std::shared_ptr<FileBody> file_;
  off_t fileOffset_ = 0;
  size_t sent_ = 0;
  std::vector<char> drain_;
  std::string ip_;
  std::uint16_t port_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool closeAfterAnswer_ = false;
  bool head_ = false;
  bool linger_ = false;
  bool busy_ = false;
  bool closed_ = false;
  ChainOutcome pendingOutcome_;  // of a chain whose answer is deferred
  // An answer whose pieces come without blocking.
  std::unique_ptr<Ctx::AsyncAnswerSource> async_;
  std::shared_ptr<std::string> asyncPiece_;  // shared with the source's `done`
  std::optional<uint64_t> asyncLength_;
  uint64_t asyncSent_ = 0;
  bool asyncChunked_ = false;
  bool asyncCrlf_ = false;  // the last chunk's line end goes with the next
  bool asyncEnded_ = false;
  // A body moved from a socket in the kernel.
  std::unique_ptr<Ctx::SplicedAnswer> splice_;
  std::optional<net::posix::stream_descriptor> spliceSrc_;
  int splicePipe_[2] = {-1, -1};
  size_t pipeSize_ = 0;
  size_t pipeFill_ = 0;
  uint64_t spliceLeft_ = 0;
  std::string spliceWhy_;
  std::atomic<bool> spliceWaitsDevice_{false};
  std::atomic<int64_t> spliceDeadline_{0};  // steady clock ticks, 0: none
  std::atomic<bool> spliceTimedOut_{false};
  std::atomic<bool> spliceClientGone_{false};

  // Shared with other threads (Stop, the deadline sweep).
  std::mutex fdMu_;
  bool fdGone_ = false;
  std::shared_ptr<BodyFeed> waitingFeed_;  // guarded by fdMu_
  std::function<void()> streamCancel_;     // guarded by fdMu_
  std::shared_ptr<DeferredState> deferred_;  // guarded by fdMu_, while an answer is deferred
  std::shared_ptr<Once> asyncCancel_;        // guarded by fdMu_
  bool waitingSource_ = false;               // guarded by fdMu_: for the next asynchronous piece
  int spliceFd_ = -1;                        // guarded by fdMu_: shut from other threads to end a wait
  uint64_t spliceRun_ = 0;                   // guarded by fdMu_: which spliced body spliceFd_ moves
  std::atomic<bool> watchPeer_{false};       // one of the two above is set
  uint64_t bodyLeft_ = 0;                  // of a body read as it comes
  bool continuePending_ = false;           // its client waits for "100 Continue"
  std::atomic<bool> forced_{false};
  std::atomic<int> state_{kIdle};
  std::atomic<int64_t> deadline_{0};
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> readingRequest_{false};
  std::atomic<bool> stopRequested_{false};
};

void DeferredState::Resume() {
  // Finished on the connection's own loop (a device's answer read there):
  // the server runs while its loops do, and nothing else holds the session.
  if (tCurrentLoop != nullptr && tCurrentLoop == loop) {
    if (auto s = session.lock()) s->OnDeferredFinished();
    return;
  }
  std::shared_ptr<Core> held = core.lock();
  if (!held) return;
  held->lifeline.Run([&] {
    if (auto s = session.lock()) net::post(exec, [s] { s->OnDeferredFinished(); });
  });
}

// Connections over the limit that may wait for their 503 to go out at once.
constexpr size_t kRefusalsAtOnce = 64;

struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
};

// sendfile cannot be told MSG_NOSIGNAL: a peer that goes away during a
// download would end the process. A program that chose its own handling
// keeps it.
void IgnoreSigpipe() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    std::signal(SIGPIPE, SIG_IGN);
  }
}

vyx::Result<ListenAddress> ParseAddress(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return vyx::Error::New(fmt::format("listen {}: missing port", address));
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned value = 0;
  if (port.empty() || port.size() > 5) return vyx::Error::New(fmt::format("listen {}: invalid port", address));
  for (char ch : port) {
    if (ch < '0' || ch > '9') return vyx::Error::New(fmt::format("listen {}: invalid port", address));
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (value > 65535) return vyx::Error::New(fmt::format("listen {}: invalid port", address));
  ListenAddress out;
  out.host = host.empty() ? "0.0.0.0" : (host == "localhost" ? "127.0.0.1" : std::string(host));
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

// One event loop: its io_context, run by its own thread alone, and its
// listening socket.
struct Loop {
  Loop() : ioc(1), acceptor(ioc), acceptRetry(ioc) { netlib::MarkOneThread(ioc); }
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer acceptRetry;
  // Its open connections, for sharing new ones out.
  std::shared_ptr<std::atomic<int>> open = std::make_shared<std::atomic<int>>(0);
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread thread;
};

class HttpServerImpl final : public HttpServer {
 public:
  explicit HttpServerImpl(ServerOptions options)
      : core_(MakeCore(std::move(options))), root_(core_->routes, "") {
    for (unsigned i = 0; i < std::max(1u, core_->options.ioThreads); ++i) {
      loops_.push_back(std::make_unique<Loop>());
      core_->fanout.push_back(net::make_strand(loops_.back()->ioc));
    }
    sweep_.emplace(loops_.front()->ioc);
  }

  ~HttpServerImpl() override {
    (void)ShutdownWithTimeout(std::chrono::milliseconds(0));
    core_->lifeline.Kill();
    core_->fanout.clear();  // strands may not outlive their io_context
    std::unordered_map<SessionBase*, std::shared_ptr<SessionBase>> rest;
    {
      std::lock_guard lock(core_->mu);
      rest.swap(core_->sessions);
    }
    sweep_.reset();
  }

  std::shared_ptr<IRouter> AddGroupRouter(std::string_view prefix, Handlers handlers) override {
    return root_.Group(prefix, std::move(handlers));
  }

  IRouter& AddMiddleware(std::string_view prefix, Handlers handlers) override {
    root_.AddMiddleware(prefix, std::move(handlers));
    return root_;
  }

  IRouter& AddRouter(std::string_view method, std::string_view path, Handlers handlers) override {
    return root_.Add(method, path, std::move(handlers));
  }

  IRouter& AddCloudRouter(std::string_view method, std::string_view path, Handlers handlers) override {
    return root_.Add(method, path, std::move(handlers));
  }

  vyx::Error AddStatic(std::string_view prefix, std::string_view root) override {
    auto folder = std::make_shared<StaticFolder>(prefix, std::string(root));
    root_.AddMiddleware(
        prefix, Handlers([folder](Ctx& c) { return folder->Handle(c); }),
        fmt::format("STATIC {} -> {}", JoinPath("", prefix), root));
    return {};
  }

  vyx::Error Listen(std::string_view address) override {
    std::lock_guard state(stateMu_);
    if (listening_ || stopped_) return vyx::Error::New("the server listens already or was shut down");
    IgnoreSigpipe();
    auto parsed = ParseAddress(address);
    if (!parsed.ok()) return parsed.error();
    beast::error_code ec;
    auto ip = net::ip::make_address(parsed->host, ec);
    if (ec) return vyx::Error::New(fmt::format("listen tcp {}: invalid address", address));
    tcp::endpoint endpoint(ip, parsed->port);
    tcp::acceptor& first = loops_.front()->acceptor;
    auto fail = [&](std::string_view step) {
      beast::error_code ignored;
      for (auto& loop : loops_) loop->acceptor.close(ignored);
      return vyx::Error::New(fmt::format("listen tcp {}: {}: {}", address, step, ec.message()));
    };
    // Every loop listens on the port with a socket of its own, and the
    // kernel shares the connections out among them evenly. Sharing a port
    // needs the option on every socket, so a plain socket tries the port
    // first: a port that another server holds is still refused.
    if (endpoint.port() != 0) {
      tcp::acceptor probe(loops_.front()->ioc);
      probe.open(endpoint.protocol(), ec);
      if (ec) return fail("socket");
      probe.set_option(net::socket_base::reuse_address(true), ec);
      if (!ec) probe.bind(endpoint, ec);
      if (ec) return fail("bind");
      probe.close(ec);
    }
    using ReusePort = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    for (auto& loop : loops_) {
      tcp::acceptor& a = loop->acceptor;
      a.open(endpoint.protocol(), ec);
      if (ec) return fail("socket");
      // A program started later must not keep the port.
      ::fcntl(a.native_handle(), F_SETFD, FD_CLOEXEC);
      a.set_option(net::socket_base::reuse_address(true), ec);
      if (!ec && loops_.size() > 1) a.set_option(ReusePort(true), ec);
      if (ec) return fail("setsockopt");
      a.bind(endpoint, ec);
      if (ec) return fail("bind");
      a.listen(net::socket_base::max_listen_connections, ec);
      if (ec) return fail("listen");
      // The first one's port, when the system chose it, is everyone's.
      if (endpoint.port() == 0) endpoint.port(a.local_endpoint(ec).port());
    }
    port_ = first.local_endpoint(ec).port();
    if (core_->options.printRoutes) {
      for (const auto& line : core_->routes->List()) std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
    listening_ = true;
    core_->jobs->Start();
    for (auto& loop : loops_) {
      loop->work.emplace(loop->ioc.get_executor());
      DoAccept(*loop);
    }
    Sweep();
    for (auto& loop : loops_) {
      Loop* l = loop.get();
      l->thread = std::thread([l] { RunIo(*l); });
    }
    return {};
  }

  vyx::Error ListenTLS(std::string_view, std::string_view, std::string_view) override { return ErrTlsNotSupported; }

  vyx::Error Shutdown() override { return ShutdownWithTimeout(core_->options.shutdownGrace); }

  vyx::Error ShutdownWithTimeout(std::chrono::milliseconds grace) override {
    std::lock_guard state(stateMu_);
    if (stopped_) return {};
    stopped_ = true;
    core_->shuttingDown = true;
    if (!listening_) return {};
    const auto deadline = Clock::now() + grace;

    for (auto& loop : loops_) {
      std::promise<void> closed;
      net::post(loop->ioc, [&] {
        beast::error_code ec;
        loop->acceptor.close(ec);
        loop->acceptRetry.cancel();
        closed.set_value();
      });
      closed.get_future().wait();
    }

    for (auto& s : core_->SessionList()) s->Stop(false);
    size_t left = 0;
    {
      std::unique_lock lock(core_->mu);
      core_->changed.wait_until(lock, deadline, [&] { return core_->sessions.empty(); });
      left = core_->sessions.size();
    }
    if (left > 0) {
      for (auto& s : core_->SessionList()) s->Stop(true);
      std::unique_lock lock(core_->mu);
      core_->changed.wait_for(lock, std::chrono::seconds(1), [&] { return core_->sessions.empty(); });
    }
    {
      // Close events of the connections just ended are still being delivered.
      std::unique_lock lock(core_->mu);
      core_->changed.wait_until(lock, std::max(deadline, Clock::now() + std::chrono::seconds(1)),
                                [&] { return core_->callbackTasks == 0; });
    }
    // Whatever a worker still holds reaches no socket from here on.
    core_->lifeline.Kill();
    for (auto& loop : loops_) {
      loop->work.reset();
      loop->ioc.stop();
    }
    for (auto& loop : loops_) {
      if (loop->thread.joinable()) loop->thread.join();
    }
    core_->jobs->Stop();
    if (left > 0) {
      return vyx::Error::New(fmt::format("shutdown: the grace time of {} ran out with {} connection(s) busy",
                                         FormatDuration(grace), left));
    }
    return {};
  }

  uint32_t GetConcurrency() const override { return core_->busy.load(std::memory_order_relaxed); }
  int32_t GetOpenConnectionsCount() const override { return core_->OpenCount(); }
  uint16_t BoundPort() const override { return port_.load(); }
  std::vector<std::string> RouteList() const override { return core_->routes->List(); }

 private:
  static std::shared_ptr<Core> MakeCore(ServerOptions options) {
    auto core = std::make_shared<Core>();
    if (options.readBufferSize == 0) options.readBufferSize = 4096;
    if (options.bodyLimit == 0) options.bodyLimit = 4 * 1024 * 1024;
    if (options.streamBuffer == 0) options.streamBuffer = 256 * 1024;
    if (options.maxConnections == 0) options.maxConnections = ServerOptions{}.maxConnections;
    core->pool = options.pool != nullptr ? options.pool : &vyx::WorkerPool::Shared();
    JobQueue::Tuning tuning;
    tuning.maxLingering = std::max(1u, options.ioThreads);
    // Handlers that do not block keep up with the I/O threads with as many
    // workers; more runnable threads would only queue for the CPUs (and
    // stretch the slowest answers). Blocked handlers still get company.
    tuning.busyWorkers = std::max(2u, options.ioThreads);
    core->jobs = std::make_shared<JobQueue>(*core->pool, tuning);
    core->options = std::move(options);
    return core;
  }

  static void RunIo(Loop& loop) {
    tCurrentLoop = &loop.ioc;
    vyx::MarkEventLoopThread();
    for (;;) {
      try {
        loop.ioc.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "http server: I/O thread: %s\n", e.what());
      }
    }
  }

  // Deadlines are checked a few times per time-out, so a time-out ends
  // within a quarter of its length after it is due.
  std::chrono::milliseconds SweepPeriod() const {
    auto shortest = std::min(core_->options.readTimeout, core_->options.writeTimeout);
    return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  }

  void Sweep() {
    sweep_->expires_after(SweepPeriod());
    sweep_->async_wait([this](beast::error_code ec) {
      if (ec || core_->lifeline.Run([] {}) == false) return;
      const auto now = Clock::now();
      for (auto& s : core_->SessionList()) s->CheckDeadline(now);
      Sweep();
    });
  }

  void DoAccept(Loop& loop) {
    loop.acceptor.async_accept(loop.ioc, [this, &loop](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !loop.acceptor.is_open() || core_->shuttingDown.load()) return;
      if (ec) {
        // e.g. out of descriptors: try again a little later instead of spinning
        loop.acceptRetry.expires_after(std::chrono::milliseconds(50));
        loop.acceptRetry.async_wait([this, &loop](beast::error_code wec) {
          if (!wec && loop.acceptor.is_open()) DoAccept(loop);
        });
        return;
      }
      Loop& to = LeastBusy(loop);
      if (&to == &loop) {
        StartSession(loop, std::move(socket), false);
      } else {
        HandOver(to, std::move(socket));
      }
      DoAccept(loop);
    });
  }

  // The kernel shares connections among the loops' sockets by a hash of
  // their addresses, which leaves some loops with many more than others; a
  // loop past the least busy one by two or more hands the new one over.
  Loop& LeastBusy(Loop& mine) {
    Loop* least = &mine;
    for (auto& l : loops_) {
      if (l->open->load(std::memory_order_relaxed) < least->open->load(std::memory_order_relaxed)) least = l.get();
    }
    if (mine.open->load(std::memory_order_relaxed) - least->open->load(std::memory_order_relaxed) < 2) return mine;
    return *least;
  }

  // The socket leaves this loop's reactor for the other's; the session is
  // made there, so that it and everything it starts run on that thread.
  void HandOver(Loop& to, tcp::socket socket) {
    auto rehomed = netlib::MoveSocket(socket, to.ioc.get_executor());
    if (!rehomed) return;  // gone; the socket closes here
    auto moved = std::make_unique<tcp::socket>(std::move(*rehomed));
    to.open->fetch_add(1, std::memory_order_relaxed);
    net::post(to.ioc, [this, &to, moved = std::move(moved)]() mutable {
      if (core_->shuttingDown.load()) {
        to.open->fetch_sub(1, std::memory_order_relaxed);
        return;
      }
      StartSession(to, std::move(*moved), true);
    });
  }

  void StartSession(Loop& loop, tcp::socket socket, bool counted) {
    auto session = std::make_shared<HttpSession>(std::move(socket), core_, loop.ioc);
    session->CountOn(loop.open, counted);
    // Refusals linger a little while their answer goes out; a flood beyond
    // a few of them is closed unanswered.
    const size_t max = core_->options.maxConnections;
    switch (core_->TryRegister(session, max, max + kRefusalsAtOnce)) {
      case Core::Admission::kAccepted: session->Start(); break;
      case Core::Admission::kOverLimit: session->Refuse(); break;
      case Core::Admission::kRefused: break;  // the socket closes with the session
    }
  }

  std::shared_ptr<Core> core_;
  RouterImpl root_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::optional<net::steady_timer> sweep_;  // on the first loop
  std::mutex stateMu_;
  bool listening_ = false;
  bool stopped_ = false;
  std::atomic<uint16_t> port_{0};
};

}  // namespace
}  // namespace detail

std::unique_ptr<HttpServer> NewHttpServer(ServerOptions options) {
  return std::make_unique<detail::HttpServerImpl>(std::move(options));
}

}  // namespace pylora::web
