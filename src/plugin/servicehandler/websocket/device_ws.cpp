// The device WebSocket client on Beast: dialling, reads, writes and their
// errors (the handshake is in device_ws_handshake.cpp). Every operation of
// one connection runs on its own strand of the device I/O service.
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "common/request/device_io.h"
#include "plugin/servicehandler/websocket/device_ws_stream.h"

namespace pylora {

namespace device_ws {

namespace {

// Close codes the WebSocket standard defines for use on the wire and for
// reporting (1004 and 1014 are reserved).
bool StandardCloseCode(int code) {
  switch (code) {
    case 1000: case 1001: case 1002: case 1003: case 1005: case 1006: case 1007:
    case 1008: case 1009: case 1010: case 1011: case 1012: case 1013: case 1015:
      return true;
    default:
      return false;
  }
}

// Socket errors that mean the peer or we ended the connection.
bool GoneError(const beast::error_code& ec) {
  return ec == net::error::eof || ec == beast::http::error::end_of_stream || ec == beast::error::timeout ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe || ec == net::error::operation_aborted ||
         ec == net::error::bad_descriptor || ec == net::error::not_connected ||
         ec == net::error::connection_aborted || ec == net::error::timed_out || ec == net::error::shut_down;
}

}  // namespace

std::string Endpoint(const tcp::endpoint& e) { return fmt::format("{}:{}", e.address().to_string(), e.port()); }

void Impl::SetPingHandler(std::function<void()> onPing) {
  net::dispatch(strand_, [self = shared_from_this(), onPing = std::move(onPing)]() mutable {
    self->onPing_ = std::move(onPing);
  });
}

void Impl::AsyncRead(ReadHandler handler) {
  net::dispatch(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->ws_.async_read(self->buffer_, net::bind_executor(self->strand_, [self, handler = std::move(handler)](
                                                                              beast::error_code ec, size_t) {
                           if (ec) {
                             handler(self->MakeError(ec), {}, false);
                             return;
                           }
                           std::string payload = beast::buffers_to_string(self->buffer_.data());
                           self->buffer_.consume(self->buffer_.size());
                           // A burst of large messages must not keep its buffer for good.
                           if (self->buffer_.capacity() > 64 * 1024) self->buffer_.shrink_to_fit();
                           handler({}, std::move(payload), self->ws_.got_text());
                         }));
  });
}

void Impl::AsyncWrite(std::string data, bool text, WriteHandler handler) {
  net::dispatch(strand_, [self = shared_from_this(), data = std::move(data), text,
                          handler = std::move(handler)]() mutable {
    self->writing_ = std::move(data);
    self->ws_.text(text);
    self->ws_.async_write(net::buffer(self->writing_),
                          net::bind_executor(self->strand_, [self, handler = std::move(handler)](
                                                                beast::error_code ec, size_t) {
                            self->writing_.clear();
                            handler(ec ? self->MakeError(ec) : vyx::Error());
                          }));
  });
}

void Impl::CloseSocket() {
  net::dispatch(strand_, [self = shared_from_this()] {
    beast::error_code ec;
    self->ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    self->ws_.next_layer().close(ec);
  });
}

void Impl::StartDial(tcp::endpoint endpoint, std::string host, std::string target, Done done) {
  connectTimer_.expires_after(options_.connectTimeout);
  connectTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // A connect that completed as the timer fired was queued first: cancel()
    // no longer reaches this handler, and the socket is the handshake's now.
    if (ec || self->connectDone_) return;
    self->connectTimedOut_ = true;
    beast::error_code ignored;
    self->ws_.next_layer().close(ignored);
  });
  ws_.next_layer().async_connect(
      endpoint, net::bind_executor(strand_, [self = shared_from_this(), endpoint, host = std::move(host),
                                             target = std::move(target), done](beast::error_code ec) mutable {
        self->connectDone_ = true;
        self->connectTimer_.cancel();
        if (ec || self->connectTimedOut_) {
          std::string why = self->connectTimedOut_ ? std::string("i/o timeout") : ec.message();
          done(vyx::Error::New(fmt::format("dial tcp {}: {}", Endpoint(endpoint), why)));
          return;
        }
        self->Handshake(std::move(host), std::move(target), std::move(done));
      }));
}

vyx::Error Impl::MakeError(const beast::error_code& ec) const {
  if (ec == websocket::error::closed) {
    int code = ws_.reason().code;
    if (code == 0) code = 1005;  // a close frame without a code
    std::string text = fmt::format("websocket: close {}", code);
    if (!ws_.reason().reason.empty()) text += ": " + std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
    return StandardCloseCode(code) ? vyx::Error::Wrap(ErrConnGone, std::move(text)) : vyx::Error::New(std::move(text));
  }
  if (GoneError(ec)) {
    std::string text = ec == beast::error::timeout ? std::string("i/o timeout") : ec.message();
    if (ec == net::error::eof || ec == beast::http::error::end_of_stream) text = "unexpected EOF";
    if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) {
      text = "use of closed network connection";
    }
    return vyx::Error::Wrap(ErrConnGone, std::move(text));
  }
  return vyx::Error::New(ec.message());
}

}  // namespace device_ws

void DeviceWebSocket::DialAsync(const std::shared_ptr<DeviceIo>& io, const std::string& host, const std::string& port,
                                const std::string& target, const DeviceWsDialOptions& options, DialDone done) {
  device_ws::beast::error_code ec;
  device_ws::net::ip::address address = device_ws::net::ip::make_address(host, ec);
  if (ec) {
    done(vyx::Error::New(fmt::format("dial tcp {}:{}: invalid address", host, port)));
    return;
  }
  unsigned long portNumber = 0;
  try {
    size_t used = 0;
    portNumber = std::stoul(port, &used);
    if (used != port.size() || portNumber > 65535) throw std::out_of_range("port");
  } catch (...) {
    done(vyx::Error::New(fmt::format("dial tcp {}:{}: invalid port", host, port)));
    return;
  }
  auto impl = std::make_shared<device_ws::Impl>(io->Context(), options);
  device_ws::tcp::endpoint endpoint(address, static_cast<uint16_t>(portNumber));
  std::string hostHeader = fmt::format("{}:{}", host, port);
  device_ws::net::post(io->Context(), [impl, endpoint, hostHeader, target, done = std::move(done)]() mutable {
    impl->StartDial(endpoint, hostHeader, target, [impl, done = std::move(done)](vyx::Error e) {
      if (e) {
        done(std::move(e));
        return;
      }
      done(std::shared_ptr<DeviceWebSocket>(impl));
    });
  });
}

vyx::Result<std::shared_ptr<DeviceWebSocket>> DeviceWebSocket::Dial(const std::shared_ptr<DeviceIo>& io,
                                                                    const std::string& host, const std::string& port,
                                                                    const std::string& target,
                                                                    const DeviceWsDialOptions& options) {
  if (io->OnIoThread()) return vyx::Error::New("dial called on a device I/O thread");
  auto result = std::make_shared<std::promise<vyx::Result<std::shared_ptr<DeviceWebSocket>>>>();
  std::future<vyx::Result<std::shared_ptr<DeviceWebSocket>>> future = result->get_future();
  DialAsync(io, host, port, target, options,
            [result](vyx::Result<std::shared_ptr<DeviceWebSocket>> r) { result->set_value(std::move(r)); });
  return future.get();
}

}  // namespace pylora
