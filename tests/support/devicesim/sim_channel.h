// Inside the simulated device: its channel, a WebSocket connection on the
// strand of the HTTP connection it was upgraded from. Its operations are
// spread over sim_channel.cpp (handshake and end), sim_channel_read.cpp
// (frames in) and sim_channel_write.cpp (frames out, pings, close), so that
// each unit instantiates a part of Beast's WebSocket stream.
#pragma once

#include <deque>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/devicesim/sim_beast.h"

namespace devicesim {

namespace websocket = beast::websocket;

class WsSession final : public SimChannel, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<SimDevice::State> state, tcp::socket socket)
      : state_(std::move(state)), ws_(std::move(socket)), timer_(ws_.get_executor()) {}

  void Start(http::request<http::string_body> req, bool hang);

  bool Recorded() const override { return rec_ != nullptr; }
  void SetPingInterval(std::chrono::milliseconds interval) override;
  void Send(std::string text) override;
  void CloseWith(uint16_t code, std::string reason) override;
  void Drop() override;

 private:
  void OnAccept(beast::error_code ec);
  void Read();
  void Arm();
  void WriteNext();
  void MarkClosed();

  std::shared_ptr<SimDevice::State> state_;
  // On the bare socket: the channel sets no socket time-outs, and Beast's
  // operations on it compile in half the time of those on a tcp_stream.
  websocket::stream<tcp::socket> ws_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::shared_ptr<ChannelRec> rec_;
  std::chrono::milliseconds interval_{0};
  uint64_t generation_ = 0;
  bool accepted_ = false, closed_ = false, closing_ = false, pinging_ = false, writing_ = false;
  std::deque<std::string> out_;
  std::string current_;
};

}  // namespace devicesim
