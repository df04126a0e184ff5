// Inside the test clients: what their units share. Only the client units
// include it.
#pragma once

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

namespace webtest {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Runs the io_context until `done` or the time is up; on time-out, cancels
// what is pending on `socket` and lets the handlers finish.
inline bool RunUntil(net::io_context& ioc, tcp::socket& socket, std::chrono::milliseconds timeout, const bool& done) {
  ioc.restart();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    ioc.run_one_until(deadline);
  }
  if (done) return true;
  beast::error_code ec;
  socket.cancel(ec);
  ioc.restart();
  // A cancelled WebSocket operation may still wait on the peer: bounded.
  ioc.run_for(std::chrono::milliseconds(500));
  if (!ioc.stopped()) {
    socket.close(ec);
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(500));
  }
  return false;
}

}  // namespace webtest
