// The simulated device on Beast. Every device of the process shares one
// I/O service; each connection runs on its own strand. Answers that wait (a
// delay, a hold) wait on the worker pool, never on an I/O thread.
#include "support/devicesim/sim_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "vyxcbb/vyxcore/worker_pool.h"

namespace devicesim {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Endpoint(const tcp::endpoint& e) { return fmt::format("{}:{}", e.address().to_string(), e.port()); }

// The I/O service of every simulated device of the process; never destroyed,
// as devices may be stopped from static destructors.
class SimIo {
 public:
  static net::io_context& Context() {
    static SimIo* io = new SimIo(4);
    return io->context_;
  }

 private:
  explicit SimIo(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          try {
            context_.run();
            return;
          } catch (...) {
          }
        }
      });
      threads_.back().detach();
    }
  }
  net::io_context context_;
  net::executor_work_guard<net::io_context::executor_type> work_{context_.get_executor()};
  std::vector<std::thread> threads_;
};

// Runs fn on the strand and waits for it (never from an I/O thread).
template <class Executor, class F>
void RunOn(const Executor& ex, F fn) {
  std::promise<void> done;
  net::dispatch(ex, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

struct ChannelRec {
  std::vector<std::string> frames;
  bool open = true;
  std::string peer;
};

class HttpSession;
class WsSession;

}  // namespace

struct SimDevice::State : std::enable_shared_from_this<SimDevice::State> {
  Options options;
  uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Answer> answers;
  std::vector<RecordedRequest> requests;
  uint64_t releases = 0;
  int held = 0;
  int jobs = 0;  // answers waiting on worker threads
  struct HandlerEntry {
    SimDevice::Handler handler;
    bool keepBody = false;
  };
  std::map<std::pair<std::string, std::string>, HandlerEntry> handlers;
  std::atomic<uint64_t> bodyLimit{64 * 1024 * 1024};
  bool stopping = false;
  Identity identity;
  ChannelOptions channel;
  std::vector<std::shared_ptr<ChannelRec>> channels;
  int hanging = 0;

  std::shared_ptr<tcp::acceptor> acceptor;
  std::vector<std::weak_ptr<HttpSession>> sessions;
  std::vector<std::weak_ptr<WsSession>> wsSessions;
  std::vector<std::shared_ptr<WsSession>> hangingSessions;  // kept until stop

  void Accept();
  void Closed() { changed.notify_all(); }
  std::shared_ptr<WsSession> LatestChannel();
};

namespace {

using State = SimDevice::State;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<State> state, beast::tcp_stream stream)
      : state_(std::move(state)), ws_(std::move(stream)), timer_(ws_.get_executor()) {}

  void Start(http::request<http::string_body> req, bool hang) {
    if (hang) return;  // the upgrade request stays unanswered
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(3);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  void SetPingInterval(std::chrono::milliseconds interval) {
    net::dispatch(ws_.get_executor(), [self = shared_from_this(), interval] {
      self->interval_ = interval;
      self->Arm();
    });
  }

  void Send(std::string text) {
    net::dispatch(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->out_.push_back(std::move(text));
      self->WriteNext();
    });
  }

  void CloseWith(uint16_t code, std::string reason) {
    net::dispatch(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
      if (!self->accepted_ || self->closing_) return;
      self->closing_ = true;
      websocket::close_reason why(code);
      why.reason = reason;
      self->ws_.async_close(why, [self](beast::error_code) { self->Drop(); });
    });
  }

  // Ends the TCP connection without a close frame.
  void Drop() {
    net::dispatch(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).close();
      self->timer_.cancel();
      self->MarkClosed();
    });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) {
      Drop();
      return;
    }
    accepted_ = true;
    beast::error_code ignored;
    auto rec = std::make_shared<ChannelRec>();
    rec->peer = Endpoint(beast::get_lowest_layer(ws_).socket().remote_endpoint(ignored));
    {
      std::lock_guard lock(state_->mu);
      rec_ = rec;
      interval_ = state_->channel.pingInterval;
      state_->channels.push_back(rec);
    }
    state_->changed.notify_all();
    Arm();
    Read();
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->timer_.cancel();
        self->MarkClosed();
        return;
      }
      std::string frame = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      {
        std::lock_guard lock(self->state_->mu);
        self->rec_->frames.push_back(std::move(frame));
      }
      self->state_->changed.notify_all();
      self->Read();
    });
  }

  void Arm() {
    ++generation_;
    timer_.cancel();
    if (interval_.count() <= 0 || !accepted_ || closed_) return;
    timer_.expires_after(interval_);
    timer_.async_wait([self = shared_from_this(), gen = generation_](beast::error_code ec) {
      if (ec || gen != self->generation_ || self->closed_ || self->closing_) return;
      if (!self->pinging_) {
        self->pinging_ = true;
        self->ws_.async_ping({}, [self](beast::error_code) { self->pinging_ = false; });
      }
      self->Arm();
    });
  }

  void WriteNext() {
    if (writing_ || out_.empty() || !accepted_ || closed_) return;
    writing_ = true;
    current_ = std::move(out_.front());
    out_.pop_front();
    ws_.text(true);
    ws_.async_write(net::buffer(current_), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return;
      self->WriteNext();
    });
  }

  void MarkClosed() {
    if (closed_) return;
    closed_ = true;
    if (rec_) {
      std::lock_guard lock(state_->mu);
      rec_->open = false;
    }
    state_->changed.notify_all();
  }

  std::shared_ptr<State> state_;
  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::shared_ptr<ChannelRec> rec_;
  std::chrono::milliseconds interval_{0};
  uint64_t generation_ = 0;
  bool accepted_ = false, closed_ = false, closing_ = false, pinging_ = false, writing_ = false;
  std::deque<std::string> out_;
  std::string current_;

  friend struct SimDevice::State;
  friend class HttpSession;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<State> state, tcp::socket socket)
      : state_(std::move(state)), stream_(std::move(socket)), executor_(stream_.get_executor()) {}

  void Run() {
    net::dispatch(executor_, [self = shared_from_this()] { self->ReadRequest(); });
  }

  void Close() {
    RunOn(executor_, [this] {
      if (upgraded_) return;  // the stream now belongs to the channel
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      stream_.close();
    });
  }

 private:
  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(state_->bodyLimit.load());
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->stream_.close();
        return;
      }
      self->OnRequest(self->parser_->release());
    });
  }

  void OnRequest(http::request<http::string_body> req) {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(req) && path == kChannelPath) {
      bool hang = false;
      upgraded_ = true;
      auto ws = std::make_shared<WsSession>(state_, std::move(stream_));
      {
        std::lock_guard lock(state_->mu);
        hang = state_->channel.hangHandshake;
        if (state_->stopping) return;
        state_->wsSessions.push_back(ws);
        if (hang) {
          state_->hangingSessions.push_back(ws);
          ++state_->hanging;
        }
      }
      state_->changed.notify_all();
      ws->Start(std::move(req), hang);
      return;
    }

    RecordedRequest r;
    r.method = std::string(req.method_string());
    r.target = target;
    r.path = path;
    for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = req.body();
    beast::error_code ec;
    r.remote = Endpoint(stream_.socket().remote_endpoint(ec));
    keepAlive_ = req.keep_alive();
    version_ = req.version();

    if (HandOver(r)) return;

    Answer answer = Answer::Text("404 page not found", 404);
    bool wait = false;
    {
      std::lock_guard lock(state_->mu);
      if (auto it = state_->answers.find({r.method, r.path}); it != state_->answers.end()) answer = it->second;
      state_->requests.push_back(std::move(r));
      wait = answer.delay.count() > 0 || answer.hold;
      if (wait) ++state_->jobs;
    }
    state_->changed.notify_all();
    if (!wait) {
      Respond(std::move(answer));
      return;
    }
    vyx::WorkerPool::Shared().Submit([self = shared_from_this(), answer = std::move(answer)]() mutable {
      State& s = *self->state_;
      {
        std::unique_lock lock(s.mu);
        if (answer.delay.count() > 0) s.changed.wait_for(lock, answer.delay, [&] { return s.stopping; });
        if (answer.hold) {
          uint64_t seen = s.releases;
          ++s.held;
          s.changed.notify_all();
          s.changed.wait(lock, [&] { return s.stopping || s.releases != seen; });
          --s.held;
        }
        --s.jobs;
      }
      s.changed.notify_all();
      net::dispatch(self->executor_,
                    [self, answer = std::move(answer)]() mutable { self->Respond(std::move(answer)); });
    });
  }

  // A request with a handler: recorded (the body only when asked), then
  // answered by the handler on a worker thread.
  bool HandOver(RecordedRequest& r) {
    State::HandlerEntry entry;
    {
      std::lock_guard lock(state_->mu);
      auto it = state_->handlers.find({r.method, r.path});
      if (it == state_->handlers.end()) return false;
      entry = it->second;
      std::string body = std::move(r.body);
      state_->requests.push_back(r);
      if (entry.keepBody) state_->requests.back().body = body;
      r.body = std::move(body);
      ++state_->jobs;
    }
    state_->changed.notify_all();
    vyx::WorkerPool::Shared().Submit([self = shared_from_this(), r = std::move(r), entry = std::move(entry)]() mutable {
      Answer answer = entry.handler(r);
      r = RecordedRequest{};
      {
        std::lock_guard lock(self->state_->mu);
        --self->state_->jobs;
      }
      self->state_->changed.notify_all();
      net::dispatch(self->executor_,
                    [self, answer = std::move(answer)]() mutable { self->Respond(std::move(answer)); });
    });
    return true;
  }

  void Respond(Answer answer) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version_);
    res->result(static_cast<unsigned>(answer.status));
    bool typed = false;
    for (const auto& [k, v] : answer.headers) {
      if (EqualsIgnoreCase(k, "Content-Type")) typed = true;
      res->insert(k, v);
    }
    if (!typed) res->set(http::field::content_type, "application/octet-stream");
    res->body() = std::move(answer.body);
    res->keep_alive(keepAlive_);
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || res->need_eof()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (ec) self->stream_.close();
        if (!ec) self->ReadRequest();  // reads to the peer's close
        return;
      }
      self->ReadRequest();
    });
  }

  std::shared_ptr<State> state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::any_io_executor executor_;
  bool upgraded_ = false;  // strand only
  bool keepAlive_ = true;
  unsigned version_ = 11;
};

}  // namespace

void SimDevice::State::Accept() {
  std::shared_ptr<tcp::acceptor> a;
  {
    std::lock_guard lock(mu);  // Stop takes the acceptor away under it
    a = acceptor;
  }
  if (!a) return;
  a->async_accept(net::make_strand(SimIo::Context()), [self = shared_from_this(), a](beast::error_code ec,
                                                                                     tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !a->is_open()) return;
      self->Accept();
      return;
    }
    auto session = std::make_shared<HttpSession>(self, std::move(socket));
    {
      std::lock_guard lock(self->mu);
      if (self->stopping) return;
      // Forget sessions that have ended.
      std::erase_if(self->sessions, [](const std::weak_ptr<HttpSession>& w) { return w.expired(); });
      self->sessions.push_back(session);
    }
    session->Run();
    self->Accept();
  });
}

std::shared_ptr<WsSession> SimDevice::State::LatestChannel() {
  std::lock_guard lock(mu);
  for (auto it = wsSessions.rbegin(); it != wsSessions.rend(); ++it) {
    if (auto s = it->lock(); s && s->rec_) return s;
  }
  return nullptr;
}

Answer Answer::Json(std::string body, int status) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  return a;
}

Answer Answer::Envelope(int64_t code, std::string_view message, std::string_view data, int status) {
  return Json(fmt::format(R"({{"code":{},"message":{},"data":{}}})", code, JsonString(message), data), status);
}

Answer Answer::Text(std::string body, int status) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  a.body = std::move(body);
  return a;
}

Answer Answer::Held() {
  Answer a;
  a.hold = true;
  return a;
}

Answer Answer::Slow(std::chrono::milliseconds delay) {
  Answer a;
  a.delay = delay;
  return a;
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

SimDevice::SimDevice(Options options) : state_(std::make_shared<State>()) { state_->options = std::move(options); }

SimDevice::~SimDevice() { Stop(); }

vyx::Error SimDevice::Start() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = false;
  }
  beast::error_code ec;
  net::ip::address address = net::ip::make_address(state_->options.ip, ec);
  if (ec) return vyx::Error::New(fmt::format("invalid address {}", state_->options.ip));
  auto acceptor = std::make_shared<tcp::acceptor>(net::make_strand(SimIo::Context()));
  tcp::endpoint endpoint(address, state_->options.port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return vyx::Error::New(fmt::format("listen tcp {}:{}: {}", state_->options.ip, state_->options.port, ec.message()));
  state_->port = acceptor->local_endpoint().port();
  state_->acceptor = acceptor;
  RunOn(acceptor->get_executor(), [this] { state_->Accept(); });
  return {};
}

void SimDevice::Stop() {
  std::vector<std::weak_ptr<HttpSession>> sessions;
  std::vector<std::weak_ptr<WsSession>> channels;
  std::shared_ptr<tcp::acceptor> acceptor;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    sessions.swap(state_->sessions);
    channels.swap(state_->wsSessions);
    state_->hangingSessions.clear();
    acceptor = std::move(state_->acceptor);
  }
  state_->changed.notify_all();
  if (acceptor) {
    RunOn(acceptor->get_executor(), [&] {
      beast::error_code ec;
      acceptor->close(ec);
    });
  }
  for (auto& w : sessions) {
    if (auto s = w.lock()) s->Close();
  }
  for (auto& w : channels) {
    if (auto s = w.lock()) s->Drop();
  }
  // Waiting answers hold the state, not this object; let them go first.
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [&] { return state_->jobs == 0; });
}

const std::string& SimDevice::Ip() const { return state_->options.ip; }
uint16_t SimDevice::Port() const { return state_->port; }
std::string SimDevice::Key() const { return fmt::format("{}:{}", state_->options.ip, state_->port); }

void SimDevice::On(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->answers[{std::move(method), std::move(path)}] = std::move(answer);
}

void SimDevice::Handle(std::string method, std::string path, Handler handler, bool keepBody) {
  std::lock_guard lock(state_->mu);
  state_->handlers[{std::move(method), std::move(path)}] = State::HandlerEntry{std::move(handler), keepBody};
}

void SimDevice::SetBodyLimit(uint64_t bytes) { state_->bodyLimit.store(bytes); }

void SimDevice::ReleaseHeld() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->releases;
  }
  state_->changed.notify_all();
}

int SimDevice::Held() const {
  std::lock_guard lock(state_->mu);
  return state_->held;
}

bool SimDevice::WaitHeld(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= count; });
}

std::vector<RecordedRequest> SimDevice::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::optional<RecordedRequest> SimDevice::WaitForRequest(std::string_view method, std::string_view path,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  std::optional<RecordedRequest> found;
  state_->changed.wait_for(lock, timeout, [&] {
    for (const RecordedRequest& r : state_->requests) {
      if (r.method == method && r.path == path) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

void SimDevice::ServeDiscovery(const Identity& id) {
  {
    std::lock_guard lock(state_->mu);
    state_->identity = id;
  }
  On("GET", "/api/v1/device/discovery", Answer::Envelope(0, "ok", "true"));
  On("GET", "/api/v1/device/hw",
     Answer::Envelope(0, "ok",
                      fmt::format(R"({{"name":{},"customName":{},"modelID":{},"sn":{},"mac":{},"hwVersion":{},)"
                                  R"("deviceWorkMode":{}}})",
                                  JsonString(id.name), JsonString(id.customName), id.modelID, JsonString(id.sn),
                                  JsonString(id.mac), JsonString(id.hwVersion), id.workMode)));
  On("GET", "/api/protocol/version",
     Answer::Envelope(0, "ok", fmt::format(R"({{"protocolVersion":{}}})", JsonString(id.protocolVersion))));
  On("GET", "/api/capability/version",
     Answer::Envelope(0, "ok", fmt::format(R"({{"CapabilityVersion":{}}})", JsonString(id.capabilityVersion))));
  On("GET", "/api/v1/device/screen",
     Answer::Envelope(0, "ok", fmt::format(R"({{"screenUUID":{},"screenName":{}}})", JsonString(id.screenUUID),
                                           JsonString(id.screenName))));
}

const Identity& SimDevice::DeviceIdentity() const { return state_->identity; }

void SimDevice::SetChannel(ChannelOptions options) {
  {
    std::lock_guard lock(state_->mu);
    state_->channel = options;
  }
  if (auto s = state_->LatestChannel()) s->SetPingInterval(options.pingInterval);
}

void SimDevice::SetPingInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(state_->mu);
    state_->channel.pingInterval = interval;
  }
  if (auto s = state_->LatestChannel()) s->SetPingInterval(interval);
}

int SimDevice::ChannelsOpened() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->channels.size());
}

bool SimDevice::ChannelOpen() const {
  std::lock_guard lock(state_->mu);
  return !state_->channels.empty() && state_->channels.back()->open;
}

bool SimDevice::WaitChannels(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return static_cast<int>(state_->channels.size()) >= count; });
}

bool SimDevice::WaitChannelClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return !state_->channels.empty() && !state_->channels.back()->open; });
}

int SimDevice::HangingHandshakes() const {
  std::lock_guard lock(state_->mu);
  return state_->hanging;
}

std::vector<std::string> SimDevice::Frames() const {
  std::lock_guard lock(state_->mu);
  return state_->channels.empty() ? std::vector<std::string>{} : state_->channels.back()->frames;
}

bool SimDevice::WaitFrames(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(
      lock, timeout, [&] { return !state_->channels.empty() && state_->channels.back()->frames.size() >= count; });
}

std::string SimDevice::ChannelPeer() const {
  std::lock_guard lock(state_->mu);
  return state_->channels.empty() ? std::string() : state_->channels.back()->peer;
}

vyx::Error SimDevice::SendFrame(std::string text) {
  std::shared_ptr<WsSession> s = state_->LatestChannel();
  if (!s || !ChannelOpen()) return vyx::Error::New("no open channel");
  s->Send(std::move(text));
  return {};
}

void SimDevice::CloseChannel(uint16_t code, std::string reason) {
  if (auto s = state_->LatestChannel()) s->CloseWith(code, std::move(reason));
}

void SimDevice::DropChannel() {
  if (auto s = state_->LatestChannel()) s->Drop();
}

std::string SimDevice::AnnouncementText() const {
  std::string mac;
  {
    std::lock_guard lock(state_->mu);
    mac = state_->identity.mac;
  }
  return fmt::format(R"({{"data":[{{"apiPort":"{}","mac":{},"authType":0}}]}})", Port(), JsonString(mac));
}

vyx::Error SimDevice::Announce(uint16_t port, const std::string& to) const {
  return SendUdp(Ip(), AnnouncementText(), to, port, false);
}

vyx::Error SimDevice::AnnounceMulticast(uint16_t port) const {
  return SendUdp(Ip(), AnnouncementText(), kDiscoveryGroup, port, true);
}

vyx::Error SimDevice::SendDatagram(std::string_view text, const std::string& to, uint16_t port, bool multicast) const {
  return SendUdp(Ip(), text, to, port, multicast);
}

vyx::Error SendUdp(const std::string& fromIp, std::string_view text, const std::string& to, uint16_t port,
                   bool multicast) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return vyx::Error::New(fmt::format("socket: {}", std::strerror(errno)));
  auto fail = [&](std::string_view what) {
    vyx::Error e = vyx::Error::New(fmt::format("{}: {}", what, std::strerror(errno)));
    ::close(fd);
    return e;
  };
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, fromIp.c_str(), &from.sin_addr) != 1) return fail("source address");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return fail("bind");
  if (multicast) {
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char loop = 1, ttl = 0;  // a TTL of 0 keeps the datagram on this host
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) != 0) return fail("IP_MULTICAST_IF");
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) return fail("IP_MULTICAST_LOOP");
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) return fail("IP_MULTICAST_TTL");
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  if (::inet_pton(AF_INET, to.c_str(), &dst.sin_addr) != 1) return fail("destination address");
  // Nothing outside this host is ever a target.
  uint32_t d = ntohl(dst.sin_addr.s_addr);
  if (!multicast && (d >> 24) != 127) {
    ::close(fd);
    return vyx::Error::New("announcements go to 127.0.0.0/8 only");
  }
  if (::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0) return fail("sendto");
  ::close(fd);
  return {};
}

}  // namespace devicesim
