// The simulated device's channel: the handshake, the record of the channel
// and its end.
#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket.hpp>

#include "support/devicesim/sim_channel.h"

namespace devicesim {

void WsSession::Start(http::request<http::string_body> req, bool hang) {
  if (hang) return;  // the upgrade request stays unanswered
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(3);
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws_.set_option(t);
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
}

void WsSession::Drop() {
  net::dispatch(ws_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    self->ws_.next_layer().close(ec);
    self->timer_.cancel();
    self->MarkClosed();
  });
}

void WsSession::OnAccept(beast::error_code ec) {
  if (ec) {
    Drop();
    return;
  }
  accepted_ = true;
  beast::error_code ignored;
  auto rec = std::make_shared<ChannelRec>();
  rec->peer = Endpoint(ws_.next_layer().remote_endpoint(ignored));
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

void WsSession::MarkClosed() {
  if (closed_) return;
  closed_ = true;
  if (rec_) {
    std::lock_guard lock(state_->mu);
    rec_->open = false;
  }
  state_->changed.notify_all();
}

void UpgradeToChannel(const std::shared_ptr<SimDevice::State>& state, tcp::socket socket,
                      http::request<http::string_body> req) {
  bool hang = false;
  auto ws = std::make_shared<WsSession>(state, std::move(socket));
  {
    std::lock_guard lock(state->mu);
    hang = state->channel.hangHandshake;
    if (state->stopping) return;
    state->wsSessions.push_back(ws);
    if (hang) {
      state->hangingSessions.push_back(ws);
      ++state->hanging;
    }
  }
  state->changed.notify_all();
  ws->Start(std::move(req), hang);
}

}  // namespace devicesim
