// Chains that run on the connection's I/O thread, answers finished after the
// chain returned, and answer bodies whose pieces come without blocking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/middleware.h"
#include "raw_conn.h"
#include "web_fixture.h"

namespace webtest {
namespace {

using namespace std::chrono_literals;
using pylora::web::Headers;
using pylora::web::ServerOptions;
namespace net = boost::asio;

// Where the calling handler runs: "pool" on a worker of the engine's job
// queue, "io" elsewhere (an I/O thread). The context must agree.
std::string Where(const Ctx& c) {
  const bool worker = vyx::BlockingListener::Current() != nullptr;
  if (worker == c.OnIoThread() || (c.IoContext() != nullptr) != c.OnIoThread()) return "confused";
  return worker ? "pool" : "io";
}

// A deferred answer handed from the chain to the test.
class Holder {
 public:
  void Set(std::shared_ptr<Ctx::Deferred> d) {
    std::lock_guard lock(mu_);
    d_ = std::move(d);
  }
  std::shared_ptr<Ctx::Deferred> Get() {
    std::lock_guard lock(mu_);
    return d_;
  }
  void Reset() { Set(nullptr); }

 private:
  std::mutex mu_;
  std::shared_ptr<Ctx::Deferred> d_;
};

class InlineTest : public WebFixture {
 protected:
  void TearDown() override {
    for (auto& t : helpers_) t.join();
    WebFixture::TearDown();
  }
  // Runs `fn` on a thread of its own, joined at the end of the test.
  void Later(std::chrono::milliseconds after, std::function<void()> fn) {
    std::lock_guard lock(helpersMu_);
    helpers_.emplace_back([after, fn = std::move(fn)] {
      std::this_thread::sleep_for(after);
      fn();
    });
  }

  std::mutex helpersMu_;
  std::vector<std::thread> helpers_;
};

TEST_F(InlineTest, ChainsRunOnTheIoThreadWhereAProbeCoveringThePathSaysSo) {
  ServerOptions o;
  o.streamBuffer = 1024;  // larger bodies reach the handlers as they come
  auto& s = Make(o);
  s.AddMiddleware("/", [](Ctx& c) {
    c.SetLocal("mw", Where(c));
    return c.Next();
  });
  Handler answer = [](Ctx& c) {
    (void)c.Body();
    return c.SendString(c.LocalString("mw") + " " + Where(c));
  };
  auto fast = s.AddGroupRouter("/fast");
  fast->RunInlineWhen([](const Ctx& c) { return c.Get("X-Inline") == "yes"; });
  fast->All("/*", answer);
  s.AddRouter("", "/fastx", answer);
  s.AddRouter("", "/other", answer);
  auto boom = s.AddGroupRouter("/boom");
  boom->RunInlineWhen([](const Ctx&) -> bool { throw std::runtime_error("the probe broke"); });
  boom->All("/*", answer);
  const uint16_t port = Listen();

  struct Case {
    const char* method;
    const char* target;
    const char* inlineHeader;
    size_t bodySize;
    const char* where;  // of the middleware, then of the route
  } cases[] = {
      {"GET", "/fast/a", "yes", 0, "io io"},
      {"GET", "/FAST/a/", "yes", 0, "io io"},
      {"GET", "/fast", "yes", 0, "io io"},
      {"GET", "/fast/a", "no", 0, "pool pool"},
      {"GET", "/fastx", "yes", 0, "pool pool"},  // the prefix ends at a segment
      {"GET", "/other", "yes", 0, "pool pool"},
      {"GET", "/boom/a", "yes", 0, "pool pool"},  // a throwing probe says no
      {"POST", "/fast/a", "yes", 1000, "io io"},
      {"POST", "/fast/a", "yes", 4000, "pool pool"},  // a body still streaming in
  };
  HttpClient client(port);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", c.method, c.target, c.inlineHeader, c.bodySize));
    Response r = client.Request(c.method, c.target, {{"X-Inline", c.inlineHeader}}, std::string(c.bodySize, 'b'));
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, c.where);
  }
}

TEST_F(InlineTest, DeferredAnswersGoOutWhenFinishedAndKeepTheConnection) {
  LineCollector log;
  auto& s = Make();
  s.AddMiddleware("/", pylora::web::NewRequestIdMiddleware());
  s.AddMiddleware("/", pylora::web::NewAccessLogMiddleware(log.Sink()));
  auto d = s.AddGroupRouter("/d");
  d->RunInlineWhen([](const Ctx& c) { return c.Query("pool") != "yes"; });
  d->Get("/answer", [this](Ctx& c) {
    const std::string how = c.Query("how");
    std::shared_ptr<Ctx::Deferred> h = c.Defer();
    if (!h) return c.SendString("not deferred");
    if (c.Defer() != nullptr || !c.IsDeferred()) return c.SendString("deferred twice");
    auto finish = [h](std::string body) {
      h->Context().Status(201);
      (void)h->Context().SendString(std::move(body));
      h->Finish();
      h->Finish();  // the first call counts
    };
    if (how == "thread") {
      Later(100ms, [finish] { finish("from a thread"); });
    } else if (how == "timer") {
      auto timer = std::make_shared<net::steady_timer>(*c.IoContext(), 50ms);
      timer->async_wait([timer, finish](boost::system::error_code) { finish("from a timer"); });
    } else if (how == "now") {
      finish("within the chain");
    } else {  // the handle let go of unfinished: the answer as it stands
      c.Status(201);
      (void)c.SendString("let go");
    }
    return vyx::Error();
  });
  d->Get("/plain", Reply("plain"));
  const uint16_t port = Listen();

  struct Case {
    const char* query;
    int status;
    const char* body;
  } cases[] = {
      {"how=thread", 201, "from a thread"},
      {"how=timer", 201, "from a timer"},
      {"how=now", 201, "within the chain"},
      {"how=drop", 201, "let go"},
      {"how=thread&pool=yes", 200, "not deferred"},  // no deferring on a worker
  };
  HttpClient client(port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A second request pipelined behind the deferred one waits its turn.
    ASSERT_TRUE(client.SendRaw(fmt::format("GET /d/answer?{} HTTP/1.1\r\nHost: x\r\n\r\n"
                                           "GET /d/plain HTTP/1.1\r\nHost: x\r\n\r\n",
                                           c.query)));
    Response first = client.ReadResponse();
    EXPECT_EQ(first.status, c.status) << first.error;
    EXPECT_EQ(first.body, c.body);
    EXPECT_TRUE(first.keepAlive);
    Response second = client.ReadResponse();
    EXPECT_EQ(second.body, "plain") << second.error;
  }
  // The closing line of each deferred answer carries its final status.
  int deferredLines = 0;
  int plainLines = 0;
  for (const auto& line : log.Lines()) {
    if (line.find(" GET /d/answer 201 ") != std::string::npos) ++deferredLines;
    if (line.find(" GET /d/answer 200 ") != std::string::npos) ++plainLines;
  }
  EXPECT_EQ(deferredLines, 4);
  EXPECT_EQ(plainLines, 1);  // the one answered on a worker
  EXPECT_TRUE(WaitFor([&] { return s.GetConcurrency() == 0; }));  // once the last write has ended
}

TEST_F(InlineTest, AClientGoneWhileDeferredAbandonsTheAnswerOnceAndALateFinishIsHarmless) {
  auto& s = Make();
  Holder held;
  std::atomic<int> abandoned{0};
  auto d = s.AddGroupRouter("/d");
  d->RunInlineWhen([](const Ctx&) { return true; });
  d->Get("/hold", [&](Ctx& c) {
    auto h = c.Defer();
    h->OnAbandon([&] { ++abandoned; });
    held.Set(std::move(h));
    return vyx::Error();
  });
  s.AddRouter("GET", "/health", Reply("ok"));
  const uint16_t port = Listen();

  {
    RawConn conn(port);
    ASSERT_TRUE(conn.Send("GET /d/hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(WaitFor([&] { return held.Get() != nullptr; }));
    EXPECT_EQ(s.GetConcurrency(), 1u);  // in progress while deferred
  }
  ASSERT_TRUE(WaitFor([&] { return abandoned.load() == 1; }, 5s));
  auto h = held.Get();
  h->OnAbandon([&] { abandoned += 10; });  // after the fact: at once
  EXPECT_EQ(abandoned.load(), 11);
  EXPECT_TRUE(h->Context().ClientGone());
  (void)h->Context().SendString("nobody reads this");
  h->Finish();
  held.Reset();
  h.reset();
  EXPECT_TRUE(WaitFor([&] { return s.GetConcurrency() == 0 && s.GetOpenConnectionsCount() == 0; }));
  EXPECT_EQ(Fetch(port, "GET", "/health").body, "ok");
  EXPECT_EQ(abandoned.load(), 11);
}

TEST_F(InlineTest, ShutdownWaitsForADeferredAnswerWithinTheGraceThenAbandonsIt) {
  struct Case {
    const char* name;
    std::chrono::milliseconds grace;
    bool finishesInTime;
  } cases[] = {
      {"finished within the grace", 5000ms, true},
      {"still deferred when the grace ends", 300ms, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto& s = Make();
    Holder held;
    std::atomic<int> abandoned{0};
    auto d = s.AddGroupRouter("/d");
    d->RunInlineWhen([](const Ctx&) { return true; });
    d->Get("/hold", [&](Ctx& c) {
      auto h = c.Defer();
      // The holder ends its work when told, and still finishes.
      h->OnAbandon([&, weak = std::weak_ptr<Ctx::Deferred>(h)] {
        ++abandoned;
        if (auto again = weak.lock()) again->Finish();
      });
      held.Set(std::move(h));
      return vyx::Error();
    });
    const uint16_t port = Listen();
    HttpClient client(port);
    ASSERT_TRUE(client.SendRaw("GET /d/hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(WaitFor([&] { return held.Get() != nullptr; }));
    if (k.finishesInTime) {
      Later(300ms, [&held] {
        auto h = held.Get();
        (void)h->Context().SendString("in time");
        h->Finish();
      });
    }
    auto stopped = std::async(std::launch::async, [&] { return s.ShutdownWithTimeout(k.grace); });
    Response r = client.ReadResponse();
    vyx::Error err = stopped.get();
    if (k.finishesInTime) {
      EXPECT_EQ(r.body, "in time") << r.error;
      EXPECT_FALSE(r.keepAlive);
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(abandoned.load(), 0);
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_THAT(err.Text(), ::testing::HasSubstr("1 connection(s) busy"));
      EXPECT_EQ(abandoned.load(), 1);
    }
    for (auto& t : helpers_) t.join();
    helpers_.clear();
    held.Reset();
    server_.reset();
  }
}

TEST_F(InlineTest, AFinishOrAPieceAfterTheServerIsGoneTouchesNothing) {
  auto& s = Make();
  Holder held;
  std::atomic<int> abandoned{0};
  std::atomic<int> cancelled{0};
  std::mutex mu;
  std::function<void(vyx::Result<size_t>)> lateDone;
  std::string* lateOut = nullptr;
  auto d = s.AddGroupRouter("/d");
  d->RunInlineWhen([](const Ctx&) { return true; });
  d->Get("/hold", [&](Ctx& c) {
    auto h = c.Defer();
    h->OnAbandon([&] { ++abandoned; });
    held.Set(std::move(h));
    return vyx::Error();
  });
  d->Get("/piece", [&](Ctx& c) {
    Ctx::AsyncAnswerSource src;
    src.read = [&](std::string& out, std::function<void(vyx::Result<size_t>)> done) {
      std::lock_guard lock(mu);
      lateOut = &out;
      lateDone = std::move(done);
    };
    src.cancel = [&] { ++cancelled; };
    c.ReplaceAnswerAsync(200, {}, "first", std::move(src));
    return vyx::Error();
  });
  const uint16_t port = Listen();
  RawConn a(port);
  RawConn b(port);
  ASSERT_TRUE(a.Send("GET /d/hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(b.Send("GET /d/piece HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return held.Get() != nullptr && lateDone != nullptr;
  }));

  server_.reset();
  EXPECT_EQ(abandoned.load(), 1);
  EXPECT_EQ(cancelled.load(), 1);
  auto h = held.Get();
  (void)h->Context().SendString("too late");
  h->Finish();
  held.Reset();
  h.reset();
  std::lock_guard lock(mu);
  lateOut->append("late piece");  // the engine keeps it alive until `done`
  lateDone(size_t{10});
  lateDone = nullptr;
}

// Ten pieces of "0123456789", delivered on the I/O context when the chain
// had one, else at once; `failAt` makes that read fail.
Ctx::AsyncAnswerSource TenPieces(net::io_context* io, std::optional<uint64_t> length, int failAt,
                                 std::shared_ptr<std::atomic<int>> cancelled) {
  auto count = std::make_shared<int>(0);
  Ctx::AsyncAnswerSource src;
  src.length = length;
  src.read = [io, count, failAt](std::string& out, std::function<void(vyx::Result<size_t>)> done) {
    auto give = [&out, count, failAt, done = std::move(done)] {
      if (*count == failAt) return done(vyx::Error::New("the source broke"));
      if ((*count)++ == 10) return done(size_t{0});
      out.append("0123456789");
      done(size_t{10});
    };
    if (io != nullptr) {
      net::post(*io, std::move(give));
    } else {
      give();
    }
  };
  src.cancel = [cancelled] { ++*cancelled; };
  return src;
}

TEST_F(InlineTest, AsyncAnswersKeepTheirFramingFromEveryKindOfChain) {
  auto& s = Make();
  auto cancelled = std::make_shared<std::atomic<int>>(0);
  auto a = s.AddGroupRouter("/a");
  a->RunInlineWhen([](const Ctx& c) { return c.Query("mode") != "pool"; });
  a->Get("/stream", [cancelled](Ctx& c) {
    std::optional<uint64_t> length;
    if (!c.Query("length").empty()) length = std::stoull(c.Query("length"));
    const int failAt = c.Query("fail") == "yes" ? 5 : -1;
    net::io_context* io = c.IoContext();
    const int status = c.Query("status").empty() ? 200 : std::stoi(c.Query("status"));
    Headers headers;
    headers.Add("X-Kind", "async");
    if (c.Query("mode") != "defer") {
      c.ReplaceAnswerAsync(status, std::move(headers), "first", TenPieces(io, length, failAt, cancelled));
      return vyx::Error();
    }
    auto h = c.Defer();
    net::post(*io, [h, io, status, length, failAt, cancelled, headers = std::move(headers)]() mutable {
      h->Context().ReplaceAnswerAsync(status, std::move(headers), "first", TenPieces(io, length, failAt, cancelled));
      h->Finish();
    });
    return vyx::Error();
  });
  s.AddRouter("GET", "/health", Reply("ok"));
  const uint16_t port = Listen();

  const std::string tens =
      "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789";
  std::string chunks = "5\r\nfirst\r\n";
  for (int i = 0; i < 10; ++i) chunks += "a\r\n0123456789\r\n";
  chunks += "0\r\n\r\n";
  struct Framing {
    const char* query;
    const char* version;
    std::string head;  // in the answer's head
    std::string body;  // as sent
    bool closes;       // the connection ends after it
    bool cancels;      // the source is told
    const char* absent = "\r\nContent-Length: 0";  // never in the head
  } framings[] = {
      {"length=105", "1.1", "Content-Length: 105\r\n", "first" + tens, false, false},
      {"", "1.1", "Transfer-Encoding: chunked\r\n", chunks, false, false},
      {"", "1.0", "Connection: close\r\n", "first" + tens, true, false},
      {"length=105&fail=yes", "1.1", "Content-Length: 105\r\n", "first" + tens.substr(0, 50), true, true},
      {"length=200", "1.1", "Content-Length: 200\r\n", "first" + tens, true, true},  // short of its length
      {"length=50", "1.1", "Content-Length: 50\r\n", "first" + tens.substr(0, 40), true, true},  // over it
      // Statuses without a body get no body framing and keep the connection.
      {"status=304", "1.1", "HTTP/1.1 304 Not Modified\r\n", "", false, true, "Transfer-Encoding"},
      {"status=204&length=105", "1.1", "HTTP/1.1 204 No Content\r\n", "", false, true, "Content-Length"},
  };
  for (const char* mode : {"inline", "defer", "pool"}) {
    for (const auto& f : framings) {
      SCOPED_TRACE(fmt::format("{} {} HTTP/{}", mode, f.query, f.version));
      const int cancelsBefore = cancelled->load();
      RawConn conn(port);
      ASSERT_TRUE(conn.Send(fmt::format("GET /a/stream?mode={}&{} HTTP/{}\r\nHost: x\r\n\r\n", mode, f.query, f.version)));
      // A kept-alive answer is read to its end; a closed one until the close.
      std::string all;
      if (f.closes) all = conn.ReadAll(10s);
      while (!f.closes) {
        const size_t head = all.find("\r\n\r\n");
        if (head != std::string::npos && all.size() >= head + 4 + f.body.size()) break;
        std::string part = conn.Read(64 * 1024, 5s);
        if (part.empty()) break;
        all += part;
      }
      const size_t end = all.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos) << all;
      const std::string head = all.substr(0, end + 2);
      EXPECT_THAT(head, ::testing::HasSubstr(f.head));
      EXPECT_THAT(head, ::testing::HasSubstr("X-Kind: async\r\n"));
      EXPECT_THAT(head, ::testing::Not(::testing::HasSubstr(f.absent)));
      EXPECT_EQ(all.substr(end + 4), f.body);
      if (!f.closes) {
        ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_THAT(conn.Read(4096), ::testing::HasSubstr("\r\n\r\nok"));
      }
      EXPECT_TRUE(WaitFor([&] { return cancelled->load() == cancelsBefore + (f.cancels ? 1 : 0); }, 2s));
      EXPECT_EQ(cancelled->load(), cancelsBefore + (f.cancels ? 1 : 0));
    }
  }
  // HEAD sends the head only; the source is told that nobody reads it.
  const int cancelsBefore = cancelled->load();
  Response head = Fetch(port, "HEAD", "/a/stream?mode=inline&length=105");
  EXPECT_EQ(head.status, 200) << head.error;
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(cancelled->load(), cancelsBefore + 1);
}

TEST_F(InlineTest, ASlowReaderHoldsAtMostAPieceAndTheSocketBuffers) {
  auto& s = Make();
  static constexpr size_t kPiece = 64 * 1024;
  // The kernel may queue up to its largest send buffer on the server's side.
  static const size_t kSocketBuffers = [] {
    size_t low = 0, initial = 0, max = 4 * 1024 * 1024;
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> low >> initial >> max;
    return max + 1024 * 1024;  // and the client's small receive buffer
  }();
  static const size_t kTotal = std::max<size_t>(32 * 1024 * 1024, 4 * kSocketBuffers) / kPiece * kPiece;
  std::atomic<size_t> produced{0};
  auto a = s.AddGroupRouter("/a");
  a->RunInlineWhen([](const Ctx&) { return true; });
  a->Get("/big", [&](Ctx& c) {
    Ctx::AsyncAnswerSource src;
    src.length = kTotal;
    src.read = [&, io = c.IoContext()](std::string& out, std::function<void(vyx::Result<size_t>)> done) {
      net::post(*io, [&produced, o = &out, done = std::move(done)] {
        if (produced.load() == kTotal) return done(size_t{0});
        o->assign(kPiece, 'x');
        produced += kPiece;
        done(kPiece);
      });
    };
    src.cancel = [] {};
    c.ReplaceAnswerAsync(200, {}, "", std::move(src));
    return vyx::Error();
  });
  const uint16_t port = Listen();
  RawConn conn(port);
  conn.SetReceiveBuffer(64 * 1024);
  ASSERT_TRUE(conn.Send("GET /a/big HTTP/1.0\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(1s);  // the reader stalls; the writes fill the socket buffers
  const size_t held = produced.load();
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, kPiece + kSocketBuffers) << "a stalled reader must not make the server read ahead";
  size_t got = 0;
  std::string first = conn.Read(256 * 1024);
  const size_t headEnd = first.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  got = first.size() - headEnd - 4;
  for (;;) {
    std::string part = conn.Read(256 * 1024, 5s);
    if (part.empty()) break;
    got += part.size();
  }
  EXPECT_EQ(got, kTotal);
}

TEST_F(InlineTest, AnAsyncSourceIsCancelledWhenTheAnswerCannotGoOn) {
  struct Case {
    const char* name;
    const char* target;
  } cases[] = {
      {"the client goes while the source waits", "/a/wait"},
      {"the client stops reading: write time-out", "/a/endless"},
      {"the server stops while the source waits", "/a/wait"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ServerOptions o;
    o.writeTimeout = 300ms;
    auto& s = Make(o);
    auto cancelled = std::make_shared<std::atomic<int>>(0);
    auto pending = std::make_shared<std::function<void(vyx::Result<size_t>)>>();
    auto pendingMu = std::make_shared<std::mutex>();
    auto a = s.AddGroupRouter("/a");
    a->RunInlineWhen([](const Ctx&) { return true; });
    a->Get("/wait", [=](Ctx& c) {
      Ctx::AsyncAnswerSource src;
      src.read = [=](std::string&, std::function<void(vyx::Result<size_t>)> done) {
        std::lock_guard lock(*pendingMu);
        *pending = std::move(done);
      };
      // As a real source does: cancelled, it ends its read with an error.
      src.cancel = [=] {
        ++*cancelled;
        std::function<void(vyx::Result<size_t>)> done;
        {
          std::lock_guard lock(*pendingMu);
          done.swap(*pending);
        }
        if (done) done(vyx::Error::New("cancelled"));
      };
      c.ReplaceAnswerAsync(200, {}, "first", std::move(src));
      return vyx::Error();
    });
    a->Get("/endless", [=](Ctx& c) {
      Ctx::AsyncAnswerSource src;
      src.read = [](std::string& out, std::function<void(vyx::Result<size_t>)> done) {
        out.assign(64 * 1024, 'x');
        done(out.size());
      };
      src.cancel = [=] { ++*cancelled; };
      c.ReplaceAnswerAsync(200, {}, "", std::move(src));
      return vyx::Error();
    });
    const uint16_t port = Listen();
    RawConn conn(port);
    conn.SetReceiveBuffer(16 * 1024);
    ASSERT_TRUE(conn.Send(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", k.target)));
    if (std::string_view(k.target) == "/a/wait") {
      ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(*pendingMu);
        return *pending != nullptr;
      }));
      if (std::string_view(k.name).find("client goes") != std::string_view::npos) {
        conn.Close();
      } else {
        (void)s.ShutdownWithTimeout(200ms);
      }
    }
    EXPECT_TRUE(WaitFor([&] { return cancelled->load() == 1; }, 5s));
    EXPECT_TRUE(WaitFor([&] { return s.GetConcurrency() == 0; }, 5s));
    server_.reset();
    EXPECT_EQ(cancelled->load(), 1);
  }
}

TEST_F(InlineTest, FailuresInAnInlineChainAreAnsweredAsOnTheWorkers) {
  std::atomic<int> panics{0};
  auto& s = Make();
  s.AddMiddleware("/i/r", pylora::web::NewRecoverMiddleware([&](std::string_view) { ++panics; }));
  auto i = s.AddGroupRouter("/i");
  i->RunInlineWhen([](const Ctx&) { return true; });
  auto thrower = [](Ctx&) -> vyx::Error { throw std::runtime_error("handler broke"); };
  // Deferred, then thrown: the handle goes with the stack, and the 500 with it.
  auto deferThenThrow = [](Ctx& c) -> vyx::Error {
    auto h = c.Defer();
    throw std::runtime_error("handler broke after deferring");
  };
  i->Get("/r/throw", thrower);
  i->Get("/throw", thrower);
  i->Get("/r/defer-throw", deferThenThrow);
  i->Get("/defer-throw", deferThenThrow);
  i->Post("/body", [](Ctx& c) {
    auto body = c.Body();
    return c.SendString(body.ok() ? "decoded" : "undecodable");
  });
  s.AddRouter("GET", "/health", Reply("ok"));
  const uint16_t port = Listen();

  struct Case {
    const char* method;
    const char* target;
    HeaderList headers;
    std::string body;
    int status;
    bool keepAlive;
  } cases[] = {
      {"GET", "/i/r/throw", {}, "", 500, true},
      {"GET", "/i/throw", {}, "", 500, true},  // no recovery middleware: the engine's own
      {"GET", "/i/r/defer-throw", {}, "", 500, true},
      {"GET", "/i/defer-throw", {}, "", 500, true},
      {"POST", "/i/body", {{"Content-Encoding", "gzip"}}, "not gzip at all", 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpClient client(port);
    Response r = client.Request(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_EQ(r.keepAlive, c.keepAlive);
    if (c.keepAlive) {
      EXPECT_EQ(client.Request("GET", "/health").body, "ok");
    }
  }
  EXPECT_EQ(panics.load(), 2);
  EXPECT_EQ(Fetch(port, "GET", "/health").body, "ok");
}

}  // namespace
}  // namespace webtest
