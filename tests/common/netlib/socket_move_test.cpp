// Moving a connection between io_contexts, over loopback.
#include "common/netlib/socket_move.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace pylora::netlib {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

TEST(SocketMoveTest, TheConnectionIsServedByTheOtherContextAfterwards) {
  net::io_context from;
  net::io_context to;
  tcp::acceptor acceptor(from, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  tcp::socket peer(from);
  peer.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();

  auto moved = MoveSocket(accepted, to.get_executor());
  ASSERT_TRUE(moved);
  EXPECT_FALSE(accepted.is_open());
  EXPECT_TRUE(moved->get_executor() == net::any_io_executor(to.get_executor()));
  EXPECT_EQ(moved->remote_endpoint(), peer.local_endpoint());

  net::write(peer, net::buffer(std::string("ping")));
  std::array<char, 16> got{};
  size_t n = 0;
  moved->async_read_some(net::buffer(got), [&](boost::system::error_code ec, size_t read) {
    EXPECT_FALSE(ec) << ec.message();
    n = read;
  });
  to.run_for(10s);  // ends as soon as the read has
  EXPECT_EQ(std::string(got.data(), n), "ping");

  net::write(*moved, net::buffer(std::string("pong")));
  n = peer.read_some(net::buffer(got));
  EXPECT_EQ(std::string(got.data(), n), "pong");
}

TEST(SocketMoveTest, ASocketWithoutAConnectionIsNotMoved) {
  net::io_context from;
  net::io_context to;
  tcp::socket never(from);
  EXPECT_FALSE(MoveSocket(never, to.get_executor()));
  tcp::socket closed(from, tcp::v4());
  closed.close();
  EXPECT_FALSE(MoveSocket(closed, to.get_executor()));
}

}  // namespace
}  // namespace pylora::netlib
