#include "common/netlib/socket_move.h"

#include <unistd.h>

namespace pylora::netlib {

std::optional<boost::asio::ip::tcp::socket> MoveSocket(boost::asio::ip::tcp::socket& socket,
                                                       const boost::asio::any_io_executor& to) {
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  const int fd = socket.release(ec);
  if (ec) return std::nullopt;
  boost::asio::ip::tcp::socket moved(to);
  moved.assign(local.protocol(), fd, ec);
  if (ec) {
    // Neither socket owns the descriptor any more.
    ::close(fd);
    return std::nullopt;
  }
  return moved;
}

}  // namespace pylora::netlib
