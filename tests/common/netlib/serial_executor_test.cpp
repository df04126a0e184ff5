// Handlers that must not overlap: a strand where several threads run the
// io_context, the io_context itself where one thread runs it.
#include "common/netlib/serial_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

namespace pylora::netlib {
namespace {

namespace net = boost::asio;

TEST(SerialExecutorTest, OnAContextManyThreadsRunHandlersNeverOverlap) {
  net::io_context io(4);
  net::any_io_executor serial = SerialExecutor(io);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  int count = 0;  // unguarded on purpose: the executor alone keeps it whole
  constexpr int kPosts = 20000;
  for (int i = 0; i < kPosts; ++i) {
    net::post(serial, [&] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      ++count;
      inside.fetch_sub(1);
    });
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(count, kPosts);
}

TEST(SerialExecutorTest, AContextMarkedAsRunByOneThreadIsItsOwnExecutor) {
  net::io_context marked(1);
  MarkOneThread(marked);
  EXPECT_TRUE(SerialExecutor(marked) == net::any_io_executor(marked.get_executor()));

  net::io_context unmarked(1);
  EXPECT_FALSE(SerialExecutor(unmarked) == net::any_io_executor(unmarked.get_executor()));
}

}  // namespace
}  // namespace pylora::netlib
