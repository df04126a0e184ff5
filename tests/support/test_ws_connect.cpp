// The test WebSocket clients' connect step: TCP connection and handshake.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/test_ws_impl.h"

namespace webtest {

bool ConnectWs(net::io_context& ioc, WsStream& ws, uint16_t port, std::string_view target, const HeaderList& headers,
               websocket::response_type* handshake, int* status, std::chrono::milliseconds timeout) {
  bool done = false;
  beast::error_code result;
  ws.next_layer().async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code e) {
    result = e;
    done = true;
  });
  if (!RunUntil(ioc, ws.next_layer(), timeout, done) || result) return false;
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  done = false;
  ws.async_handshake(*handshake, "127.0.0.1:" + std::to_string(port), target, [&](beast::error_code e) {
    result = e;
    done = true;
  });
  bool finished = RunUntil(ioc, ws.next_layer(), timeout, done);
  if (status != nullptr) *status = static_cast<int>(handshake->result_int());
  return finished && !result;
}

}  // namespace webtest
