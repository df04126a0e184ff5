// The asynchronous device client on an io_context of the test's own, against
// the simulated device and hand-written devices that misbehave on purpose.
#include "common/request/async_device_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "support/devicesim/sim_device.h"
#include "support/raw_device.h"
#include "support/wait.h"

namespace pylora {
namespace {

using devicesim::Answer;
using devicesim::SimDevice;
using testsupport::RawHttpDevice;
using testsupport::SendAll;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// An io_context run by two threads, as the web server's is by several.
class Loop {
 public:
  Loop() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Loop() { Stop(); }
  void Stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  boost::asio::io_context& Io() { return io_; }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

// A request with what the cases set; the rest as a default request has it.
DeviceHttpRequest Request(std::string method, std::string url, std::chrono::nanoseconds timeout = 5s,
                          const std::function<void(DeviceHttpRequest&)>& more = {}) {
  DeviceHttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  if (more) more(r);
  return r;
}

struct Outcome {
  vyx::Error error;
  std::shared_ptr<AsyncDeviceExchange> exchange;
  DeviceHttpResponse& Answer() { return exchange->Answer(); }
};

// Starts an exchange and waits for its start to end.
Outcome Exchange(AsyncDeviceHttpClient& client, boost::asio::io_context& io, DeviceHttpRequest request,
            uint64_t holdUpTo = uint64_t{1} << 20) {
  std::promise<Outcome> result;
  client.Start(io, std::move(request), holdUpTo,
               [&](vyx::Error e, const std::shared_ptr<AsyncDeviceExchange>& x) { result.set_value({std::move(e), x}); });
  auto f = result.get_future();
  if (f.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome";
    return {vyx::Error::New("no outcome"), nullptr};
  }
  return f.get();
}

vyx::Result<size_t> ReadPiece(AsyncDeviceExchange& x, std::string& out) {
  std::promise<vyx::Result<size_t>> result;
  x.Read(out, [&](vyx::Result<size_t> n) { result.set_value(std::move(n)); });
  auto f = result.get_future();
  if (f.wait_for(10s) != std::future_status::ready) return vyx::Error::New("no piece");
  return f.get();
}

class AsyncDeviceClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(device_.Start()); }

  DeviceHttpRequest Get(std::string_view path, std::chrono::nanoseconds timeout = 5s) {
    return Request("GET", "http://" + device_.Key() + std::string(path), timeout);
  }

  Loop loop_;
  std::unique_ptr<AsyncDeviceHttpClient> client_ = NewAsyncDeviceHttpClient();
  SimDevice device_;
};

TEST_F(AsyncDeviceClientTest, RequestGoesOutAsGivenAndTheAnswerComesBackAsSent) {
  const std::string binary("a\0b\xff\r\n", 6);
  Answer answer;
  answer.status = 418;
  answer.headers = {{"X-Zeta", "1"}, {"X-Alpha", "2"}, {"X-Empty", ""}};
  answer.body = binary;
  device_.On("POST", "/api//v1/../raw", answer);
  const std::string body = binary;
  Outcome r = Exchange(*client_, loop_.Io(),
                  Request("POST", "http://" + device_.Key(), 5s, [&](DeviceHttpRequest& r) {
                    r.target = "/api//v1/../raw?x=%zz";
                    r.headers = {{"X-Second", "b"}, {"X-First", "a"}, {"Content-Length", "999"}, {"Host", "elsewhere"},
                                 {"X-Empty", ""}};
                    r.borrowedBody = std::string_view(body);
                  }));
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_TRUE(r.exchange->Ended());
  EXPECT_EQ(r.Answer().status, 418);
  EXPECT_EQ(r.Answer().body, binary);
  std::vector<std::string> names;
  for (const auto& [k, v] : r.Answer().headers) {
    if (k.starts_with("X-")) names.push_back(k + "=" + v);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("X-Zeta=1", "X-Alpha=2", "X-Empty="));

  auto seen = device_.WaitForRequest("POST", "/api//v1/../raw", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body, binary);
  EXPECT_EQ(seen->target, "/api//v1/../raw?x=%zz");
  EXPECT_EQ(seen->Header("Host"), device_.Key());
  EXPECT_EQ(seen->Header("Content-Length"), "6");
  std::vector<std::string> sent;
  for (const auto& [k, v] : seen->headers) sent.push_back(k);
  // Nothing of the client's own, no User-Agent among them.
  EXPECT_THAT(sent, ::testing::ElementsAre("Host", "X-Second", "X-First", "X-Empty", "Content-Length"));
}

TEST_F(AsyncDeviceClientTest, KeptAliveConnectionCarriesTheNextRequestsAndCancelDeviceClosesIt) {
  device_.On("GET", "/a", Answer::Json("{}"));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(Exchange(*client_, loop_.Io(), Get("/a")).error);
  client_->CancelDevice(device_.Key());
  ASSERT_FALSE(Exchange(*client_, loop_.Io(), Get("/a")).error);
  auto seen = device_.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].remote, seen[1].remote);
  EXPECT_EQ(seen[1].remote, seen[2].remote);
  EXPECT_NE(seen[2].remote, seen[3].remote);
}

TEST_F(AsyncDeviceClientTest, AKeptAliveConnectionMovesToTheLoopThatNeedsItAndStaysThere) {
  device_.On("GET", "/a", Answer::Json("{}"));
  Loop other;
  ASSERT_FALSE(Exchange(*client_, loop_.Io(), Get("/a")).error);
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(Exchange(*client_, other.Io(), Get("/a")).error);
  auto seen = device_.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remote, seen[1].remote);
  EXPECT_EQ(seen[1].remote, seen[2].remote);
}

TEST_F(AsyncDeviceClientTest, AnIdleConnectionIsClosedWhenItsIdleTimeRunsOut) {
  auto client = NewAsyncDeviceHttpClient(DeviceHttpOptions{.idleTimeout = 300ms});
  RawHttpDevice raw("127.0.0.7", [](int fd, const std::string&) {
    return SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  });
  DeviceHttpRequest request = Request("GET", "http://" + raw.Key() + "/x");
  ASSERT_FALSE(Exchange(*client, loop_.Io(), request).error);
  const auto first = std::chrono::steady_clock::now();
  // Used again within its idle time, it stays open that much longer.
  std::this_thread::sleep_for(150ms);
  ASSERT_FALSE(Exchange(*client, loop_.Io(), request).error);
  const auto second = std::chrono::steady_clock::now();
  ASSERT_TRUE(raw.WaitCloses(1, 5s));
  const auto closed = raw.Closes().at(0);
  EXPECT_GE(closed - first, 400ms);
  EXPECT_GE(closed - second, 250ms);
  EXPECT_LT(closed - second, 2s);
  EXPECT_EQ(raw.Heads().size(), 2u);
}

// A device that closes a kept-alive connection, unanswered, on the request
// number `closeAt` it gets on it (from 1), and answers every other.
std::unique_ptr<RawHttpDevice> ClosingDevice(int closeAt) {
  auto counts = std::make_shared<std::map<int, int>>();
  auto mu = std::make_shared<std::mutex>();
  return std::make_unique<RawHttpDevice>("127.0.0.7", [=](int fd, const std::string&) {
    int n;
    {
      std::lock_guard lock(*mu);
      n = ++(*counts)[fd];
    }
    if (n == closeAt) {
      std::lock_guard lock(*mu);
      counts->erase(fd);
      return false;
    }
    return SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
}

TEST_F(AsyncDeviceClientTest, ARequestIsSentAgainOnlyWhenAKeptAliveConnectionWasClosedUnderIt) {
  struct Case {
    const char* name;
    const char* method;
    bool repeatOnClosedIdle;
    int closeAt;        // which request on a connection the device drops
    bool answered;      // the second request gets an answer
    size_t heads;       // requests the device saw in all
  };
  const Case cases[] = {
      {"GET on a stale kept-alive connection", "GET", false, 2, true, 3},
      {"PUT on a stale kept-alive connection, allowed", "PUT", true, 2, true, 3},
      {"PUT on a stale kept-alive connection, not allowed", "PUT", false, 2, false, 2},
      {"PUT reset on a fresh connection", "PUT", true, 1, false, 1},
      {"GET reset on a fresh connection", "GET", true, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = ClosingDevice(c.closeAt);
    auto client = NewAsyncDeviceHttpClient();
    DeviceHttpRequest request = Request(c.method, "http://" + raw->Key() + "/x");
    request.repeatOnClosedIdle = c.repeatOnClosedIdle;
    if (c.closeAt == 2) {
      ASSERT_FALSE(Exchange(*client, loop_.Io(), request).error);
    }
    Outcome r = Exchange(*client, loop_.Io(), request);
    EXPECT_EQ(!r.error, c.answered) << r.error.Text();
    if (c.answered) {
      EXPECT_EQ(r.Answer().body, "ok");
    }
    EXPECT_TRUE(raw->WaitHeads(c.heads, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(raw->Heads().size(), c.heads);
  }
}

TEST_F(AsyncDeviceClientTest, TimeOutCoversTheWholeExchange) {
  device_.On("GET", "/slow", Answer::Slow(3000ms));
  const auto start = std::chrono::steady_clock::now();
  Outcome r = Exchange(*client_, loop_.Io(), Get("/slow", 150ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error.Is(ErrDeviceTimeout));
  EXPECT_THAT(r.error.Text(), HasSubstr("time-out of 150ms exceeded while awaiting the answer"));
  EXPECT_EQ(r.Answer().status, 0);

  // Half a body, then silence: the same time-out ends the body's read.
  RawHttpDevice raw("127.0.0.7", [](int fd, const std::string&) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Device: 1\r\n\r\n{\"code\":0");
    std::this_thread::sleep_for(1s);
    return false;
  });
  Outcome half = Exchange(*client_, loop_.Io(), Request("GET", "http://" + raw.Key() + "/x", 300ms));
  ASSERT_TRUE(half.error);
  EXPECT_THAT(half.error.Text(), HasSubstr("time-out of 300ms exceeded while reading the answer's body"));
  EXPECT_EQ(half.Answer().status, 200);
}

TEST_F(AsyncDeviceClientTest, WithoutATimeOutTheEndOfConnectingNeverEndsTheExchange) {
  // Connecting must end within 200 ms; the answer takes longer than that.
  auto client = NewAsyncDeviceHttpClient(DeviceHttpOptions{.connectTimeout = 200ms});
  device_.On("GET", "/slow", Answer::Slow(600ms));
  Outcome r = Exchange(*client, loop_.Io(), Get("/slow", 0s));
  EXPECT_FALSE(r.error) << r.error.Text();
  ASSERT_TRUE(r.exchange);
  EXPECT_EQ(r.Answer().status, 200);
}

TEST_F(AsyncDeviceClientTest, CancellingEndsExchangesAtOnce) {
  device_.On("GET", "/a", Answer::Json("{}"));
  device_.On("GET", "/hang", Answer::Held());
  for (const bool byDevice : {true, false}) {
    SCOPED_TRACE(byDevice ? "CancelDevice" : "Cancel");
    std::promise<vyx::Error> one, two;
    auto x1 = client_->Start(loop_.Io(), Get("/hang", 0s), 1024,
                             [&](vyx::Error e, const std::shared_ptr<AsyncDeviceExchange>&) { one.set_value(e); });
    auto x2 = client_->Start(loop_.Io(), Get("/hang", 0s), 1024,
                             [&](vyx::Error e, const std::shared_ptr<AsyncDeviceExchange>&) { two.set_value(e); });
    ASSERT_TRUE(device_.WaitHeld(2, 5s));
    const auto start = std::chrono::steady_clock::now();
    if (byDevice) {
      client_->CancelDevice(device_.Key());
    } else {
      x1->Cancel();
      x2->Cancel();
    }
    for (auto* p : {&one, &two}) {
      auto f = p->get_future();
      ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
      vyx::Error e = f.get();
      ASSERT_TRUE(e);
      EXPECT_TRUE(e.Is(ErrDeviceCancelled)) << e.Text();
      if (byDevice) {
        EXPECT_THAT(e.Text(), HasSubstr("device " + device_.Key() + " left the device table"));
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    device_.ReleaseHeld();
    // Later requests run as usual.
    EXPECT_FALSE(Exchange(*client_, loop_.Io(), Get("/a")).error);
  }
}

TEST_F(AsyncDeviceClientTest, ALongAnswerIsReadPieceByPieceOnlyAsAskedFor) {
  // 32 MiB offered; the device's writes stall while the client does not read.
  constexpr size_t kTotal = size_t{32} << 20;
  std::atomic<size_t> sent{0};
  std::atomic<int> cut{0};
  RawHttpDevice raw("127.0.0.7", [&](int fd, const std::string&) {
    if (!SendAll(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kTotal))) return false;
    std::string chunk(64 * 1024, 'x');
    for (size_t left = kTotal; left > 0; left -= chunk.size()) {
      if (!SendAll(fd, chunk)) {
        ++cut;
        return false;
      }
      sent += chunk.size();
    }
    return true;
  });
  Outcome r = Exchange(*client_, loop_.Io(), Request("GET", "http://" + raw.Key() + "/big", 30s),
                  64 * 1024);
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_FALSE(r.exchange->Ended());
  EXPECT_EQ(r.exchange->Length(), kTotal);
  size_t got = r.Answer().body.size();
  EXPECT_LE(got, 64 * 1024 + 64 * 1024);
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(sent.load(), size_t{16} << 20) << "read ahead of the reader";

  size_t largest = 0;
  for (;;) {
    std::string piece;
    vyx::Result<size_t> n = ReadPiece(*r.exchange, piece);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    if (n.value() == 0) break;
    EXPECT_EQ(piece.size(), n.value());
    largest = std::max(largest, piece.size());
    got += n.value();
  }
  EXPECT_EQ(got, kTotal);
  EXPECT_LE(largest, size_t{1} << 20);
  EXPECT_TRUE(r.exchange->Ended());

  // Read to its end, the connection carries the next request.
  Outcome next = Exchange(*client_, loop_.Io(), Request("GET", "http://" + raw.Key() + "/big", 30s),
                     64 * 1024);
  ASSERT_FALSE(next.error);
  EXPECT_EQ(raw.Heads().size(), 2u);
  // Given up half way, its connection closes.
  next.exchange->Cancel();
  next.exchange.reset();
  EXPECT_TRUE(testsupport::WaitFor([&] { return cut.load() == 1; }, 5s));
}

TEST_F(AsyncDeviceClientTest, RequestsItCannotSendFailBeforeConnecting) {
  struct Case {
    const char* name;
    DeviceHttpRequest request;
  };
  DeviceHttpRequest streamed = Request("PUT", "http://" + device_.Key() + "/a");
  streamed.bodySize = 1;
  streamed.bodySource = [](char*, size_t) -> vyx::Result<size_t> { return size_t{1}; };
  const Case cases[] = {
      {"bad method", Request("GE T", "http://" + device_.Key() + "/a")},
      {"other scheme", Request("GET", "https://" + device_.Key() + "/a")},
      {"blank in the target",
       Request("GET", "http://" + device_.Key(), 5s, [](DeviceHttpRequest& r) { r.target = "/a b"; })},
      {"header injection", Request("GET", "http://" + device_.Key() + "/a", 5s,
                                    [](DeviceHttpRequest& r) { r.headers = {{"X", "a\r\nB: 1"}}; })},
      {"host name", Request("GET", "http://localhost:" + std::to_string(device_.Port()) + "/a")},
      {"body read as it comes", streamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Exchange(*client_, loop_.Io(), c.request);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error.Is(ErrDeviceRequestInvalid)) << r.error.Text();
  }
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(AsyncDeviceClientTest, AnAnswerBeyondItsCapFails) {
  device_.On("GET", "/big", Answer::Text(std::string(4096, 'x')));
  DeviceHttpRequest request = Get("/big");
  request.answerLimit = 1024;
  Outcome r = Exchange(*client_, loop_.Io(), request);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error.Is(ErrDeviceAnswerTooLarge));
  EXPECT_THAT(r.error.Text(), HasSubstr("larger than the 1 KiB allowed"));
}

TEST_F(AsyncDeviceClientTest, EndingTheLoopOrTheClientLeavesNothingBehind) {
  device_.On("GET", "/a", Answer::Json("{}"));
  device_.On("GET", "/hang", Answer::Held());
  {
    // Idle connections and an exchange still held by its caller when the io_context goes.
    auto loop = std::make_unique<Loop>();
    ASSERT_FALSE(Exchange(*client_, loop->Io(), Get("/a")).error);
    std::shared_ptr<AsyncDeviceExchange> held =
        client_->Start(loop->Io(), Get("/hang", 0s), 1024, [](vyx::Error, const std::shared_ptr<AsyncDeviceExchange>&) {});
    ASSERT_TRUE(device_.WaitHeld(1, 5s));
    loop.reset();
    held->Cancel();
    std::string out;
    std::optional<vyx::Result<size_t>> late;
    held->Read(out, [&](vyx::Result<size_t> n) { late = std::move(n); });
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->error().Is(ErrDeviceClientClosed));
    client_->CancelDevice(device_.Key());
  }
  device_.ReleaseHeld();
  // Closing the client ends its exchanges in flight.
  std::promise<vyx::Error> ended;
  auto client = NewAsyncDeviceHttpClient();
  client->Start(loop_.Io(), Get("/hang", 0s), 1024,
                [&](vyx::Error e, const std::shared_ptr<AsyncDeviceExchange>&) { ended.set_value(e); });
  ASSERT_TRUE(device_.WaitHeld(1, 5s));
  client.reset();
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get().Is(ErrDeviceClientClosed));
}

}  // namespace
}  // namespace pylora
