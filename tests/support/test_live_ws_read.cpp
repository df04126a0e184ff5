// The reading thread's WebSocket client for tests: its reads.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/test_ws_impl.h"

namespace webtest {

void LiveWsClient::Impl::Read() {
  ws.async_read(buffer, [this](beast::error_code e, std::size_t) {
    std::lock_guard lock(mu);
    if (e) {
      closed = true;
      cv.notify_all();
      return;
    }
    inbox.push_back(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    cv.notify_all();
    Read();
  });
}


}  // namespace webtest
