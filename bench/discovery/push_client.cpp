#include "push_client.h"

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace benchfleet {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

struct PushClient::Impl {
  net::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  std::thread reader;
};

std::unique_ptr<PushClient> PushClient::Connect(uint16_t port, OnPush onPush, std::string* error) {
  std::unique_ptr<PushClient> c(new PushClient());
  c->impl_ = std::make_unique<Impl>();
  beast::error_code ec;
  c->impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) c->impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/api/v1/pylora/ws", ec);
  if (ec) {
    *error = ec.message();
    return nullptr;
  }
  Impl* impl = c->impl_.get();
  impl->reader = std::thread([impl, onPush = std::move(onPush)] {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code e;
      impl->ws.read(buffer, e);
      if (e) return;
      onPush(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
  });
  return c;
}

PushClient::~PushClient() {
  if (!impl_) return;
  beast::error_code ec;
  impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  impl_->ws.next_layer().close(ec);
  if (impl_->reader.joinable()) impl_->reader.join();
}

}  // namespace benchfleet
