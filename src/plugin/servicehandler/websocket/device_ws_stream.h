// Inside the device WebSocket client: the connection class, shared by the
// unit that dials, reads and writes (device_ws.cpp) and the unit of the
// handshake (device_ws_handshake.cpp). Only those two units include it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "plugin/servicehandler/websocket/device_ws.h"

namespace pylora::device_ws {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

std::string Endpoint(const tcp::endpoint& e);

class Impl final : public DeviceWebSocket, public std::enable_shared_from_this<Impl> {
 public:
  Impl(net::io_context& io, DeviceWsDialOptions options)
      : options_(options), strand_(net::make_strand(io)), ws_(strand_), connectTimer_(strand_) {}

  using Done = std::function<void(vyx::Error)>;

  // Runs on an I/O thread before anything else of the connection does; its
  // handlers run on the strand. `done` is called exactly once.
  void StartDial(tcp::endpoint endpoint, std::string host, std::string target, Done done);

  void SetPingHandler(std::function<void()> onPing) override;
  void AsyncRead(ReadHandler handler) override;
  void AsyncWrite(std::string data, bool text, WriteHandler handler) override;
  void CloseSocket() override;
  bool IsOpen() const override { return ws_.is_open(); }
  const std::string& LocalAddr() const override { return local_; }
  const std::string& RemoteAddr() const override { return remote_; }

 private:
  void Handshake(std::string host, std::string target, Done done);
  vyx::Error MakeError(const beast::error_code& ec) const;

  const DeviceWsDialOptions options_;
  Strand strand_;
  // On the bare socket, with a timer of its own for the connection: Beast's
  // operations on it compile in half the time of those on a tcp_stream.
  websocket::stream<tcp::socket> ws_;
  net::steady_timer connectTimer_;
  bool connectTimedOut_ = false;  // strand only
  bool connectDone_ = false;      // strand only
  beast::flat_buffer buffer_;
  std::string writing_;
  std::function<void()> onPing_;
  std::string local_, remote_;
};

}  // namespace pylora::device_ws
