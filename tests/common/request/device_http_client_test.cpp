// The device HTTP client against the simulated device and against raw
// sockets that misbehave on purpose.
#include "common/request/device_http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "common/request/device_io.h"
#include "support/devicesim/sim_device.h"

namespace pylora {
namespace {

using devicesim::Answer;
using devicesim::SimDevice;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.7 that answers one connection with fixed
// bytes, then holds it open until the end of the test.
class RawDevice {
 public:
  explicit RawDevice(int backlog = 8) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.7", &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawDevice() {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  std::string Url(std::string_view path) const { return "http://" + Key() + std::string(path); }
  std::string Key() const { return "127.0.0.7:" + std::to_string(port_); }
  uint16_t Port() const { return port_; }

  // Accepts one connection, reads the request head, writes `bytes`; closes
  // the connection then when `close` is set.
  void AnswerOnce(std::string bytes, bool close) {
    thread_ = std::thread([this, bytes = std::move(bytes), close] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (!close) {
        // Held open until the end of the test, or until the client closes it.
        pollfd p{c, POLLIN, 0};
        for (;;) {
          {
            std::lock_guard lock(mu_);
            if (ending_) break;
          }
          if (::poll(&p, 1, 10) > 0) {
            char byte;
            if (::recv(c, &byte, 1, 0) <= 0) {
              std::lock_guard lock(mu_);
              closedByClient_ = true;
              cv_.notify_all();
              break;
            }
          }
        }
      }
      ::close(c);
    });
  }

  // Whether the client closed the connection before the deadline.
  bool WaitClosedByClient(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return closedByClient_; });
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ending_ = false;
  bool closedByClient_ = false;
};

class DeviceHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(device_.Start()); }

  std::string Url(std::string_view path) const { return "http://" + device_.Key() + std::string(path); }

  vyx::Result<DeviceHttpResponse> Get(DeviceHttpClient& client, std::string_view path,
                                      std::chrono::nanoseconds timeout = 5s) {
    return client.Send("GET", Url(path), {}, std::nullopt, timeout);
  }

  std::shared_ptr<DeviceIo> io_ = std::make_shared<DeviceIo>(2);
  std::unique_ptr<DeviceHttpClient> client_ = NewDeviceHttpClient(io_);
  SimDevice device_;
};

TEST_F(DeviceHttpClientTest, HeadersAndBodyBytesTravelUnchangedBothWays) {
  const std::string binary("a\0b\xff\r\n", 6);
  Answer answer;
  answer.status = 418;
  answer.headers = {{"X-Zeta", "1"}, {"X-Alpha", "2"}, {"X-Empty", ""}};
  answer.body = binary;
  device_.On("POST", "/api/v1/raw", answer);
  vyx::Result<DeviceHttpResponse> r = client_->Do(DeviceHttpRequest{
      .method = "POST",
      .url = Url("/api/v1/raw?x=a b"),
      .headers = {{"X-Second", "b"}, {"X-First", "a"}, {"Content-Length", "999"}, {"Host", "elsewhere"}, {"X-Empty", ""}},
      .body = binary,
      .timeout = 5s,
      .borrowedBody = std::nullopt,
      .answerLimit = 0});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r.value().status, 418);
  EXPECT_EQ(r.value().body, binary);
  std::vector<std::string> names;
  for (const auto& [k, v] : r.value().headers) {
    if (k.starts_with("X-")) names.push_back(k + "=" + v);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("X-Zeta=1", "X-Alpha=2", "X-Empty="));

  auto seen = device_.WaitForRequest("POST", "/api/v1/raw", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body, binary);
  EXPECT_EQ(seen->target, "/api/v1/raw?x=a%20b");
  EXPECT_EQ(seen->Header("Host"), device_.Key());
  EXPECT_EQ(seen->Header("Content-Length"), "6");
  std::vector<std::string> sent;
  for (const auto& [k, v] : seen->headers) sent.push_back(k);
  EXPECT_THAT(sent, ::testing::ElementsAre("Host", "X-Second", "X-First", "X-Empty", "Content-Length"));
}

TEST_F(DeviceHttpClientTest, BodiesTravelPieceByPieceBothWays) {
  std::string large(300 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
  device_.On("POST", "/up", Answer::Text(large));
  size_t taken = 0;
  DeviceHttpRequest request{.method = "POST", .url = Url("/up"), .timeout = 5s};
  request.bodySize = large.size();
  request.bodySource = [&](char* into, size_t size) -> vyx::Result<size_t> {
    const size_t n = std::min({size, size_t{1000}, large.size() - taken});
    std::memcpy(into, large.data() + taken, n);
    taken += n;
    return n;
  };
  vyx::Result<std::unique_ptr<DeviceAnswerStream>> opened = client_->Open(request);
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  DeviceAnswerStream& answer = *opened.value();
  EXPECT_EQ(answer.Head().status, 200);
  EXPECT_EQ(answer.Length(), large.size());
  std::string body;
  size_t largest = 0;
  for (;;) {
    std::string piece;
    vyx::Result<size_t> n = answer.Read(piece);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    if (n.value() == 0) break;
    EXPECT_EQ(piece.size(), n.value());
    largest = std::max(largest, piece.size());
    body += piece;
  }
  EXPECT_TRUE(body == large);
  EXPECT_LT(largest, large.size());
  auto seen = device_.WaitForRequest("POST", "/up", 5s);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->body == large);
  EXPECT_EQ(seen->Header("Content-Length"), std::to_string(large.size()));

  // Read to its end, the connection carries the next request.
  device_.On("GET", "/a", Answer::Json("{}"));
  ASSERT_TRUE(Get(*client_, "/a").ok());
  auto requests = device_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].remote, requests[1].remote);

  // A body whose source fails is never answered as if it were whole.
  DeviceHttpRequest broken = request;
  taken = 0;
  broken.bodySource = [&](char*, size_t) -> vyx::Result<size_t> { return vyx::Error::New("client gone"); };
  vyx::Result<std::unique_ptr<DeviceAnswerStream>> failed = client_->Open(broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), HasSubstr("reading the request's body: client gone"));
}

TEST_F(DeviceHttpClientTest, ReadingAnAnswerPieceByPieceEndsAtOnceWhenCancelled) {
  // The head and part of the body come, the rest never does.
  for (const bool byDevice : {true, false}) {
    SCOPED_TRACE(byDevice ? "CancelDevice" : "Cancel");
    RawDevice raw;
    raw.AnswerOnce("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst", false);
    vyx::Result<std::unique_ptr<DeviceAnswerStream>> opened =
        client_->Open(DeviceHttpRequest{.url = raw.Url("/part"), .timeout = 0s});
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    std::shared_ptr<DeviceAnswerStream> answer = std::move(opened.value());
    std::string piece;
    ASSERT_TRUE(answer->Read(piece).ok());
    EXPECT_EQ(piece, "first");
    auto rest = std::async(std::launch::async, [answer] {
      std::string more;
      return answer->Read(more);
    });
    EXPECT_EQ(rest.wait_for(200ms), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    if (byDevice) {
      client_->CancelDevice(raw.Key());
    } else {
      answer->Cancel();
    }
    ASSERT_EQ(rest.wait_for(5s), std::future_status::ready);
    vyx::Result<size_t> r = rest.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrDeviceCancelled)) << r.error().Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    answer.reset();
    EXPECT_TRUE(raw.WaitClosedByClient(5s));
  }
}

TEST_F(DeviceHttpClientTest, KeptAliveConnectionCarriesTheNextRequest) {
  device_.On("GET", "/a", Answer::Json("{}"));
  ASSERT_TRUE(Get(*client_, "/a").ok());
  ASSERT_TRUE(Get(*client_, "/a").ok());
  auto seen = device_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].remote, seen[1].remote);
}

TEST_F(DeviceHttpClientTest, ConnectionClosedByTheDeviceWhileIdleIsNotReused) {
  device_.On("GET", "/a", Answer::Json("{}"));
  ASSERT_TRUE(Get(*client_, "/a").ok());
  uint16_t port = device_.Port();
  device_.Stop();  // closes the kept-alive connection
  SimDevice again(SimDevice::Options{.ip = "127.0.0.5", .port = port});
  ASSERT_FALSE(again.Start());
  again.On("GET", "/a", Answer::Json("{}"));
  vyx::Result<DeviceHttpResponse> r = Get(*client_, "/a");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(again.Requests().size(), 1u);
}

TEST_F(DeviceHttpClientTest, CancelDeviceEndsItsRequestsAtOnce) {
  device_.On("GET", "/a", Answer::Json("{}"));
  device_.On("GET", "/hang", Answer::Held());
  auto hanging1 = std::async(std::launch::async, [&] { return Get(*client_, "/hang", 0s); });
  auto hanging2 = std::async(std::launch::async, [&] { return Get(*client_, "/hang", 0s); });
  ASSERT_TRUE(device_.WaitHeld(2, 5s));

  auto start = std::chrono::steady_clock::now();
  client_->CancelDevice(device_.Key());
  for (auto* f : {&hanging1, &hanging2}) {
    ASSERT_EQ(f->wait_for(5s), std::future_status::ready);
    vyx::Result<DeviceHttpResponse> r = f->get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrDeviceCancelled));
    EXPECT_THAT(r.error().Text(), HasSubstr("device " + device_.Key() + " left the device table"));
    EXPECT_EQ(r.value().status, 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // The device may come back: later requests run as usual.
  EXPECT_TRUE(Get(*client_, "/a").ok());
}

TEST_F(DeviceHttpClientTest, CancelDeviceClosesItsIdleConnections) {
  device_.On("GET", "/a", Answer::Json("{}"));
  ASSERT_TRUE(Get(*client_, "/a").ok());
  client_->CancelDevice(device_.Key());
  ASSERT_TRUE(Get(*client_, "/a").ok());
  auto seen = device_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].remote, seen[1].remote);
}

TEST_F(DeviceHttpClientTest, TimeOutCoversTheWholeExchange) {
  device_.On("GET", "/slow", Answer::Slow(3000ms));
  auto start = std::chrono::steady_clock::now();
  vyx::Result<DeviceHttpResponse> r = Get(*client_, "/slow", 150ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("time-out of 150ms exceeded while awaiting the answer"));
  EXPECT_EQ(r.value().status, 0);
}

TEST_F(DeviceHttpClientTest, FailuresAfterTheHeadAreBodyFailures) {
  struct Case {
    const char* name;
    bool close;
    std::string text;
  };
  for (const Case& c : {Case{"time-out mid-body", false, "time-out of 300ms exceeded while reading the answer's body"},
                        Case{"closed mid-body", true, "reading the answer's body"}}) {
    SCOPED_TRACE(c.name);
    RawDevice raw;
    raw.AnswerOnce("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Device: 1\r\n\r\n{\"code\":0", c.close);
    vyx::Result<DeviceHttpResponse> r = client_->Send("GET", raw.Url("/x"), {}, std::nullopt, 300ms);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), HasSubstr(c.text));
    EXPECT_EQ(r.value().status, 200);
    EXPECT_EQ(r.value().Header("x-device"), "1");
  }
}

TEST_F(DeviceHttpClientTest, AnswerEndedByClosingIsReadWhole) {
  RawDevice raw;
  raw.AnswerOnce("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"code\":0}", true);
  vyx::Result<DeviceHttpResponse> r = client_->Send("GET", raw.Url("/x"), {}, std::nullopt, 5s);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r.value().body, "{\"code\":0}");
}

TEST_F(DeviceHttpClientTest, ConnectingGivesUpAfterTheConnectTimeOut) {
  // A listener whose queue is full drops further connection attempts.
  RawDevice full(0);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(full.Port());
  ::inet_pton(AF_INET, "127.0.0.7", &a.sin_addr);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  auto client = NewDeviceHttpClient(io_, DeviceHttpOptions{.connectTimeout = 300ms, .maxIdlePerDevice = 4, .idleTimeout = 90s, .bodyLimit = 1 << 20});
  auto start = std::chrono::steady_clock::now();
  vyx::Result<DeviceHttpResponse> r = client->Send("GET", full.Url("/x"), {}, std::nullopt, 0s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("connect " + full.Key() + ": no answer within 300ms"));
  ::close(filler);
}

TEST_F(DeviceHttpClientTest, InvalidRequestsAreRefusedBeforeConnecting) {
  for (const auto& [method, url] : std::vector<std::pair<std::string, std::string>>{
           {"GE T", Url("/a")},
           {"GET", "https://" + device_.Key() + "/a"},
           {"GET", Url("/a%2")},
           {"GET", "http://127.0.0.5:99999/a"},
       }) {
    vyx::Result<DeviceHttpResponse> r = client_->Send(method, url, {}, std::nullopt, 1s);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_TRUE(r.error().Is(ErrDeviceRequestInvalid)) << url << ": " << r.error().Text();
  }
  vyx::Result<DeviceHttpResponse> r = client_->Send("GET", Url("/a"), {{"X-Bad", "a\r\nInjected: 1"}}, std::nullopt, 1s);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("invalid header field"));
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(DeviceHttpClientTest, ABlockingCallOnAnIoThreadFailsAtOnce) {
  std::promise<vyx::Result<DeviceHttpResponse>> result;
  boost::asio::post(io_->Context(), [&] { result.set_value(Get(*client_, "/a")); });
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  vyx::Result<DeviceHttpResponse> r = f.get();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("may not block an I/O thread"));
}

TEST_F(DeviceHttpClientTest, ClosingTheClientEndsItsRequestsInFlight) {
  device_.On("GET", "/hang", Answer::Held());
  auto hanging = std::async(std::launch::async, [&] { return Get(*client_, "/hang", 0s); });
  ASSERT_TRUE(device_.WaitHeld(1, 5s));
  client_.reset();
  ASSERT_EQ(hanging.wait_for(5s), std::future_status::ready);
  vyx::Result<DeviceHttpResponse> r = hanging.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrDeviceClientClosed));
}

TEST_F(DeviceHttpClientTest, ManyCallersShareTheClient) {
  SimDevice second(SimDevice::Options{.ip = "127.0.0.6", .port = 0});
  ASSERT_FALSE(second.Start());
  device_.On("GET", "/n", Answer::Json("1"));
  second.On("GET", "/n", Answer::Json("2"));
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const SimDevice& d = (t + i) % 2 == 0 ? device_ : second;
        auto r = client_->Send("GET", "http://" + d.Key() + "/n", {}, std::nullopt, 5s);
        if (r.ok() && r.value().body == (&d == &device_ ? "1" : "2")) ++ok;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 160);
}

TEST_F(DeviceHttpClientTest, AnAnswerBeyondItsCapFailsWithoutBeingReadWhole) {
  const std::string body(2048, 'x');
  const std::string announced = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
  const std::string chunked = fmt::format("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n",
                                          body.size(), body);
  DeviceHttpOptions capped;
  capped.bodyLimit = 1024;
  auto small = NewDeviceHttpClient(io_, capped);
  auto raised = NewDeviceHttpClient(io_, capped);
  raised->SetAnswerLimit(4096);
  struct Case {
    const char* name;
    DeviceHttpClient* client;
    const std::string* answer;
    uint64_t requestLimit;  // 0: the client's
    const char* failure;    // empty: read whole
  };
  const Case cases[] = {
      {"within the request's cap", client_.get(), &announced, 4096, ""},
      {"announced beyond the request's cap", client_.get(), &announced, 1024, "larger than the 1 KiB allowed"},
      {"chunked beyond the request's cap", client_.get(), &chunked, 1024, "larger than the 1 KiB allowed"},
      {"beyond the client's cap", small.get(), &announced, 0, "larger than the 1 KiB allowed"},
      {"a request's cap above the client's", small.get(), &announced, 4096, ""},
      {"within a raised client cap", raised.get(), &chunked, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawDevice raw;
    raw.AnswerOnce(*c.answer, false);
    DeviceHttpRequest request;
    request.url = raw.Url("/x");
    request.timeout = 5s;
    request.answerLimit = c.requestLimit;
    vyx::Result<DeviceHttpResponse> r = c.client->Do(std::move(request));
    if (std::string_view(c.failure).empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r.value().body, body);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrDeviceAnswerTooLarge));
    EXPECT_THAT(r.error().Text(), HasSubstr(c.failure));
  }
}

TEST_F(DeviceHttpClientTest, AnIdleConnectionIsClosedWhenItsIdleTimeRunsOut) {
  DeviceHttpOptions options;
  options.idleTimeout = 300ms;
  auto client = NewDeviceHttpClient(io_, options);
  RawDevice raw;
  raw.AnswerOnce("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false);
  ASSERT_TRUE(client->Send("GET", raw.Url("/x"), {}, std::nullopt, 5s).ok());
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(raw.WaitClosedByClient(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 250ms);
}

}  // namespace
}  // namespace pylora
