// Large, slow, cut and hostile transfers against a real server: none of them
// may end the process, cut a working transfer, or cost unbounded memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/middleware.h"
#include "support/temp_dir.h"
#include "raw_conn.h"
#include "web_fixture.h"

namespace webtest {
namespace {

using namespace std::chrono_literals;
using pylora::web::ServerOptions;
namespace fs = std::filesystem;

size_t BodySize(const std::string& response) {
  const size_t head = response.find("\r\n\r\n");
  return head == std::string::npos ? 0 : response.size() - head - 4;
}

class TransferTest : public WebFixture {
 protected:
  bool ServerAnswers(uint16_t port) { return Fetch(port, "GET", "/health").body == "ok"; }
};

TEST_F(TransferTest, DroppedAndSlowDownloadsLeaveTheServerAnswering) {
  testsupport::TempDir dir;
  // Large enough that the steady reader below takes well over the write time-out.
  const std::string file(6 * 1024 * 1024, 'd');
  {
    std::ofstream(dir.Path() / "big.bin", std::ios::binary) << file;
  }
  ServerOptions o;
  o.writeTimeout = 2s;
  auto& s = Make(o);
  s.AddRouter("GET", "/health", Reply("ok"));
  ASSERT_FALSE(s.AddStatic("/files", dir.Path().string()));
  const uint16_t port = Listen();
  const std::string get = "GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n";

  // Read 64 KiB, then go away with the rest unread (the kernel resets).
  for (int i = 0; i < 8; ++i) {
    RawConn dropped(port);
    dropped.SetReceiveBuffer(16 * 1024);
    ASSERT_TRUE(dropped.Send(get));
    size_t got = 0;
    while (got < 64 * 1024) {
      std::string part = dropped.Read(16 * 1024);
      ASSERT_FALSE(part.empty());
      got += part.size();
    }
  }
  EXPECT_TRUE(ServerAnswers(port));

  // A reader far slower than the write time-out, but steady, gets it all.
  RawConn slow(port);
  slow.SetReceiveBuffer(64 * 1024);
  ASSERT_TRUE(slow.Send(get));
  std::string response;
  const auto start = std::chrono::steady_clock::now();
  while (BodySize(response) < file.size()) {
    std::string part = slow.Read(16 * 1024, 5s);
    ASSERT_FALSE(part.empty()) << "cut after " << response.size() << " bytes";
    response += part;
    std::this_thread::sleep_for(8ms);
  }
  EXPECT_GT(std::chrono::steady_clock::now() - start, o.writeTimeout);
  EXPECT_EQ(BodySize(response), file.size());

  // A reader that stops reading is cut after the write time-out; the server goes on.
  RawConn stalled(port);
  stalled.SetReceiveBuffer(16 * 1024);
  ASSERT_TRUE(stalled.Send(get));
  EXPECT_TRUE(WaitFor([&] { return s.GetOpenConnectionsCount() <= 1; }, 10s));
  EXPECT_TRUE(ServerAnswers(port));
}

TEST_F(TransferTest, BodiesWithoutATrustedLengthAreRefusedNotRunAsTheNextRequest) {
  auto& s = Make();
  std::atomic<int> smuggled{0};
  s.AddRouter("POST", "/health", [](Ctx& c) { return c.SendString("posted " + std::to_string(c.RawBody().size())); });
  s.AddRouter("GET", "/smuggled", [&](Ctx& c) {
    ++smuggled;
    return c.SendString("smuggled");
  });
  const uint16_t port = Listen();
  const std::string hidden = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

  for (const char* coding : {"xchunked", "chunked, gzip", "identity", "gzip", "chunked;q=1"}) {
    SCOPED_TRACE(coding);
    RawConn c(port);
    ASSERT_TRUE(c.Send(fmt::format("POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: {}\r\n\r\n{}", coding,
                                   hidden)));
    const std::string all = c.ReadAll();
    EXPECT_TRUE(all.starts_with("HTTP/1.1 400 ")) << all;
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << "more than one answer: " << all;
  }
  EXPECT_EQ(smuggled.load(), 0);

  // A chunked body from an HTTP/1.0 client is answered, then the connection closes.
  RawConn old(port);
  ASSERT_TRUE(old.Send("POST /health HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\nabc\r\n0\r\n\r\n" + hidden));
  const std::string all = old.ReadAll();
  EXPECT_TRUE(all.starts_with("HTTP/1.0 200 ")) << all;
  EXPECT_NE(all.find("posted 3"), std::string::npos) << all;
  EXPECT_EQ(all.find("HTTP/1.", 1), std::string::npos) << all;
  EXPECT_EQ(smuggled.load(), 0);
}

// `size` zero bytes gzipped, without holding them in memory.
std::string GzipZeros(size_t size) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1024 * 1024, '\0');
  std::string out;
  char buf[64 * 1024];
  for (size_t left = size; left > 0 || zs.avail_in > 0;) {
    if (zs.avail_in == 0) {
      const size_t n = std::min(left, zeros.size());
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      zs.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = deflate(&zs, Z_FINISH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&zs);
  return out;
}

std::string Gzip(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Peak resident memory of this process, in bytes.
size_t PeakRss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(TransferTest, CompressionBombsCostNothingUnreadAndStayWithinTheBudgetWhenRead) {
  // 1 GiB of zeros gzipped twice: a few KiB on the wire.
  const std::string bomb = Gzip(GzipZeros(size_t{1} << 30));
  ASSERT_LT(bomb.size(), 8u * 1024);
  constexpr size_t kBudget = 64 * 1024 * 1024;
  pylora::web::SetDecodedBodyBudget(kBudget);
  ServerOptions o;
  o.bodyLimit = 8 * 1024 * 1024;
  auto& s = Make(o);
  s.AddRouter("POST", "/unread", Reply("fine"));
  s.AddRouter("POST", "/decode", [](Ctx& c) -> vyx::Error {
    auto body = c.Body();
    if (!body.ok()) return body.error();
    return c.SendString(std::to_string(body->size()));
  });
  const uint16_t port = Listen();
  const HeaderList gzip2 = {{"Content-Encoding", "gzip, gzip"}};
  auto burst = [&](const char* path) {
    std::vector<std::future<Response>> answers;
    for (int i = 0; i < 16; ++i) {
      // Sixteen decodes at once may take long in a sanitizer build: each client waits for its answer.
      answers.push_back(std::async(std::launch::async, [&] {
        return HttpClient(port, 120s).Request("POST", path, gzip2, bomb);
      }));
    }
    std::vector<int> statuses;
    for (auto& a : answers) statuses.push_back(a.get().status);
    return statuses;
  };

  // Measured from here: earlier tests in the same process may have grown it.
  ResetPeakRss();
  const size_t before = PeakRss();
  for (int status : burst("/unread")) EXPECT_EQ(status, 200);
  EXPECT_LT(PeakRss() - before, 200u * 1024 * 1024);

  std::atomic<bool> done{false};
  std::atomic<size_t> peak{0};
  std::thread watch([&] {
    while (!done) {
      peak = std::max(peak.load(), pylora::web::DecodedBodyBytesInUse());
      std::this_thread::sleep_for(100us);
    }
  });
  const std::vector<int> statuses = burst("/decode");
  done = true;
  watch.join();
  for (int status : statuses) EXPECT_TRUE(status == 413 || status == 503) << status;
  EXPECT_TRUE(std::count(statuses.begin(), statuses.end(), 413) > 0);
  EXPECT_LE(peak.load(), kBudget);
  // A request's decoded bytes go back once its exchange is over, which may be just after its answer arrived.
  EXPECT_TRUE(WaitFor([] { return pylora::web::DecodedBodyBytesInUse() == 0; }, 10s))
      << pylora::web::DecodedBodyBytesInUse();
  pylora::web::SetDecodedBodyBudget(pylora::web::kDefaultDecodedBodyBudget);
}

TEST_F(TransferTest, BodiesHeldWholeStayWithinTheProcessBudget) {
  constexpr size_t kMiB = 1024 * 1024;
  pylora::web::SetBufferedBodyBudget(4 * kMiB);
  ServerOptions o;
  o.bodyLimit = 8 * kMiB;
  auto& s = Make(o);
  Gate gate;
  s.AddRouter("POST", "/hold", [&](Ctx& c) -> vyx::Error {
    auto body = c.Body();
    if (!body.ok()) return body.error();
    gate.Wait();
    return c.SendString(std::to_string(body->size()));
  });
  std::atomic<int> read{0};
  s.AddRouter("POST", "/size", [&](Ctx& c) -> vyx::Error {
    auto body = c.Body();
    if (!body.ok()) return body.error();
    ++read;
    return c.SendString(std::to_string(body->size()));
  });
  s.AddRouter("GET", "/health", Reply("ok"));
  const uint16_t port = Listen();

  // One request holds 3 MiB of the 4 while its handler waits.
  auto held = std::async(std::launch::async, [&] {
    return HttpClient(port, 30s).Request("POST", "/hold", {}, std::string(3 * kMiB, 'h'));
  });
  ASSERT_TRUE(WaitFor([&] { return gate.Entered() == 1; }, 20s));
  EXPECT_EQ(pylora::web::BufferedBodyBytesInUse(), 3 * kMiB);

  auto chunked = [](size_t size) {
    std::string out = "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t left = size; left > 0;) {
      const size_t n = std::min<size_t>(left, 64 * 1024);
      out += fmt::format("{:x}\r\n{}\r\n", n, std::string(n, 'c'));
      left -= n;
    }
    return out + "0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"a length past the rest",
       fmt::format("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", 2 * kMiB, std::string(2 * kMiB, 'l')),
       "503"},
      {"a chunked body growing past the rest", chunked(2 * kMiB), "503"},
      // Refused before the client is asked to send the body.
      {"a length past the rest, asking to continue first",
       fmt::format("POST /size HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: {}\r\n\r\n", 2 * kMiB),
       "503"},
      {"a small body", "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nsmall", "200"},
      {"no body", "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(port);
    ASSERT_TRUE(conn.Send(c.request));
    const std::string answer = conn.Read(64 * 1024, 20s);
    EXPECT_TRUE(answer.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << answer.substr(0, 200);
  }
  // Bodies within the rest, held here or read by the handler as they come.
  for (size_t size : {size_t{5}, 512 * size_t{1024}}) {
    SCOPED_TRACE(fmt::format("{} bytes, asking to continue first", size));
    RawConn conn(port);
    ASSERT_TRUE(conn.Send(
        fmt::format("POST /size HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: {}\r\n\r\n", size)));
    EXPECT_EQ(conn.Read(64 * 1024, 20s), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(conn.Send(std::string(size, 'b')));
    const std::string answer = conn.Read(64 * 1024, 20s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with(std::to_string(size))) << answer.substr(0, 200);
  }
  EXPECT_EQ(read.load(), 3);  // the bodies within the rest alone reached the handler
  // A request's share comes back once the server has ended it, which may be
  // just after its client has read the answer.
  EXPECT_TRUE(WaitFor([] { return pylora::web::BufferedBodyBytesInUse() == 3 * kMiB; }, 10s))
      << pylora::web::BufferedBodyBytesInUse();

  // The held request ends: its share comes back, and a large body passes again.
  gate.Open();
  const Response first = held.get();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, std::to_string(3 * kMiB));
  EXPECT_TRUE(WaitFor([] { return pylora::web::BufferedBodyBytesInUse() == 0; }, 10s))
      << pylora::web::BufferedBodyBytesInUse();
  const Response again = HttpClient(port, 30s).Request("POST", "/size", {}, std::string(3 * kMiB, 'a'));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, std::to_string(3 * kMiB));
  EXPECT_TRUE(WaitFor([] { return pylora::web::BufferedBodyBytesInUse() == 0; }, 10s));
  pylora::web::SetBufferedBodyBudget(pylora::web::kDefaultBufferedBodyBudget);
}

TEST_F(TransferTest, SteadyUploadsPassWhateverTheyTakeWhileStalledOnesGet408) {
  ServerOptions o;
  o.readTimeout = 1s;
  o.bodyLimit = 100 * 1024 * 1024;
  auto& s = Make(o);
  s.AddRouter("POST", "/upload", [](Ctx& c) { return c.SendString(std::to_string(c.RawBody().size())); });
  const uint16_t port = Listen();

  constexpr size_t kSize = 99 * 1024 * 1024;
  RawConn steady(port);
  ASSERT_TRUE(steady.Send(fmt::format("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", kSize)));
  const std::string piece(kSize / 40, 'u');
  const auto start = std::chrono::steady_clock::now();
  for (size_t sent = 0; sent < kSize; sent += piece.size()) {
    ASSERT_TRUE(steady.Send(std::string_view(piece).substr(0, std::min(piece.size(), kSize - sent))));
    std::this_thread::sleep_for(85ms);
  }
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3 * o.readTimeout);
  const std::string answer = steady.Read(4096, 20s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_NE(answer.find(std::to_string(kSize)), std::string::npos) << answer;

  RawConn stalled(port);
  ASSERT_TRUE(stalled.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nonly a part"));
  const std::string refused = stalled.ReadAll();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 408 ")) << refused;
}

TEST_F(TransferTest, BodiesOverTheStreamBufferReachTheHandlersAsTheyCome) {
  ServerOptions o;
  o.readTimeout = 1s;
  o.streamBuffer = 64 * 1024;
  auto& s = Make(o);
  // Whole, as any handler reads it; piece by piece; not at all.
  s.AddRouter("POST", "/whole", [](Ctx& c) { return c.SendString(std::to_string(c.RawBody().size())); });
  s.AddRouter("POST", "/pieces", [](Ctx& c) {
    std::optional<Ctx::BodySource> source = c.TakeBodySource();
    if (!source) return c.SendString("in memory");
    std::vector<char> piece(1000);
    uint64_t total = 0;
    size_t largest = 0;
    for (;;) {
      vyx::Result<size_t> n = source->read(piece.data(), piece.size());
      if (!n.ok() || n.value() == 0) break;
      total += n.value();
      largest = std::max(largest, n.value());
    }
    return c.SendString(fmt::format("{} of {} in pieces of {} at most", total, source->size, largest));
  });
  s.AddRouter("POST", "/unread", [](Ctx& c) { return c.SendString("not read"); });
  s.AddRouter("GET", "/next", [](Ctx& c) { return c.SendString("next"); });
  const uint16_t port = Listen();

  constexpr size_t kSize = 1024 * 1024;
  const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  // A body made of requests: none of them may ever run.
  std::string body;
  while (body.size() < kSize) body += next;
  body.resize(kSize);
  struct Case {
    const char* path;
    const char* answer;
    bool nextRuns;  // the request pipelined behind the body is answered on the connection
  } cases[] = {
      {"/whole", "1048576", true},
      {"/pieces", "1048576 of 1048576 in pieces of 1000 at most", true},
      // The rest of the body is never taken for a request.
      {"/unread", "not read", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RawConn conn(port);
    ASSERT_TRUE(conn.Send(fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", c.path, kSize)));
    conn.Send(body);
    conn.Send(next);
    const std::string all = conn.ReadAll(c.nextRuns ? 2s : 10s);
    EXPECT_TRUE(all.starts_with("HTTP/1.1 200 ")) << all.substr(0, 200);
    EXPECT_NE(all.find(std::string("\r\n\r\n") + c.answer), std::string::npos) << all.substr(0, 300);
    size_t runs = 0;
    for (size_t at = all.find("\r\n\r\nnext"); at != std::string::npos; at = all.find("\r\n\r\nnext", at + 1)) ++runs;
    EXPECT_EQ(runs, c.nextRuns ? 1u : 0u) << all.substr(0, 300);
  }

  // A body that stalls half way is answered 408 to a handler that needs it whole.
  RawConn stalled(port);
  ASSERT_TRUE(stalled.Send(fmt::format("POST /whole HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", kSize)));
  ASSERT_TRUE(stalled.Send(std::string_view(body).substr(0, kSize / 2)));
  const std::string refused = stalled.ReadAll();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 408 ")) << refused.substr(0, 200);
}

TEST_F(TransferTest, AnswersMadePieceByPieceKeepTheirFraming) {
  auto& s = Make();
  // Ten pieces of "0123456789"; `fail` makes the sixth read fail.
  auto source = [](std::optional<uint64_t> length, bool fail) {
    auto count = std::make_shared<int>(0);
    Ctx::AnswerSource out;
    out.length = length;
    out.read = [count, fail](std::string& piece) -> vyx::Result<size_t> {
      if (fail && *count == 5) return vyx::Error::New("the source broke");
      if ((*count)++ == 10) return size_t{0};
      piece.append("0123456789");
      return size_t{10};
    };
    out.cancel = [] {};
    return out;
  };
  s.AddRouter("GET", "/stream", [source](Ctx& c) {
    const bool known = c.Query("length") == "yes";
    const int status = c.Query("status").empty() ? 200 : std::stoi(c.Query("status"));
    c.ReplaceAnswerStream(status, {}, "first", source(known ? std::optional<uint64_t>(105) : std::nullopt,
                                                      c.Query("fail") == "yes"));
    return vyx::Error();
  });
  const uint16_t port = Listen();
  const std::string tens = "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789";
  struct Case {
    const char* query;
    const char* version;
    std::string head;    // in the answer's head
    std::string body;    // the answer's body as sent
    bool closes;         // the connection ends after it
  } cases[] = {
      {"length=yes", "1.1", "Content-Length: 105\r\n", "first" + tens, false},
      {"length=no", "1.1", "Transfer-Encoding: chunked\r\n",
       "5\r\nfirst\r\n" + [&] {
         std::string chunks;
         for (int i = 0; i < 10; ++i) chunks += "a\r\n0123456789\r\n";
         return chunks;
       }() + "0\r\n\r\n",
       false},
      // An HTTP/1.0 client learns the end from the close.
      {"length=no", "1.0", "Connection: close\r\n", "first" + tens, true},
      // A broken source cuts the body short of its length, and the connection.
      {"length=yes&fail=yes", "1.1", "Content-Length: 105\r\n", "first" + tens.substr(0, 50), true},
      // A status without a body gets no body framing.
      {"length=no&status=304", "1.1", "HTTP/1.1 304 Not Modified\r\n", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} HTTP/{}", c.query, c.version));
    RawConn conn(port);
    ASSERT_TRUE(conn.Send(fmt::format("GET /stream?{} HTTP/{}\r\nHost: x\r\n\r\n", c.query, c.version)));
    // A kept-alive connection answers a second request; a closed one reads as its end.
    const std::string all = conn.ReadAll(c.closes ? 10s : 2s);
    const size_t end = all.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << all;
    EXPECT_NE(all.substr(0, end + 2).find(c.head), std::string::npos) << all;
    EXPECT_EQ(all.substr(end + 4), c.body);
    if (!c.closes) {
      ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_NE(conn.Read(4096).find("HTTP/1.1 "), std::string::npos);
    }
  }
}

// Counts the access log's lines that say a request was answered 200.
class CountingSink final : public pylora::web::ILineSink {
 public:
  void Write(std::string_view line) override {
    if (line.find(" 200 ") != std::string_view::npos) ++answered;
  }
  std::atomic<int> answered{0};
};

TEST_F(TransferTest, EveryRequestLoggedAsAnsweredIsAnsweredAtStop) {
  auto sink = std::make_shared<CountingSink>();
  ServerOptions o;
  o.shutdownGrace = 5s;
  auto& s = Make(o);
  s.AddMiddleware("/", pylora::web::NewAccessLogMiddleware(sink));
  s.AddRouter("GET", "/work", [](Ctx& c) {
    std::this_thread::sleep_for(2ms);
    return c.SendString("done");
  });
  const uint16_t port = Listen();

  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 64; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        HttpClient client(port, 10s);
        while (!stop) {
          Response r = client.Request("GET", "/work");
          if (r.status != 200) break;
          ++received;
        }
        if (!client.IsOpen()) std::this_thread::sleep_for(1ms);
      }
    });
  }
  ASSERT_TRUE(WaitFor([&] { return received.load() > 2000; }, 30s));
  EXPECT_FALSE(s.ShutdownWithTimeout(o.shutdownGrace));
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(sink->answered.load(), received.load());
}


// A file written by a test thread while the server sends it: each request to
// "/grow" answers from a fresh read descriptor, its feed kept for the test.
class GrowingFileTest : public TransferTest {
 protected:
  void SetUp() override {
    path_ = (dir_.Path() / "growing.bin").string();
    writer_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(writer_, 0);
  }
  void TearDown() override {
    TransferTest::TearDown();
    ::close(writer_);
  }

  uint16_t Serve(uint64_t size, ServerOptions o = {}) {
    auto& s = Make(o);
    s.AddRouter("GET", "/grow", [this, size](Ctx& c) {
      auto feed = c.SendGrowingFile(::open(path_.c_str(), O_RDONLY | O_CLOEXEC), size);
      std::lock_guard lock(mu_);
      feeds_.push_back(std::move(feed));
      return vyx::Error{};
    });
    return Listen();
  }
  void Append(std::string_view bytes) {
    ASSERT_EQ(::write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The feed of the n-th request, once its handler has run.
  std::shared_ptr<pylora::web::BodyFeed> Feed(size_t n) {
    std::shared_ptr<pylora::web::BodyFeed> out;
    (void)WaitFor([&] {
      std::lock_guard lock(mu_);
      if (feeds_.size() > n) out = feeds_[n];
      return out != nullptr;
    });
    return out;
  }

  testsupport::TempDir dir_;
  std::string path_;
  int writer_ = -1;
  std::mutex mu_;
  std::vector<std::shared_ptr<pylora::web::BodyFeed>> feeds_;
};

std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return out;
}

TEST_F(GrowingFileTest, AFileGrownFromAnotherThreadArrivesWholeWhileItIsStillWritten) {
  const size_t chunk = 64 * 1024;
  const std::string file = Pattern(24 * chunk + 123);
  const uint16_t port = Serve(file.size());
  RawConn client(port);
  ASSERT_TRUE(client.Send("GET /grow HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto feed = Feed(0);
  ASSERT_NE(feed, nullptr);

  std::atomic<bool> firstArrived{false};
  std::thread producer([&] {
    for (size_t at = 0; at < file.size(); at += chunk) {
      const size_t n = std::min(chunk, file.size() - at);
      Append(std::string_view(file).substr(at, n));
      feed->Grow(at + n);
      // The rest is written only once the first chunk has reached the client.
      if (at == 0) (void)WaitFor([&] { return firstArrived.load(); });
    }
  });
  std::string response;
  while (BodySize(response) < chunk) {
    std::string part = client.Read(256 * 1024);
    if (part.empty()) break;
    response += part;
  }
  EXPECT_EQ(BodySize(response), chunk) << "the first chunk came alone";
  firstArrived = true;
  while (BodySize(response) < file.size()) {
    std::string part = client.Read(256 * 1024);
    if (part.empty()) break;
    response += part;
  }
  producer.join();
  const size_t head = response.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_NE(response.substr(0, head).find(fmt::format("Content-Length: {}", file.size())), std::string::npos);
  EXPECT_TRUE(response.substr(head + 4) == file);

  // The connection is kept and answers again.
  ASSERT_TRUE(client.Send("GET /grow HTTP/1.1\r\nHost: x\r\n\r\n"));
  Feed(1)->Grow(file.size());
  std::string again;
  while (BodySize(again) < file.size()) {
    std::string part = client.Read(256 * 1024);
    if (part.empty()) break;
    again += part;
  }
  EXPECT_EQ(BodySize(again), file.size());
  EXPECT_FALSE(feed->Abandoned());
}

TEST_F(GrowingFileTest, AFeedThatFailsEndsTheConnectionAfterTheBytesReady) {
  const std::string file = Pattern(1 << 20);
  Append(file);
  const uint16_t port = Serve(file.size());
  RawConn client(port);
  ASSERT_TRUE(client.Send("GET /grow HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto feed = Feed(0);
  ASSERT_NE(feed, nullptr);
  feed->Grow(1000);
  feed->Fail();
  const std::string response = client.ReadAll();
  const size_t head = response.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_NE(response.substr(0, head).find("Content-Length: 1048576"), std::string::npos);
  EXPECT_TRUE(response.substr(head + 4) == file.substr(0, 1000));
}

TEST_F(GrowingFileTest, AGoneClientOrAServerStopAbandonsTheFeed) {
  const std::string file = Pattern(8 << 20);
  Append(file);
  ServerOptions o;
  o.shutdownGrace = 200ms;
  const uint16_t port = Serve(file.size(), o);

  // The client reads the head and a little, then goes away.
  {
    RawConn client(port);
    client.SetReceiveBuffer(16 * 1024);
    ASSERT_TRUE(client.Send("GET /grow HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto feed = Feed(0);
    ASSERT_NE(feed, nullptr);
    feed->Grow(4096);
    EXPECT_FALSE(client.Read(4096).empty());
    EXPECT_FALSE(feed->Abandoned());
    client.Close();
    uint64_t ready = 4096;
    EXPECT_TRUE(WaitFor([&] {
      ready = std::min<uint64_t>(ready + 64 * 1024, file.size());
      feed->Grow(ready);
      return feed->Abandoned();
    }));
  }

  // A feed that never grows does not hold up a stop.
  RawConn waiting(port);
  ASSERT_TRUE(waiting.Send("GET /grow HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto feed = Feed(1);
  ASSERT_NE(feed, nullptr);
  EXPECT_TRUE(WaitFor([&] { return !waiting.Read(4096, 10ms).empty(); }));  // the head
  EXPECT_FALSE(feed->Abandoned());
  (void)server_->ShutdownWithTimeout(o.shutdownGrace);
  EXPECT_TRUE(feed->Abandoned());
}

}  // namespace
}  // namespace webtest
