// The blocking WebSocket client for tests.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/test_ws_impl.h"

namespace webtest {

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}

WsClient::~WsClient() {
  beast::error_code ec;
  impl_->ws.next_layer().close(ec);
}

std::unique_ptr<WsClient> WsClient::Connect(uint16_t port, std::string_view target, const HeaderList& headers,
                                            int* status) {
  std::unique_ptr<WsClient> c(new WsClient());
  Impl& im = *c->impl_;
  im.ws.control_callback([&im](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++im.pings;
  });
  if (!ConnectWs(im.ioc, im.ws, port, target, headers, &im.handshake, status, std::chrono::seconds(10))) return nullptr;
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

}  // namespace webtest
