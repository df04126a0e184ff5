// The simulated device's channel: the frames the server sends.
#include <boost/beast/websocket.hpp>

#include "support/devicesim/sim_channel.h"

namespace devicesim {

void WsSession::Read() {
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

}  // namespace devicesim
