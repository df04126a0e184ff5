// The device WebSocket client on Beast: the handshake after the connection.
#include <algorithm>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "plugin/servicehandler/websocket/device_ws_stream.h"

namespace pylora::device_ws {

void Impl::Handshake(std::string host, std::string target, Done done) {
  beast::error_code ec;
  local_ = Endpoint(ws_.next_layer().local_endpoint(ec));
  remote_ = Endpoint(ws_.next_layer().remote_endpoint(ec));
  websocket::stream_base::timeout t{};
  t.handshake_timeout = options_.handshakeTimeout;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws_.set_option(t);
  ws_.read_message_max(options_.readLimit);
  ws_.write_buffer_bytes(std::max<size_t>(options_.writeBufferSize, 8));
  ws_.auto_fragment(false);
  buffer_.reserve(options_.readBufferSize);
  ws_.control_callback([w = weak_from_this()](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::ping) return;
    if (auto self = w.lock(); self && self->onPing_) self->onPing_();
  });
  ws_.async_handshake(host, target, net::bind_executor(strand_, [self = shared_from_this(),
                                                                 done = std::move(done)](beast::error_code ec) {
                        if (ec) {
                          std::string why = ec == beast::error::timeout ? std::string("handshake i/o timeout")
                                                                        : ec.message();
                          beast::error_code ignored;
                          self->ws_.next_layer().close(ignored);
                          done(vyx::Error::New(fmt::format("websocket: {}", why)));
                          return;
                        }
                        done({});
                      }));
}

}  // namespace pylora::device_ws
