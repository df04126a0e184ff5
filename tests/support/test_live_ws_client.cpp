// The WebSocket client for tests that reads on a thread of its own: its
// writes and its end (reads are in test_live_ws_read.cpp).
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/test_ws_impl.h"

namespace webtest {

void LiveWsClient::Impl::Write() {
  if (writing || outbox.empty()) return;
  writing = true;
  auto item = outbox.front();
  ws.text(true);
  ws.async_write(net::buffer(item->data), [this, item](beast::error_code e, std::size_t) {
    item->done.set_value(!e);
    outbox.pop_front();
    writing = false;
    Write();
  });
}

LiveWsClient::LiveWsClient() : impl_(std::make_unique<Impl>()) {}

LiveWsClient::~LiveWsClient() {
  if (impl_->thread.joinable()) {
    net::post(impl_->ioc, [this] {
      beast::error_code ec;
      impl_->ws.next_layer().close(ec);
    });
    impl_->thread.join();
  }
}

std::unique_ptr<LiveWsClient> LiveWsClient::Connect(uint16_t port, std::string_view target, const HeaderList& headers,
                                                    int* status) {
  std::unique_ptr<LiveWsClient> c(new LiveWsClient());
  Impl& im = *c->impl_;
  if (!ConnectWs(im.ioc, im.ws, port, target, headers, &im.handshake, status, std::chrono::seconds(10))) return nullptr;
  im.ioc.restart();
  im.Read();
  im.thread = std::thread([&im] { im.ioc.run(); });
  return c;
}

bool LiveWsClient::Send(std::string data, std::chrono::milliseconds timeout) {
  auto item = std::make_shared<Impl::Outgoing>();
  item->data = std::move(data);
  auto done = item->done.get_future();
  net::post(impl_->ioc, [this, item] {
    impl_->outbox.push_back(item);
    impl_->Write();
  });
  return done.wait_for(timeout) == std::future_status::ready && done.get();
}

std::optional<std::string> LiveWsClient::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, timeout, [&] { return !impl_->inbox.empty() || impl_->closed; });
  if (impl_->inbox.empty()) return std::nullopt;
  std::string out = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  return out;
}

bool LiveWsClient::WaitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->closed; });
}

void LiveWsClient::Close() {
  net::post(impl_->ioc, [this] {
    impl_->ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
  });
  (void)WaitClosed(std::chrono::seconds(10));
}

}  // namespace webtest
