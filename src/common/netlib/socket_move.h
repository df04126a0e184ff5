// Moving a connected socket from one io_context's reactor to another's.
#pragma once

#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace pylora::netlib {

// The connection of `socket`, now served by `to`'s reactor, or nothing. On
// failure `socket` still holds the connection when it could not be taken
// from it; once taken, the connection is closed.
std::optional<boost::asio::ip::tcp::socket> MoveSocket(boost::asio::ip::tcp::socket& socket,
                                                       const boost::asio::any_io_executor& to);

}  // namespace pylora::netlib
