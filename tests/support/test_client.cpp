#include "support/test_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace webtest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

bool IEquals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// Runs the io_context until `done` or the time is up; on time-out, cancels
// what is pending on `socket` and lets the handlers finish.
bool RunUntil(net::io_context& ioc, tcp::socket& socket, std::chrono::milliseconds timeout, const bool& done) {
  ioc.restart();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    ioc.run_one_until(deadline);
  }
  if (done) return true;
  beast::error_code ec;
  socket.cancel(ec);
  ioc.restart();
  // A cancelled WebSocket operation may still wait on the peer: bounded.
  ioc.run_for(std::chrono::milliseconds(500));
  if (!ioc.stopped()) {
    socket.close(ec);
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(500));
  }
  return false;
}

}  // namespace

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return std::nullopt;
}

// ---- HTTP ----------------------------------------------------------------------

struct HttpClient::Impl {
  uint16_t port;
  std::chrono::milliseconds timeout;
  net::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  bool open = false;
};

HttpClient::HttpClient(uint16_t port, std::chrono::milliseconds timeout) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->timeout = timeout;
}

HttpClient::~HttpClient() {
  beast::error_code ec;
  impl_->socket.close(ec);
}

bool HttpClient::IsOpen() const { return impl_->open; }

bool HttpClient::Connect() {
  beast::error_code ec;
  impl_->socket.close(ec);
  impl_->buffer.clear();
  bool done = false;
  beast::error_code result;
  impl_->socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), impl_->port),
                              [&](beast::error_code e) {
                                result = e;
                                done = true;
                              });
  if (!RunUntil(impl_->ioc, impl_->socket, impl_->timeout, done) || result) return impl_->open = false;
  impl_->socket.set_option(tcp::no_delay(true), ec);
  return impl_->open = true;
}

bool HttpClient::SendRaw(std::string_view bytes) {
  if (!impl_->open && !Connect()) return false;
  bool done = false;
  beast::error_code result;
  net::async_write(impl_->socket, net::buffer(bytes.data(), bytes.size()), [&](beast::error_code e, std::size_t) {
    result = e;
    done = true;
  });
  if (!RunUntil(impl_->ioc, impl_->socket, impl_->timeout, done) || result) {
    impl_->open = false;
    return false;
  }
  return true;
}

Response HttpClient::ReadResponse() {
  Response out;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  bool done = false;
  beast::error_code result;
  http::async_read(impl_->socket, impl_->buffer, parser, [&](beast::error_code e, std::size_t) {
    result = e;
    done = true;
  });
  if (!RunUntil(impl_->ioc, impl_->socket, impl_->timeout, done)) {
    impl_->open = false;
    out.error = "time-out";
    return out;
  }
  if (result) {
    impl_->open = false;
    out.error = result.message();
    return out;
  }
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  out.keepAlive = res.keep_alive();
  if (!out.keepAlive) impl_->open = false;
  return out;
}

Response HttpClient::Request(std::string_view method, std::string_view target, const HeaderList& headers,
                             std::string body) {
  Response out;
  if (!impl_->open && !Connect()) {
    out.error = "connect failed";
    return out;
  }
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.insert(k, v);
  req.body() = std::move(body);
  if (!req.body().empty() || method == "POST" || method == "PUT") req.prepare_payload();

  bool done = false;
  beast::error_code result;
  http::async_write(impl_->socket, req, [&](beast::error_code e, std::size_t) {
    result = e;
    done = true;
  });
  bool finished = RunUntil(impl_->ioc, impl_->socket, impl_->timeout, done);
  if (!finished || result) {
    // The server may answer and close before taking the whole body; its answer still counts.
    Response late = ReadResponse();
    if (late.status != 0) return late;
    impl_->open = false;
    out.error = finished ? result.message() : "time-out writing";
    return out;
  }
  if (method == "HEAD") {
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    done = false;
    http::async_read(impl_->socket, impl_->buffer, parser, [&](beast::error_code e, std::size_t) {
      result = e;
      done = true;
    });
    if (!RunUntil(impl_->ioc, impl_->socket, impl_->timeout, done) || result) {
      impl_->open = false;
      out.error = "head read failed";
      return out;
    }
    out.status = static_cast<int>(parser.get().result_int());
    for (const auto& f : parser.get()) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.keepAlive = parser.get().keep_alive();
    return out;
  }
  return ReadResponse();
}

bool HttpClient::WaitClosed(std::chrono::milliseconds timeout) {
  if (!impl_->open) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<char> sink(16 * 1024);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    bool done = false;
    beast::error_code result;
    impl_->socket.async_read_some(net::buffer(sink), [&](beast::error_code e, std::size_t) {
      result = e;
      done = true;
    });
    if (!RunUntil(impl_->ioc, impl_->socket, left, done)) return false;
    if (result) {
      impl_->open = false;
      return true;
    }
  }
}

Response Fetch(uint16_t port, std::string_view method, std::string_view target, const HeaderList& headers,
               std::string body) {
  HttpClient client(port);
  return client.Request(method, target, headers, std::move(body));
}

// ---- WebSocket ------------------------------------------------------------------

struct WsClient::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
  websocket::response_type handshake;
  int closeCode = 0;
  bool closed = false;
  bool lastText = true;
  int pings = 0;
  // A read outlives a Read call that timed out: cancelling it would fail
  // the stream, so the next Read picks it up instead.
  bool reading = false;
  bool readDone = false;
  beast::error_code readResult;
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}

WsClient::~WsClient() {
  beast::error_code ec;
  impl_->ws.next_layer().close(ec);
}

std::unique_ptr<WsClient> WsClient::Connect(uint16_t port, std::string_view target, const HeaderList& headers,
                                            int* status) {
  std::unique_ptr<WsClient> c(new WsClient());
  Impl& im = *c->impl_;
  const auto timeout = std::chrono::seconds(10);
  bool done = false;
  beast::error_code result;
  im.ws.next_layer().async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code e) {
    result = e;
    done = true;
  });
  if (!RunUntil(im.ioc, im.ws.next_layer(), timeout, done) || result) return nullptr;
  im.ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  im.ws.control_callback([&im](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++im.pings;
  });
  done = false;
  im.ws.async_handshake(im.handshake, "127.0.0.1:" + std::to_string(port), target, [&](beast::error_code e) {
    result = e;
    done = true;
  });
  bool finished = RunUntil(im.ioc, im.ws.next_layer(), timeout, done);
  if (status != nullptr) *status = static_cast<int>(im.handshake.result_int());
  if (!finished || result) return nullptr;
  return c;
}

bool WsClient::Send(std::string_view data, bool text, std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  im.ws.text(text);
  bool done = false;
  beast::error_code result;
  im.ws.async_write(net::buffer(data.data(), data.size()), [&](beast::error_code e, std::size_t) {
    result = e;
    done = true;
  });
  return RunUntil(im.ioc, im.ws.next_layer(), timeout, done) && !result;
}

std::optional<std::string> WsClient::Read(std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  if (im.closed) return std::nullopt;
  if (!im.reading) {
    im.reading = true;
    im.readDone = false;
    im.ws.async_read(im.buffer, [&im](beast::error_code e, std::size_t) {
      im.readResult = e;
      im.readDone = true;
    });
  }
  im.ioc.restart();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!im.readDone && std::chrono::steady_clock::now() < deadline) im.ioc.run_one_until(deadline);
  if (!im.readDone) return std::nullopt;
  im.reading = false;
  if (im.readResult) {
    im.closed = true;
    // The server's close frame counts even when the connection then ended
    // before our answer went out: a client slowed down past the server's
    // wait for that answer still saw why it was closed.
    if (im.readResult == websocket::error::closed || im.ws.reason().code != websocket::close_code::none) {
      im.closeCode = static_cast<int>(im.ws.reason().code);
    }
    return std::nullopt;
  }
  im.lastText = im.ws.got_text();
  std::string out = beast::buffers_to_string(im.buffer.data());
  im.buffer.consume(im.buffer.size());
  return out;
}

bool WsClient::LastWasText() const { return impl_->lastText; }
int WsClient::CloseCode() const { return impl_->closeCode; }
bool WsClient::Closed() const { return impl_->closed; }
int WsClient::PingsSeen() const { return impl_->pings; }

bool WsClient::Close(uint16_t code) {
  Impl& im = *impl_;
  bool done = false;
  beast::error_code result;
  im.ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)), [&](beast::error_code e) {
    result = e;
    done = true;
  });
  bool ok = RunUntil(im.ioc, im.ws.next_layer(), std::chrono::seconds(10), done) && !result;
  im.closed = true;
  return ok;
}

std::optional<std::string> WsClient::HandshakeHeader(std::string_view name) const {
  auto it = impl_->handshake.find(name);
  if (it == impl_->handshake.end()) return std::nullopt;
  return std::string(it->value());
}

// ---- LiveWsClient -------------------------------------------------------------

struct LiveWsClient::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
  websocket::response_type handshake;
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> inbox;
  bool closed = false;

  // Writes one at a time, on the I/O thread.
  struct Outgoing {
    std::string data;
    std::promise<bool> done;
  };
  std::deque<std::shared_ptr<Outgoing>> outbox;
  bool writing = false;

  void Read() {
    ws.async_read(buffer, [this](beast::error_code e, std::size_t) {
      std::lock_guard lock(mu);
      if (e) {
        closed = true;
        cv.notify_all();
        return;
      }
      inbox.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      cv.notify_all();
      Read();
    });
  }

  void Write() {
    if (writing || outbox.empty()) return;
    writing = true;
    auto item = outbox.front();
    ws.text(true);
    ws.async_write(net::buffer(item->data), [this, item](beast::error_code e, std::size_t) {
      item->done.set_value(!e);
      outbox.pop_front();
      writing = false;
      Write();
    });
  }
};

LiveWsClient::LiveWsClient() : impl_(std::make_unique<Impl>()) {}

LiveWsClient::~LiveWsClient() {
  if (impl_->thread.joinable()) {
    net::post(impl_->ioc, [this] {
      beast::error_code ec;
      impl_->ws.next_layer().close(ec);
    });
    impl_->thread.join();
  }
}

std::unique_ptr<LiveWsClient> LiveWsClient::Connect(uint16_t port, std::string_view target, const HeaderList& headers,
                                                    int* status) {
  std::unique_ptr<LiveWsClient> c(new LiveWsClient());
  Impl& im = *c->impl_;
  beast::error_code result = net::error::would_block;
  im.ws.next_layer().async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                                   [&](beast::error_code e) { result = e; });
  im.ioc.run_for(std::chrono::seconds(10));
  if (result) return nullptr;
  im.ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  result = net::error::would_block;
  im.ws.async_handshake(im.handshake, "127.0.0.1:" + std::to_string(port), target,
                        [&](beast::error_code e) { result = e; });
  im.ioc.restart();
  im.ioc.run_for(std::chrono::seconds(10));
  if (status != nullptr) *status = static_cast<int>(im.handshake.result_int());
  if (result) return nullptr;
  im.ioc.restart();
  im.Read();
  im.thread = std::thread([&im] { im.ioc.run(); });
  return c;
}

bool LiveWsClient::Send(std::string data, std::chrono::milliseconds timeout) {
  auto item = std::make_shared<Impl::Outgoing>();
  item->data = std::move(data);
  auto done = item->done.get_future();
  net::post(impl_->ioc, [this, item] {
    impl_->outbox.push_back(item);
    impl_->Write();
  });
  return done.wait_for(timeout) == std::future_status::ready && done.get();
}

std::optional<std::string> LiveWsClient::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, timeout, [&] { return !impl_->inbox.empty() || impl_->closed; });
  if (impl_->inbox.empty()) return std::nullopt;
  std::string out = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  return out;
}

bool LiveWsClient::WaitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->closed; });
}

void LiveWsClient::Close() {
  net::post(impl_->ioc, [this] {
    impl_->ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
  });
  (void)WaitClosed(std::chrono::seconds(10));
}

}  // namespace webtest
