// The blocking HTTP client for tests. The WebSocket clients are spread over
// test_ws_connect.cpp, test_ws_client.cpp, test_live_ws_client.cpp and
// test_live_ws_read.cpp: each of these five units instantiates its own part
// of Beast.
#include "support/test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/test_client_io.h"

namespace webtest {

namespace http = beast::http;

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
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

}  // namespace webtest
