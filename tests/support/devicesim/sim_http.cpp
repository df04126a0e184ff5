// The simulated device's HTTP side on Beast: the listening socket and the
// connections. Every device of the process shares one I/O service; each
// connection runs on its own strand. Answers that wait (a delay, a hold)
// wait on the worker pool, never on an I/O thread.
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "support/devicesim/sim_beast.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace devicesim {

namespace {

using State = SimDevice::State;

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

class HttpSession final : public SimConnection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<State> state, tcp::socket socket)
      : state_(std::move(state)), socket_(std::move(socket)), executor_(socket_.get_executor()) {}

  void Run() {
    net::dispatch(executor_, [self = shared_from_this()] { self->ReadRequest(); });
  }

  void Close() override {
    RunOn(executor_, [this] {
      if (upgraded_) return;  // the socket now belongs to the channel
      beast::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_both, ec);
      socket_.close(ec);
    });
  }

 private:
  void ReadRequest();
  void OnRequest(http::request<http::string_body> req);
  // A request with a handler: recorded (the body only when asked), then
  // answered by the handler on a worker thread.
  bool HandOver(RecordedRequest& r);
  void Respond(Answer answer);

  std::shared_ptr<State> state_;
  // The bare socket: the device sets no time-outs on its connections.
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::any_io_executor executor_;
  bool upgraded_ = false;  // strand only
  bool keepAlive_ = true;
  unsigned version_ = 11;
};


void HttpSession::ReadRequest() {
  parser_.emplace();
  parser_->header_limit(64 * 1024);
  parser_->body_limit(state_->bodyLimit.load());
  http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) {
      beast::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      self->socket_.close(ignored);
      return;
    }
    self->OnRequest(self->parser_->release());
  });
}

void HttpSession::OnRequest(http::request<http::string_body> req) {
  std::string target(req.target());
  std::string path = target.substr(0, target.find('?'));
  if (beast::websocket::is_upgrade(req) && path == kChannelPath) {
    upgraded_ = true;
    UpgradeToChannel(state_, std::move(socket_), std::move(req));
    return;
  }

  RecordedRequest r;
  r.method = std::string(req.method_string());
  r.target = target;
  r.path = path;
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = req.body();
  beast::error_code ec;
  r.remote = Endpoint(socket_.remote_endpoint(ec));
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

bool HttpSession::HandOver(RecordedRequest& r) {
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


void HttpSession::Respond(Answer answer) {
  if (answer.announcedLength > answer.body.size()) {
    // Written by hand: the head promises more than is sent.
    auto raw = std::make_shared<std::string>(fmt::format("HTTP/1.1 {} OK\r\nContent-Length: {}\r\n", answer.status,
                                                         answer.announcedLength));
    bool typed = false;
    for (const auto& [k, v] : answer.headers) {
      if (EqualsIgnoreCase(k, "Content-Type")) typed = true;
      raw->append(k).append(": ").append(v).append("\r\n");
    }
    if (!typed) raw->append("Content-Type: application/octet-stream\r\n");
    raw->append("\r\n").append(answer.body);
    net::async_write(socket_, net::buffer(*raw), [self = shared_from_this(), raw](beast::error_code ec, size_t) {
      // The pending read keeps the connection open, silent, until the peer or Stop ends it.
      if (!ec) self->ReadRequest();
    });
    return;
  }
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
  http::async_write(socket_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
    if (ec || res->need_eof()) {
      beast::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      if (ec) self->socket_.close(ignored);
      if (!ec) self->ReadRequest();  // reads to the peer's close
      return;
    }
    self->ReadRequest();
  });
}


class Listener final : public SimListener {
 public:
  explicit Listener(std::shared_ptr<tcp::acceptor> acceptor) : acceptor_(std::move(acceptor)) {}

  void Close() override {
    RunOn(acceptor_->get_executor(), [&] {
      beast::error_code ec;
      acceptor_->close(ec);
    });
  }

 private:
  std::shared_ptr<tcp::acceptor> acceptor_;
};

void Accept(const std::shared_ptr<State>& state, const std::shared_ptr<tcp::acceptor>& a) {
  a->async_accept(net::make_strand(SimIo::Context()), [state, a](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !a->is_open()) return;
      Accept(state, a);
      return;
    }
    auto session = std::make_shared<HttpSession>(state, std::move(socket));
    {
      std::lock_guard lock(state->mu);
      if (state->stopping) return;
      // Forget sessions that have ended.
      std::erase_if(state->sessions, [](const std::weak_ptr<SimConnection>& w) { return w.expired(); });
      state->sessions.push_back(session);
    }
    session->Run();
    Accept(state, a);
  });
}

}  // namespace

vyx::Error Listen(const std::shared_ptr<State>& state) {
  beast::error_code ec;
  net::ip::address address = net::ip::make_address(state->options.ip, ec);
  if (ec) return vyx::Error::New(fmt::format("invalid address {}", state->options.ip));
  auto acceptor = std::make_shared<tcp::acceptor>(net::make_strand(SimIo::Context()));
  tcp::endpoint endpoint(address, state->options.port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return vyx::Error::New(fmt::format("listen tcp {}:{}: {}", state->options.ip, state->options.port, ec.message()));
  state->port = acceptor->local_endpoint().port();
  {
    std::lock_guard lock(state->mu);  // Stop takes the listener away under it
    state->listener = std::make_shared<Listener>(acceptor);
  }
  RunOn(acceptor->get_executor(), [&] { Accept(state, acceptor); });
  return {};
}

}  // namespace devicesim
