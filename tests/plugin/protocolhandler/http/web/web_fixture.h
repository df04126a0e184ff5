// A real server on 127.0.0.1 with its own worker pool, for each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "plugin/protocolhandler/http/web/web_server.h"
#include "support/test_client.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace webtest {

using pylora::web::Ctx;
using pylora::web::Handler;

// Polls `cond` until it holds or `timeout` passes.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline Handler Reply(std::string text) {
  return [text](Ctx& c) { return c.SendString(text); };
}

class WebFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) (void)server_->ShutdownWithTimeout(std::chrono::seconds(2));
    server_.reset();
  }

  pylora::web::HttpServer& Make(pylora::web::ServerOptions options = {}) {
    options.pool = &pool_;
    server_ = pylora::web::NewHttpServer(std::move(options));
    return *server_;
  }

  uint16_t Listen() {
    vyx::Error err = server_->Listen("127.0.0.1:0");
    EXPECT_FALSE(err) << err.Text();
    return server_->BoundPort();
  }

  vyx::WorkerPool pool_{std::chrono::seconds(2)};
  std::unique_ptr<pylora::web::HttpServer> server_;
};

}  // namespace webtest
