// Cloud exchanges started on the cloud I/O loop, against the simulated cloud
// host and a listener that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/request/cloud_http.h"
#include "support/cloudsim/cloud_host.h"
#include "support/silent_server.h"

namespace pylora::cloudhttp {
namespace {

using namespace std::chrono_literals;

// The outcomes of started exchanges, by index, and how often each came.
class Outcomes {
 public:
  ExchangeDone For(size_t index) {
    return [this, index](vyx::Result<Response> result) {
      std::lock_guard lock(mu_);
      ++calls_[index];
      got_.emplace(index, std::move(result));
      cv_.notify_all();
    };
  }
  bool WaitAll(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return got_.size() >= count; });
  }
  vyx::Result<Response> Get(size_t index) {
    std::lock_guard lock(mu_);
    return got_.at(index);
  }
  int Calls(size_t index) {
    std::lock_guard lock(mu_);
    return calls_[index];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<size_t, vyx::Result<Response>> got_;
  std::map<size_t, int> calls_;
};

Request Get(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  Request r;
  r.url = url;
  r.timeout = timeout;
  return r;
}

TEST(CloudExchangeTest, ExchangesWaitingOnASilentHostHoldUpNoOtherAndEndWhenCancelled) {
  testsupport::SilentServer silent;
  cloudsim::CloudHost host;
  ASSERT_TRUE(host.Start());
  host.On("GET", "/doc", cloudsim::Reply::Json(R"({"ok":true})"));

  constexpr size_t kWaiting = 64;
  Outcomes outcomes;
  std::vector<std::shared_ptr<Exchange>> waiting;
  for (size_t i = 0; i < kWaiting; ++i) {
    waiting.push_back(Start(Get(fmt::format("http://127.0.0.1:{}/keys", silent.Port()), 120s), outcomes.For(i)));
  }
  Outcomes answered;
  (void)Start(Get(host.Url("/doc")), answered.For(0));
  // Far less than the silent ones' time limit: they hold no thread of the answered one.
  ASSERT_TRUE(answered.WaitAll(1, 30s));
  auto doc = answered.Get(0);
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  EXPECT_EQ(doc->status, 200);
  EXPECT_EQ(doc->body, R"({"ok":true})");
  EXPECT_FALSE(outcomes.WaitAll(1, 0ms));

  for (auto& w : waiting) w->Cancel();
  ASSERT_TRUE(outcomes.WaitAll(kWaiting, 30s));
  for (size_t i = 0; i < kWaiting; ++i) {
    auto r = outcomes.Get(i);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrExchangeCancelled)) << r.error().Text();
  }
  // A second cancel and the end of the exchange give no second outcome.
  for (auto& w : waiting) w->Cancel();
  EXPECT_FALSE(outcomes.WaitAll(kWaiting + 1, 200ms));
  for (size_t i = 0; i < kWaiting; ++i) EXPECT_EQ(outcomes.Calls(i), 1) << i;
}

TEST(CloudExchangeTest, TheLoopGivesWhatTheBlockingExchangeGives) {
  cloudsim::CloudHost host;
  ASSERT_TRUE(host.Start());
  host.On("GET", "/doc", cloudsim::Reply::Json(R"({"n":1})"));
  host.On("GET", "/big", cloudsim::Reply::Text(std::string(4096, 'x')));
  host.Handle("POST", "/echo", [](const cloudsim::Request& r) {
    return cloudsim::Reply::Json(r.body + "|" + r.Header("Content-Type").value_or("-"));
  });
  auto post = Get(host.Url("/echo"));
  post.method = "POST";
  post.body = R"({"a":1})";
  post.headers = {{"Content-Type", "application/json"}};
  auto small = Get(host.Url("/big"));
  small.maxBody = 100;
  auto strict = Get(host.Url("/doc"));
  strict.scheme = Scheme::kHttpsOrLoopbackHttp;
  auto badHeader = Get(host.Url("/doc"));
  badHeader.headers = {{"X-Bad", "a\r\nb"}};
  const struct Case {
    const char* name;
    Request request;
  } cases[] = {
      {"answer", Get(host.Url("/doc"))},
      {"error page", Get(host.Url("/none"))},
      {"post with body", post},
      {"body over the limit", small},
      {"loopback http when strict", strict},
      {"plain http elsewhere when strict",
       [] {
         auto r = Get("http://192.0.2.1/doc");
         r.scheme = Scheme::kHttpsOrLoopbackHttp;
         return r;
       }()},
      {"no host", Get("https:///doc")},
      {"header with a line break", badHeader},
      {"closed port", Get(fmt::format("http://127.0.0.1:{}/doc", cloudsim::ClosedPort()))},
  };
  Outcomes outcomes;
  for (size_t i = 0; i < std::size(cases); ++i) (void)Start(cases[i].request, outcomes.For(i));
  ASSERT_TRUE(outcomes.WaitAll(std::size(cases), 60s));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const vyx::Result<Response> blocking = Do(cases[i].request);
    const vyx::Result<Response> started = outcomes.Get(i);
    ASSERT_EQ(started.ok(), blocking.ok()) << (started.ok() ? blocking.error().Text() : started.error().Text());
    if (!started.ok()) {
      // Texts of connection failures name their own durations.
      EXPECT_EQ(started.error().Text().substr(0, 20), blocking.error().Text().substr(0, 20));
      continue;
    }
    EXPECT_EQ(started->status, blocking->status);
    EXPECT_EQ(started->statusLine, blocking->statusLine);
    EXPECT_EQ(started->body, blocking->body);
    EXPECT_EQ(started->bodyError.Text(), blocking->bodyError.Text());
  }
}

TEST(CloudExchangeTest, ARequestThatAsksToEndIsCancelledOnTheLoop) {
  testsupport::SilentServer silent;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Request r = Get(fmt::format("http://127.0.0.1:{}/keys", silent.Port()), 120s);
  r.cancelled = [stop] { return stop->load(); };
  Outcomes outcomes;
  (void)Start(r, outcomes.For(0));
  EXPECT_FALSE(outcomes.WaitAll(1, 200ms));
  stop->store(true);
  ASSERT_TRUE(outcomes.WaitAll(1, 30s));
  auto result = outcomes.Get(0);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(ErrExchangeCancelled)) << result.error().Text();
}

}  // namespace
}  // namespace pylora::cloudhttp
