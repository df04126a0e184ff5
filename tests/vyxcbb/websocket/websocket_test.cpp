// The WebSocket server objects behind a real HTTP server on 127.0.0.1.
#include "vyxcbb/websocket/websocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "vyxcbb/vyxcore/core.h"
#include "web_fixture.h"

namespace vyx::ws {
namespace {

using namespace std::chrono_literals;
using webtest::WaitFor;
using webtest::WsClient;

TEST(WebSocketConfigTest, EmptySettingsTakeTheDefaults) {
  struct Case {
    const char* name;
    int64_t pingTimeoutSet;
    int64_t linksLimitSet;
    int64_t pingTimeout;
    int64_t linksLimit;
  };
  const Case cases[] = {
      {"nothing set", 0, 0, 3, 2048},
      {"ping count below the range", -1, 0, 3, 2048},
      {"ping count above the range", 11, 0, 3, 2048},
      {"both set within their ranges", 10, 5, 10, 5},
      {"a negative link limit", 0, -1, 3, 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketConfig config;
    config.PingTimeout = c.pingTimeoutSet;
    config.LinksLimit = c.linksLimitSet;
    WebSocketConfig d = WithDefaults(config);
    EXPECT_EQ(d.PingTimeout, c.pingTimeout);
    EXPECT_EQ(d.LinksLimit, c.linksLimit);
    EXPECT_EQ(d.PingPeriod, 1'000'000'000);
    EXPECT_EQ(d.ReadDeadline, 5'000'000'000);
    EXPECT_EQ(d.WriteDeadline, 3'000'000'000);
    EXPECT_EQ(d.HandshakeTimeout, 10'000'000'000);
    EXPECT_EQ(d.ReadBufferSize, 2048);
    EXPECT_EQ(d.WriteBufferSize, 2048);
    EXPECT_EQ(d.MessageType, kTextMessage);
    EXPECT_EQ(d.AllowOrigins, std::vector<std::string>{"*"});
  }
}

TEST(WebSocketConfigTest, OriginsAreMatchedWholeOrAgainstTheHost) {
  const std::vector<std::string> listed = {"http://ui.example:8080"};
  struct Case {
    const char* origin;
    const char* host;
    const std::vector<std::string>* allowed;
    bool ok;
  } cases[] = {
      {"", "127.0.0.1:19000", &listed, true},  // a local program sends none
      {"http://127.0.0.1:19000", "127.0.0.1:19000", &listed, true},
      {"http://UI.example:8080", "127.0.0.1:19000", &listed, true},
      {"http://evil.example", "127.0.0.1:19000", &listed, false},
      {"http://ui.example:8080.evil", "127.0.0.1:19000", &listed, false},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginAllowed(c.origin, c.host, *c.allowed), c.ok) << c.origin;
  EXPECT_TRUE(OriginAllowed("http://any.example", "h", {"*"}));
}

// What the owner's callbacks saw.
struct Events {
  std::mutex mu;
  std::vector<std::string> messages;
  std::vector<Error> disconnects;
  std::vector<std::string> panics;
  int connects = 0;

  void Hook(WebSocketConfig& c) {
    c.OnConnected = [this](const ConnPtr&, const HttpInfo& info) {
      std::lock_guard lock(mu);
      ++connects;
      EXPECT_EQ(info.url, "/ws");
    };
    c.OnMessage = [this](const ConnPtr& conn, std::string_view data) -> Error {
      if (data == "boom") throw std::runtime_error("boom");
      std::lock_guard lock(mu);
      messages.emplace_back(data);
      return conn->Write(std::string("echo ") + std::string(data));
    };
    c.OnDisconnected = [this](const ConnPtr&, const Error& e) {
      std::lock_guard lock(mu);
      disconnects.push_back(e);
    };
    c.OnPanic = [this](const ConnPtr&, const std::string&, const std::string& value) {
      std::lock_guard lock(mu);
      panics.push_back(value);
    };
  }
  size_t Disconnects() {
    std::lock_guard lock(mu);
    return disconnects.size();
  }
  std::string FirstDisconnect() {
    std::lock_guard lock(mu);
    return disconnects.empty() ? std::string() : disconnects.front().Text();
  }
  // The first disconnect's error; a worker may be adding another meanwhile.
  Error FirstDisconnectError() {
    std::lock_guard lock(mu);
    return disconnects.empty() ? Error::New("no disconnect") : disconnects.front();
  }
};

class WebSocketServerTest : public webtest::WebFixture {
 protected:
  void SetUp() override {
    static const bool once = (RegisterWebSocketPlugin(), true);
    (void)once;
  }

  std::shared_ptr<WebSocket> NewServer(WebSocketConfig config, Events* events = nullptr) {
    auto obj = std::dynamic_pointer_cast<WebSocket>(CreateObject(kComponentId));
    EXPECT_TRUE(obj);
    if (events) events->Hook(config);
    EXPECT_FALSE(obj->Initializer(std::move(config)));
    return obj;
  }

  uint16_t Serve(std::vector<std::pair<std::string, std::shared_ptr<WebSocket>>> routes) {
    auto& s = Make();
    for (auto& [path, server] : routes) {
      s.AddRouter("GET", path, [obj = server](webtest::Ctx& c) { return obj->UpgradeWeb(c); });
    }
    return Listen();
  }

  // Outlives the connections, which may still close while the server stops.
  Events& NewEvents() { return events_.emplace_back(); }
  std::deque<Events> events_;
};

TEST_F(WebSocketServerTest, BroadcastsReachEveryClientInOrderAndOnlyThatServers) {
  Events& events = NewEvents();
  auto pushes = NewServer({}, &events);
  auto other = NewServer({});
  const uint16_t port = Serve({{"/ws", pushes}, {"/other", other}});
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(WsClient::Connect(port, "/ws"));
  auto bystander = WsClient::Connect(port, "/other");
  for (auto& c : clients) ASSERT_TRUE(c);
  ASSERT_TRUE(bystander);
  ASSERT_TRUE(WaitFor([&] { return pushes->GetLinkCount() == 3 && other->GetLinkCount() == 1; }));

  for (int i = 0; i < 200; ++i) ASSERT_FALSE(pushes->Broadcast("push " + std::to_string(i)));
  for (auto& c : clients) {
    for (int i = 0; i < 200; ++i) {
      auto m = c->Read(5s);
      ASSERT_TRUE(m);
      ASSERT_EQ(*m, "push " + std::to_string(i));
      EXPECT_TRUE(c->LastWasText());
    }
  }
  EXPECT_FALSE(bystander->Read(200ms));

  // Messages reach OnMessage; IConn::Write answers one client only.
  ASSERT_TRUE(clients[0]->Send("hello"));
  EXPECT_EQ(clients[0]->Read(5s), "echo hello");
  EXPECT_FALSE(clients[1]->Read(200ms));

  clients[2]->Close();
  ASSERT_TRUE(WaitFor([&] { return events.Disconnects() == 1; }));
  EXPECT_TRUE(pushes->IsConnClosed(events.FirstDisconnectError()));
  EXPECT_EQ(pushes->GetLinkCount(), 2);
  std::lock_guard lock(events.mu);
  EXPECT_EQ(events.connects, 3);
}

// An upgrade request as a client would write it, with one header changed.
std::string UpgradeRequest(uint16_t port, std::string_view version = "13", std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==",
                           std::string_view connection = "Upgrade") {
  std::string r = fmt::format("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: {}\r\n", port,
                              connection);
  if (!key.empty()) r += fmt::format("Sec-WebSocket-Key: {}\r\n", key);
  return r + fmt::format("Sec-WebSocket-Version: {}\r\n\r\n", version);
}

TEST_F(WebSocketServerTest, ClientsBeyondTheLinkLimitAreRefusedAndFailedHandshakesTakeNoPlace) {
  WebSocketConfig config;
  config.LinksLimit = 2;
  auto obj = NewServer(config);
  const uint16_t port = Serve({{"/ws", obj}});

  // Upgrades that never become links, each refused or dropped on its own road.
  struct Case {
    const char* name;
    std::string request;
    int status;  // the answer's; 0: the client leaves without reading one
  };
  const Case cases[] = {
      {"an older protocol version", UpgradeRequest(port, "8"), 426},
      {"no key", UpgradeRequest(port, "13", ""), 400},
      {"a key of the wrong size", UpgradeRequest(port, "13", "c2hvcnQ="), 400},
      // Not an upgrade at all: the route's error leaves the empty answer.
      {"no upgrade in Connection", UpgradeRequest(port, "13", "dGhlIHNhbXBsZSBub25jZQ==", "keep-alive"), 200},
      {"a client gone before the answer", UpgradeRequest(port), 0},
  };
  constexpr size_t kRefused = 4096;
  int unexpected = 0;
  // One request at a time: a handshake under way holds its place, and with
  // two held a request gets 503 before its own answer.
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const size_t count = kRefused / std::size(cases) + (n < kRefused % std::size(cases) ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
      webtest::HttpClient client(port, 5s);
      if (!client.Connect() || !client.SendRaw(c.request)) {
        ++unexpected;
        continue;
      }
      if (c.status == 0) continue;  // closed at once, the answer unread
      if (int got = client.ReadResponse().status; got != c.status && ++unexpected <= 3) {
        ADD_FAILURE() << c.name << ": " << got;
      }
    }
  }
  EXPECT_EQ(unexpected, 0);
  ASSERT_TRUE(WaitFor([&] { return obj->GetLinkCount() == 0; }));

  // The limit is whole: two clients get in (a handshake whose client left
  // may still be ending), a third is refused.
  std::unique_ptr<WsClient> a, b;
  ASSERT_TRUE(WaitFor([&] {
    if (!a) a = WsClient::Connect(port, "/ws");
    if (!b) b = WsClient::Connect(port, "/ws");
    return a && b;
  }));
  // A link is counted once its open callback has run, just after the answer.
  ASSERT_TRUE(WaitFor([&] { return obj->GetLinkCount() == 2; }));
  int status = 0;
  EXPECT_FALSE(WsClient::Connect(port, "/ws", {}, &status));
  EXPECT_EQ(status, 503);
  a->Close();
  ASSERT_TRUE(WaitFor([&] { return obj->GetLinkCount() == 1; }));
  EXPECT_TRUE(WsClient::Connect(port, "/ws"));  // room again
  b->Close();
  EXPECT_TRUE(WaitFor([&] { return obj->GetLinkCount() == 0; }));
}

TEST_F(WebSocketServerTest, ASilentClientIsDroppedAfterItsMissedPings) {
  Events& events = NewEvents();
  WebSocketConfig config;
  config.PingPeriod = 100'000'000;
  config.PingTimeout = 2;
  auto obj = NewServer(config, &events);
  const uint16_t port = Serve({{"/ws", obj}});
  auto lively = WsClient::Connect(port, "/ws");
  auto silent = WsClient::Connect(port, "/ws");  // never reads, so never answers a ping
  ASSERT_TRUE(lively && silent);
  // The lively client answers pings while it reads its echoes.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 1s) {
    ASSERT_TRUE(lively->Send("x"));
    ASSERT_EQ(lively->Read(5s), "echo x");
  }
  ASSERT_TRUE(WaitFor([&] { return events.Disconnects() == 1; }, 5s));
  EXPECT_TRUE(events.FirstDisconnectError().Is(ErrTimeout)) << events.FirstDisconnect();
  EXPECT_EQ(obj->GetLinkCount(), 1);
  EXPECT_GT(lively->PingsSeen(), 3);
}

TEST_F(WebSocketServerTest, AFailingCallbackEndsOnlyItsConnection) {
  Events& events = NewEvents();
  auto obj = NewServer({}, &events);
  const uint16_t port = Serve({{"/ws", obj}});
  auto failing = WsClient::Connect(port, "/ws");
  auto fine = WsClient::Connect(port, "/ws");
  ASSERT_TRUE(failing && fine);
  ASSERT_TRUE(failing->Send("boom"));
  EXPECT_FALSE(failing->Read(5s));  // the server closes it
  EXPECT_TRUE(failing->Closed());
  ASSERT_TRUE(WaitFor([&] { return events.Disconnects() == 1; }));
  {
    std::lock_guard lock(events.mu);
    EXPECT_EQ(events.panics, std::vector<std::string>{"boom"});
  }
  ASSERT_TRUE(fine->Send("still here"));
  EXPECT_EQ(fine->Read(5s), "echo still here");
}

TEST_F(WebSocketServerTest, ForeignOriginsNeedToBeListed) {
  WebSocketConfig config;
  config.AllowOrigins = {"http://ui.example"};
  auto obj = NewServer(config);
  const uint16_t port = Serve({{"/ws", obj}});
  int status = 0;
  EXPECT_FALSE(WsClient::Connect(port, "/ws", {{"Origin", "http://evil.example"}}, &status));
  EXPECT_EQ(status, 403);
  EXPECT_TRUE(WsClient::Connect(port, "/ws", {{"Origin", "http://ui.example"}}));
  EXPECT_TRUE(WsClient::Connect(port, "/ws"));
}

// Many clients on plain sockets, read by a few threads with epoll, each
// checking that its broadcasts are the numbers 0, 1, 2, ... in order (pings
// answered, so they stay). A client per thread would be what is measured.
class Audience {
 public:
  Audience(uint16_t port, int clients, int threads = 4) : clients_(static_cast<size_t>(clients)) {
    for (auto& c : clients_) {
      c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const std::string req = fmt::format(
          "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
          port);
      if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::send(c.fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        return;
      }
      char tmp[1024];
      while (c.buf.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c.fd, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        c.buf.append(tmp, static_cast<size_t>(n));
      }
      if (c.buf.rfind("HTTP/1.1 101", 0) != 0) return;
      c.buf.erase(0, c.buf.find("\r\n\r\n") + 4);
      ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
      ++connected_;
    }
    for (int t = 0; t < threads; ++t) readers_.emplace_back([this, t, threads] { Read(t, threads); });
  }
  ~Audience() {
    stop_ = true;
    for (auto& r : readers_) r.join();
    for (auto& c : clients_) ::close(c.fd);
  }
  bool AllConnected() const { return connected_ == clients_.size(); }
  // Every client has had the numbers 0 to count - 1, each once, in order.
  bool AllHave(int64_t count) const {
    for (const auto& c : clients_) {
      if (c.next.load() < count) return false;
    }
    return true;
  }
  // Clients that saw a number out of its place, or something else.
  int Faults() const { return faults_.load(); }
  int64_t Least() const {
    int64_t least = INT64_MAX;
    for (const auto& c : clients_) least = std::min(least, c.next.load());
    return least;
  }

 private:
  struct Client {
    int fd = -1;
    std::string buf;
    std::atomic<int64_t> next{0};
    bool faulty = false;
  };

  void Read(int t, int threads) {
    const int ep = ::epoll_create1(0);
    for (size_t i = static_cast<size_t>(t); i < clients_.size(); i += static_cast<size_t>(threads)) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, clients_[i].fd, &ev);
    }
    std::vector<char> tmp(64 * 1024);
    epoll_event evs[64];
    while (!stop_) {
      const int n = ::epoll_wait(ep, evs, 64, 20);
      for (int k = 0; k < n; ++k) {
        Client& c = clients_[evs[k].data.u64];
        for (;;) {
          const ssize_t r = ::recv(c.fd, tmp.data(), tmp.size(), 0);
          if (r <= 0) break;
          c.buf.append(tmp.data(), static_cast<size_t>(r));
        }
        Parse(c);
      }
    }
    ::close(ep);
  }

  void Parse(Client& c) {
    size_t at = 0;
    while (c.buf.size() - at >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.buf.data() + at);
      size_t len = p[1] & 0x7F, head = 2;
      if (len == 126) {
        if (c.buf.size() - at < 4) break;
        len = (size_t{p[2]} << 8) | p[3];
        head = 4;
      } else if (len == 127) {
        break;  // nothing this large is sent here
      }
      if (c.buf.size() - at < head + len) break;
      const std::string_view body(c.buf.data() + at + head, len);
      if ((p[0] & 0x0F) == 0x9) {
        const unsigned char pong[6] = {0x8A, 0x80, 0, 0, 0, 0};
        (void)!::send(c.fd, pong, sizeof pong, MSG_NOSIGNAL);
      } else if (p[0] == 0x81 && !c.faulty) {
        // The number, alone or before a blank and padding.
        const std::string number = std::to_string(c.next.load());
        if (body.substr(0, body.find(' ')) != number) {
          c.faulty = true;
          ++faults_;
        } else {
          c.next.fetch_add(1);
        }
      }
      at += head + len;
    }
    c.buf.erase(0, at);
  }

  std::vector<Client> clients_;
  size_t connected_ = 0;
  std::atomic<int> faults_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> readers_;
};

TEST_F(WebSocketServerTest, AThousandClientsGetEveryOneOfTenThousandBroadcastsInOrder) {
  constexpr int kClients = 1000;
  constexpr int64_t kPushes = 10'000;
  Events& events = NewEvents();
  // A client's reader may lag seconds behind on a busy machine: neither the
  // pings nor a write waiting on it may let it go, the fan-out is what is tested.
  WebSocketConfig config;
  config.PingPeriod = 2'000'000'000;
  config.PingTimeout = 10;
  config.ReadDeadline = 60'000'000'000;
  config.WriteDeadline = 60'000'000'000;
  auto obj = NewServer(config, &events);
  pylora::web::ServerOptions options;
  options.maxConnections = kClients + 64;
  options.ioThreads = 4;
  auto& s = Make(options);
  s.AddRouter("GET", "/ws", [obj](webtest::Ctx& c) { return obj->UpgradeWeb(c); });
  const uint16_t port = Listen();
  Audience audience(port, kClients);
  ASSERT_TRUE(audience.AllConnected());
  ASSERT_TRUE(WaitFor([&] { return obj->GetLinkCount() == kClients; }));

  // At most a window ahead of the slowest client: a client further behind
  // than its queue holds would be let go as too slow.
  constexpr int64_t kWindow = 1000;
  for (int64_t i = 0; i < kPushes; ++i) {
    if (i >= kWindow && i % 100 == 0) {
      ASSERT_TRUE(WaitFor([&] { return audience.Least() > i - kWindow || audience.Faults() > 0; }, 30s))
          << i << ", disconnects: " << events.Disconnects() << ", the first: " << events.FirstDisconnect();
    }
    ASSERT_FALSE(obj->Broadcast(std::to_string(i))) << i;
  }
  EXPECT_TRUE(WaitFor([&] { return audience.AllHave(kPushes) || audience.Faults() > 0; }, 60s))
      << "the slowest client has " << audience.Least();
  EXPECT_EQ(audience.Faults(), 0);
  EXPECT_TRUE(audience.AllHave(kPushes));
  std::lock_guard lock(events.mu);
  EXPECT_TRUE(events.disconnects.empty()) << events.disconnects.front().Text();
}

TEST_F(WebSocketServerTest, AClientThatStopsReadingIsLetGoWithoutHoldingTheOthers) {
  Events& events = NewEvents();
  WebSocketConfig config;
  config.WriteDeadline = 300'000'000;
  // Pings and reads would let it go too: out of the way, so the writes are what is seen.
  config.PingPeriod = 10'000'000'000;
  config.ReadDeadline = 60'000'000'000;
  auto obj = NewServer(config, &events);
  const uint16_t port = Serve({{"/ws", obj}});
  Audience readers(port, 3, 1);
  ASSERT_TRUE(readers.AllConnected());
  auto stalled = WsClient::Connect(port, "/ws");  // never reads
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(WaitFor([&] { return obj->GetLinkCount() == 4; }));

  // Far more than the socket buffers hold.
  constexpr int64_t kPushes = 8'000;
  // The readers are never more than this many pushes behind: 32 KiB, which
  // the socket buffers always take, so no write to a reader waits on how fast
  // it reads, however slow the build. The stalled client's writes wait.
  constexpr int64_t kAhead = 8;
  const std::string pad(4096, 'x');
  for (int64_t i = 0; i < kPushes; ++i) {
    if (i % kAhead == 0) {
      ASSERT_TRUE(WaitFor([&] { return readers.Least() >= i || readers.Faults() > 0; }, 30s)) << i;
    }
    ASSERT_FALSE(obj->Broadcast(std::to_string(i) + " " + pad)) << i;
  }
  EXPECT_TRUE(WaitFor([&] { return readers.AllHave(kPushes) || readers.Faults() > 0; }, 60s))
      << "the slowest reader has " << readers.Least();
  EXPECT_EQ(readers.Faults(), 0);
  ASSERT_TRUE(WaitFor([&] { return events.Disconnects() >= 1; }, 10s));
  EXPECT_EQ(obj->GetLinkCount(), 3);
  std::lock_guard lock(events.mu);
  ASSERT_EQ(events.disconnects.size(), 1u);
  EXPECT_TRUE(obj->IsConnClosed(events.disconnects[0])) << events.disconnects[0].Text();
}

}  // namespace
}  // namespace vyx::ws
