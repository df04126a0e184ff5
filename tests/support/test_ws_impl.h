// Inside the test clients: the WebSocket clients' state and their shared
// connect step. The handshake (test_ws_connect.cpp), the blocking client
// (test_ws_client.cpp) and the reading thread's client (test_live_ws_*.cpp)
// are units of their own, each instantiating a part of Beast.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/test_client.h"
#include "support/test_client_io.h"

namespace webtest {

namespace websocket = beast::websocket;
using WsStream = websocket::stream<tcp::socket>;

// Connects `ws` to 127.0.0.1:port and performs the handshake of `target`
// with `headers` added, each step within `timeout`. `status` gets the
// answer's status once the handshake ran.
bool ConnectWs(net::io_context& ioc, WsStream& ws, uint16_t port, std::string_view target, const HeaderList& headers,
               websocket::response_type* handshake, int* status, std::chrono::milliseconds timeout);

struct WsClient::Impl {
  net::io_context ioc;
  WsStream ws{ioc};
  beast::flat_buffer buffer;
  websocket::response_type handshake;
  int closeCode = 0;
  bool closed = false;
  bool lastText = true;
  int pings = 0;
  // A read outlives a Read call that timed out: cancelling it would fail
  // the stream, so the next Read picks it up instead.
  bool reading = false;
  bool readDone = false;
  beast::error_code readResult;
};

struct LiveWsClient::Impl {
  net::io_context ioc;
  WsStream ws{ioc};
  beast::flat_buffer buffer;
  websocket::response_type handshake;
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> inbox;
  bool closed = false;

  // Writes one at a time, on the I/O thread.
  struct Outgoing {
    std::string data;
    std::promise<bool> done;
  };
  std::deque<std::shared_ptr<Outgoing>> outbox;
  bool writing = false;

  void Read();
  void Write();
};

}  // namespace webtest
