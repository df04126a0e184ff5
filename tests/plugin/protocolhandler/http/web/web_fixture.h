// A real server on 127.0.0.1 with its own worker pool, for each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/protocolhandler/http/web/middleware.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "support/test_client.h"
#include "support/wait.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace webtest {

using pylora::web::Ctx;
using pylora::web::Handler;

using testsupport::WaitFor;

inline Handler Reply(std::string text) {
  return [text](Ctx& c) { return c.SendString(text); };
}

// Blocks its callers until the test opens it. Gone, it lets its callers out
// first, so that a test that fails early leaves nothing blocked on it.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() {
    Open();
    (void)WaitFor([&] { return Left() == Entered(); }, std::chrono::seconds(20));
  }

  void Wait() {
    entered_.fetch_add(1);
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }
    left_.fetch_add(1);  // the caller's last touch of the gate
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  int Entered() const { return entered_.load(); }
  int Left() const { return left_.load(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<int> entered_{0};
  std::atomic<int> left_{0};
};

// The access log's lines, as a test reads them.
class LineCollector {
 public:
  LineCollector()
      : sink_(std::make_shared<pylora::web::QueuedLineSink>([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        })) {}
  std::shared_ptr<pylora::web::QueuedLineSink> Sink() { return sink_; }
  std::vector<std::string> Lines() {
    sink_->Flush();
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::shared_ptr<pylora::web::QueuedLineSink> sink_;
};

class WebFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) (void)server_->ShutdownWithTimeout(std::chrono::seconds(2));
    server_.reset();
    // Waits for callbacks still running on the pool, while a derived
    // fixture's members they may use are alive.
    pool_.reset();
  }

  pylora::web::HttpServer& Make(pylora::web::ServerOptions options = {}) {
    options.pool = pool_.get();
    server_ = pylora::web::NewHttpServer(std::move(options));
    return *server_;
  }

  uint16_t Listen() {
    vyx::Error err = server_->Listen("127.0.0.1:0");
    EXPECT_FALSE(err) << err.Text();
    return server_->BoundPort();
  }

  std::unique_ptr<vyx::WorkerPool> pool_ = std::make_unique<vyx::WorkerPool>(std::chrono::seconds(2));
  std::unique_ptr<pylora::web::HttpServer> server_;
};

}  // namespace webtest
