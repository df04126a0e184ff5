// Web clients on the push endpoint's route of a server that the loader
// started, each counted in by the WebSocket library object ("websocket")
// before the test goes on: a push sent after that reaches every one of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "support/test_client.h"
#include "support/wait.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/websocket/websocket.h"

namespace testsupport {

// Whether the WebSocket library counts `links` connections before the deadline.
inline bool WaitWebClientLinks(int64_t links, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto library = std::dynamic_pointer_cast<vyx::ws::WebSocket>(vyx::FindObject("websocket"));
  return library && WaitFor([&] { return library->GetLinkCount() == links; }, timeout);
}

// Connects `count` more web clients to the server at `port` and waits until
// the library counts `clients` (those already there and the new ones) as its
// links. False when a client could not connect or the count was not reached.
inline bool ConnectWebClients(uint16_t port, size_t count, std::vector<std::unique_ptr<webtest::WsClient>>& clients) {
  for (size_t i = 0; i < count; ++i) {
    clients.push_back(webtest::WsClient::Connect(port, pylora::kPushRoute));
    if (!clients.back()) return false;
  }
  return WaitWebClientLinks(static_cast<int64_t>(clients.size()));
}

}  // namespace testsupport
