// The simulated device's channel: frames to the server, pings and the close
// handshake.
#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket.hpp>

#include "support/devicesim/sim_channel.h"

namespace devicesim {

void WsSession::SetPingInterval(std::chrono::milliseconds interval) {
  net::dispatch(ws_.get_executor(), [self = shared_from_this(), interval] {
    self->interval_ = interval;
    self->Arm();
  });
}

void WsSession::Send(std::string text) {
  net::dispatch(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
    self->out_.push_back(std::move(text));
    self->WriteNext();
  });
}

void WsSession::CloseWith(uint16_t code, std::string reason) {
  net::dispatch(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
    if (!self->accepted_ || self->closing_) return;
    self->closing_ = true;
    websocket::close_reason why(code);
    why.reason = reason;
    self->ws_.async_close(why, [self](beast::error_code) { self->Drop(); });
  });
}

void WsSession::Arm() {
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

void WsSession::WriteNext() {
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

}  // namespace devicesim
