#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "plugin/protocolhandler/http/web/middleware.h"
#include "web_fixture.h"

namespace webtest {
namespace {

using namespace std::chrono_literals;
using pylora::web::IWebSocketConn;
using pylora::web::MessageType;
using pylora::web::WebSocketOptions;

// What the server side of each connection saw.
struct Seen {
  std::mutex mu;
  std::shared_ptr<IWebSocketConn> conn;
  std::vector<std::string> errors;
  int closeCode = 0;
  bool closed = false;

  int CloseCode() {
    std::lock_guard lock(mu);
    return closed ? closeCode : 0;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mu);
    return errors;
  }
  // Records the connection's errors and its close.
  void Watch(IWebSocketConn& conn) {
    conn.OnError([this](const vyx::Error& e) {
      std::lock_guard lock(mu);
      errors.push_back(e.Text());
    });
    conn.OnClose([this](uint16_t code, std::string) {
      std::lock_guard lock(mu);
      closeCode = code;
      closed = true;
    });
  }
};

class WebSocketTest : public WebFixture {
 protected:
  // GET /ws upgrades; every message is echoed, "bye" makes the server close.
  uint16_t StartEcho(WebSocketOptions options = {}) {
    auto& s = Make();
    s.AddMiddleware("/", pylora::web::NewRequestIdMiddleware());
    s.AddRouter("GET", "/ws", [this, options](Ctx& c) -> vyx::Error {
      vyx::Error err = c.UpgradeWebSocket(options, [this](std::shared_ptr<IWebSocketConn> conn) {
        {
          std::lock_guard lock(seen_.mu);
          seen_.conn = conn;
        }
        std::weak_ptr<IWebSocketConn> weak = conn;
        conn->OnMessage([weak](std::string data, MessageType type) {
          auto conn = weak.lock();
          if (!conn) return;
          if (data == "bye") {
            (void)conn->Send("last");
            conn->Close(4000, "done");
            return;
          }
          (void)conn->Send(std::move(data), type);
        });
        seen_.Watch(*conn);
      });
      if (err) return c.Status(426).SendString(err.Text());
      return {};
    });
    return Listen();
  }

  std::shared_ptr<IWebSocketConn> ServerConn() {
    std::lock_guard lock(seen_.mu);
    return seen_.conn;
  }

  Seen seen_;
};

TEST_F(WebSocketTest, EchoesTextAndBinaryAndKeepsTheUpgradeRequest) {
  const uint16_t port = StartEcho();
  auto ws = WsClient::Connect(port, "/ws?room=1", {{"X-Request-ID", "abc"}});
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->HandshakeHeader("X-Request-ID"), "abc");

  ASSERT_TRUE(ws->Send("hello"));
  EXPECT_EQ(ws->Read(), "hello");
  EXPECT_TRUE(ws->LastWasText());
  const std::string bytes("\x00\x01\xff", 3);
  ASSERT_TRUE(ws->Send(bytes, false));
  EXPECT_EQ(ws->Read(), bytes);
  EXPECT_FALSE(ws->LastWasText());

  auto conn = ServerConn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Url(), "/ws?room=1");
  EXPECT_EQ(conn->RequestHeaders().Get("x-request-id"), "abc");
  EXPECT_EQ(conn->LocalString("requestid"), "abc");
  EXPECT_EQ(conn->RemoteIp(), "127.0.0.1");
  EXPECT_THAT(conn->RemoteAddr(), ::testing::StartsWith("127.0.0.1:"));
  EXPECT_EQ(conn->LocalAddr(), "127.0.0.1:" + std::to_string(port));

  ASSERT_TRUE(ws->Close(1000));
  EXPECT_TRUE(WaitFor([&] { return seen_.CloseCode() == 1000; }));
  EXPECT_TRUE(seen_.Errors().empty());
  EXPECT_FALSE(conn->IsOpen());
  EXPECT_TRUE(conn->Send("after close")) << "sending on a closed connection fails";
}

TEST_F(WebSocketTest, ServerCloseFlushesQueuedMessagesFirst) {
  const uint16_t port = StartEcho();
  auto ws = WsClient::Connect(port, "/ws");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->Send("bye"));
  EXPECT_EQ(ws->Read(), "last");
  EXPECT_EQ(ws->Read(), std::nullopt);
  EXPECT_EQ(ws->CloseCode(), 4000);
  EXPECT_TRUE(WaitFor([&] { return seen_.CloseCode() == 4000; }));
}

// Bytes waiting for a peer are bounded beside their count: past the bound a
// send fails, while a message that comes when nothing waits goes whatever
// its size, and the room comes back once it is written.
TEST_F(WebSocketTest, SendsFailWhileTheBytesWaitingWouldPassTheBound) {
  WebSocketOptions options;
  options.maxQueuedBytes = 1024 * 1024;
  options.writeDeadline = 60s;
  const uint16_t port = StartEcho(options);
  auto ws = WsClient::Connect(port, "/ws");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(WaitFor([&] { return ServerConn() != nullptr; }));
  auto conn = ServerConn();
  // Far more than the socket buffers take while the client reads nothing.
  const std::string large(12 * 1024 * 1024, 'a');
  EXPECT_FALSE(conn->Send(large));
  EXPECT_EQ(conn->Send("b").Text(), "websocket send queue is full");
  EXPECT_TRUE(conn->IsOpen());
  EXPECT_EQ(ws->Read(30s), large);
  EXPECT_TRUE(WaitFor([&] { return !conn->Send("c"); }));
  EXPECT_EQ(ws->Read(), "c");
}

// A broadcast queues its whole batch at once: only the batch's first message
// may pass the byte bound when nothing waits, the rest counts against it, so
// a peer that reads nothing cannot hold a long batch of large frames.
TEST_F(WebSocketTest, ABroadcastBatchToAPeerThatDoesNotReadStaysWithinTheByteBound) {
  constexpr size_t kBound = 1024 * 1024;
  constexpr size_t kPiece = 256 * 1024;
  WebSocketOptions options;
  options.maxQueuedBytes = kBound;
  options.writeDeadline = 60s;
  const uint16_t port = StartEcho(options);
  struct Case {
    const char* name;
    size_t first;  // the batch's first message
    int rest;      // then this many of kPiece
    bool goes;
  };
  const Case cases[] = {
      {"the rest fits the bound", kPiece, 3, true},
      {"a first message past the bound, the rest fits", 4 * kBound, 3, true},
      {"the rest passes the bound", kPiece, 63, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(seen_.mu);
      seen_.conn = nullptr;
    }
    auto ws = WsClient::Connect(port, "/ws");
    ASSERT_TRUE(ws);
    ASSERT_TRUE(WaitFor([&] { return ServerConn() != nullptr; }));
    std::vector<vyx::ws::SharedBytes> batch;
    batch.push_back(std::make_shared<const std::string>(c.first, 'a'));
    for (int i = 1; i <= c.rest; ++i) batch.push_back(std::make_shared<const std::string>(kPiece, 'a' + i % 26));
    std::atomic<int> overflows{0};
    // The client reads nothing until the batch is queued.
    pylora::web::EngineFanout().SendToAll({ServerConn()}, batch, MessageType::kText,
                                          [&](vyx::ws::Link&) { overflows.fetch_add(1); });
    size_t received = 0, bytes = 0;
    while (auto m = ws->Read(c.goes ? 30s : 10s)) {
      ASSERT_LT(received, batch.size());
      ASSERT_EQ(*m, *batch[received]) << received;
      ++received;
      bytes += m->size();
      if (c.goes && received == batch.size()) break;
    }
    if (c.goes) {
      EXPECT_EQ(received, batch.size());
      EXPECT_EQ(overflows.load(), 0);
      EXPECT_TRUE(ServerConn()->IsOpen());
    } else {
      EXPECT_LE(bytes, kBound + c.first) << received << " messages";
      EXPECT_EQ(ws->CloseCode(), 1008);
      EXPECT_TRUE(WaitFor([&] { return overflows.load() == 1; }));
    }
  }
}

TEST_F(WebSocketTest, PlainRequestToAnUpgradeRouteIsNotUpgraded) {
  const uint16_t port = StartEcho();
  Response r = Fetch(port, "GET", "/ws");
  EXPECT_EQ(r.status, 426);
  EXPECT_EQ(r.body, pylora::web::ErrNotWebSocketUpgrade.Text());
}

TEST_F(WebSocketTest, SendsFromManyThreadsArriveWholeAndInOrderPerThread) {
  auto& s = Make();
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  s.AddRouter("GET", "/push", [](Ctx& c) {
    return c.UpgradeWebSocket({}, [](std::shared_ptr<IWebSocketConn> conn) {
      std::vector<std::thread> senders;
      for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([conn, t] {
          for (int i = 0; i < kEach; ++i) (void)conn->Send(std::to_string(t) + ":" + std::to_string(i));
        });
      }
      for (auto& th : senders) th.join();
    });
  });
  const uint16_t port = Listen();
  auto ws = WsClient::Connect(port, "/push");
  ASSERT_TRUE(ws);
  int next[kThreads] = {};
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto msg = ws->Read();
    ASSERT_TRUE(msg) << "after " << n << " messages";
    const int t = std::stoi(msg->substr(0, msg->find(':')));
    const int i = std::stoi(msg->substr(msg->find(':') + 1));
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST_F(WebSocketTest, PeerThatAnswersPingsStaysAndOneThatDoesNotIsDropped) {
  WebSocketOptions o;
  o.pingPeriod = 50ms;
  o.pongTimeout = 1s;
  const uint16_t port = StartEcho(o);

  auto reader = WsClient::Connect(port, "/ws");
  ASSERT_TRUE(reader);
  // Pongs go out while the client reads; the echoes keep it reading.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (reader->PingsSeen() < 10 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(reader->Send("x"));
    ASSERT_EQ(reader->Read(), "x");
  }
  EXPECT_GE(reader->PingsSeen(), 10);
  EXPECT_EQ(seen_.CloseCode(), 0);
  ASSERT_TRUE(reader->Close());
  ASSERT_TRUE(WaitFor([&] { return seen_.CloseCode() == 1000; }));

  {
    std::lock_guard lock(seen_.mu);
    seen_.closed = false;
  }
  auto silent = WsClient::Connect(port, "/ws");  // never reads, so never answers a ping
  ASSERT_TRUE(silent);
  EXPECT_TRUE(WaitFor([&] { return seen_.CloseCode() == 1006; }));
  EXPECT_THAT(seen_.Errors(), ::testing::ElementsAre("websocket pong timeout"));
}

TEST_F(WebSocketTest, MessageOverTheReadLimitClosesWith1009) {
  WebSocketOptions o;
  o.readLimit = 1024;
  const uint16_t port = StartEcho(o);
  auto ws = WsClient::Connect(port, "/ws");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->Send(std::string(1024, 'a')));
  EXPECT_EQ(ws->Read()->size(), 1024u);
  ASSERT_TRUE(ws->Send(std::string(1025, 'a')));
  EXPECT_EQ(ws->Read(), std::nullopt);
  EXPECT_EQ(ws->CloseCode(), 1009);
  EXPECT_TRUE(WaitFor([&] { return seen_.CloseCode() == 1009; }));
  EXPECT_EQ(seen_.Errors().size(), 1u);
}

// GET /slow upgrades; every message waits for the gate, then is echoed.
class WebSocketSlowReaderTest : public WebSocketTest {
 protected:
  uint16_t StartSlow(WebSocketOptions options) {
    auto& s = Make();
    s.AddRouter("GET", "/slow", [this, options](Ctx& c) {
      return c.UpgradeWebSocket(options, [this](std::shared_ptr<IWebSocketConn> conn) {
        std::weak_ptr<IWebSocketConn> weak = conn;
        conn->OnMessage([this, weak](std::string data, MessageType type) {
          gate_.Wait();
          received_.fetch_add(1);
          if (auto conn = weak.lock()) (void)conn->Send(std::move(data), type);
        });
        seen_.Watch(*conn);
      });
    });
    return Listen();
  }

  void TearDown() override {
    gate_.Open();  // a test that failed early must not leave callbacks blocked
    WebSocketTest::TearDown();
  }

  // Outlive the pool's callbacks (the fixture's TearDown waits for them).
  Gate gate_;
  std::atomic<int> received_{0};
};

TEST_F(WebSocketSlowReaderTest, ReadingPausesOnceQueuedBytesReachTheBudget) {
  WebSocketOptions o;
  o.readLimit = 2 * 1024 * 1024;  // the budget is then its floor, 4 MiB
  const uint16_t port = StartSlow(o);
  auto ws = WsClient::Connect(port, "/slow");
  ASSERT_TRUE(ws);

  // Far fewer messages than the count limit; far more bytes than the budget
  // and the socket buffers on both sides can hold.
  const std::string message(1024 * 1024, 'm');
  constexpr int kAttempts = 160;
  int sent = 0;
  while (sent < kAttempts && ws->Send(message, false, 3s)) ++sent;
  EXPECT_LT(sent, kAttempts / 2) << "the server kept reading for a callback that does not return";
  ASSERT_TRUE(WaitFor([&] { return gate_.Entered() == 1; }));
  ws.reset();  // the stalled write left a half frame behind
  gate_.Open();
  // What was queued is still delivered, then the end of the connection.
  EXPECT_TRUE(WaitFor([&] { return seen_.CloseCode() == 1006; }));
  EXPECT_GE(received_.load(), 1);
}

TEST_F(WebSocketSlowReaderTest, PausedReadingKeepsAPeerThatAnswersPingsOpen) {
  WebSocketOptions o;
  o.pingPeriod = 50ms;
  o.pongTimeout = 1s;
  const uint16_t port = StartSlow(o);
  auto ws = WsClient::Connect(port, "/slow");
  ASSERT_TRUE(ws);

  // More messages than the inbox takes: reading pauses behind the gate.
  constexpr int kMessages = 300;
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(ws->Send(std::to_string(i)));
  ASSERT_TRUE(WaitFor([&] { return gate_.Entered() == 1; }));
  // Paused for well over the pong time-out; the client answers any ping meanwhile.
  EXPECT_EQ(ws->Read(2500ms), std::nullopt);
  ASSERT_FALSE(ws->Closed()) << "closed while paused, close code " << ws->CloseCode();

  gate_.Open();
  // Only a connection that stayed open reads the messages left in the socket.
  EXPECT_TRUE(WaitFor([&] { return received_.load() == kMessages; })) << received_.load();
}

TEST_F(WebSocketTest, ShutdownClosesWebSocketsWithGoingAway) {
  const uint16_t port = StartEcho();
  auto ws = WsClient::Connect(port, "/ws");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->Send("ping"));
  ASSERT_EQ(ws->Read(), "ping");
  EXPECT_EQ(server_->GetOpenConnectionsCount(), 1);

  auto stopped = std::async(std::launch::async, [&] { return server_->ShutdownWithTimeout(5s); });
  EXPECT_EQ(ws->Read(), std::nullopt);  // the close frame arrives; Beast answers it
  EXPECT_EQ(ws->CloseCode(), 1001);
  vyx::Error err = stopped.get();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(WaitFor([&] { return seen_.CloseCode() == 1001; }));
}

// A component's close callback still at work when the server stops: the stop
// waits for it, so nothing of the component runs after it was stopped.
TEST_F(WebSocketTest, ShutdownReturnsOnlyAfterTheCloseCallbacksHaveRun) {
  auto& s = Make();
  std::atomic<bool> closing{false}, stopping{false}, closed{false};
  s.AddRouter("GET", "/ws", [&](Ctx& c) -> vyx::Error {
    return c.UpgradeWebSocket({}, [&](std::shared_ptr<IWebSocketConn> conn) {
      conn->OnClose([&](uint16_t, std::string) {
        closing = true;
        while (!stopping) std::this_thread::yield();
        std::this_thread::sleep_for(200ms);  // the tidying up takes a while
        closed = true;
      });
    });
  });
  const uint16_t port = Listen();
  {
    auto ws = WsClient::Connect(port, "/ws");
    ASSERT_TRUE(ws);
  }
  ASSERT_TRUE(WaitFor([&] { return closing.load(); }));
  stopping = true;
  vyx::Error err = server_->ShutdownWithTimeout(5s);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace webtest
