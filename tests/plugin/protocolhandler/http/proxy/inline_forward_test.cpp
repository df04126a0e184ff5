// The forwarding rules on both paths a forward takes through a real server:
// a chain on the worker pool with the blocking device client, and a chain on
// the connection's I/O thread with the event loop's client; one table of
// cases for both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <algorithm>
#include <map>
#include <thread>

#include "common/request/async_device_client.h"
#include "common/request/device_http_client.h"
#include "plugin/protocolhandler/http/proxy/forwarder.h"
#include "raw_device.h"
#include "support/devicesim/sim_device.h"
#include "support/raw_device.h"
#include "web_fixture.h"

namespace pylora::proxy {
namespace {

using namespace std::chrono_literals;
using webtest::Fetch;
using webtest::Response;

// A server whose every "/api/" request is forwarded to the device the test
// names, on the path the test chooses.
class PathFixture : public webtest::WebFixture {
 public:
  uint16_t Serve(std::string deviceKey, bool onIoThread) {
    if (server_) {
      (void)server_->ShutdownWithTimeout(2s);
      server_.reset();
    }
    auto& s = Make();
    auto group = s.AddGroupRouter("/api/");
    group->All("*", web::Handlers([this, deviceKey](web::Ctx& c) -> vyx::Error {
      {
        std::lock_guard lock(mu_);
        ranInline_.push_back(c.OnIoThread());
      }
      Forwarder f(
          SharedDeviceHttpClient(), &SharedAsyncDeviceHttpClient(), settings_,
          [this](bool error, const std::string& line) {
            std::lock_guard lock(mu_);
            lines_.push_back((error ? "E " : "I ") + line);
          },
          [this](const vyx::Error& e) {
            std::lock_guard lock(mu_);
            lines_.push_back("late " + e.Text());
          });
      return f.Forward(c, deviceKey, c.OriginalUrl());
    }));
    if (onIoThread) group->RunInlineWhen([](const web::Ctx&) { return true; });
    return Listen();
  }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<bool> RanInline() {
    std::lock_guard lock(mu_);
    return ranInline_;
  }
  bool Logged(const std::string& prefix, const std::string& part) {
    for (const auto& l : Lines()) {
      if (l.rfind(prefix, 0) == 0 && l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  ForwardSettings settings_;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<bool> ranInline_;
};

using Rule = void (*)(PathFixture& f, bool onIoThread);

void RequestAndAnswerPassUnchanged(PathFixture& f, bool onIoThread) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  devicesim::Answer answer = devicesim::Answer::Json(R"({"code":0})", 201);
  answer.headers.emplace_back("X-Device", "yes");
  answer.headers.emplace_back("Set-Cookie", "a=1");
  device.On("PUT", "/api/v1/device/hw", answer);
  const uint16_t port = f.Serve(device.Key(), onIoThread);
  const std::string body(5000, 'z');
  Response r = Fetch(port, "PUT", "/api/v1/device/hw?x=1&y=%20",
                     {{"X-Client", "c"}, {"Device-Key", device.Key()}, {"Connection", "keep-alive"}}, body);
  EXPECT_EQ(r.status, 201) << r.error;
  EXPECT_EQ(r.body, R"({"code":0})");
  EXPECT_EQ(r.Header("X-Device"), "yes");
  EXPECT_EQ(r.Header("Set-Cookie"), "a=1");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  auto seen = device.WaitForRequest("PUT", "/api/v1/device/hw", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "/api/v1/device/hw?x=1&y=%20");
  EXPECT_TRUE(seen->body == body);
  std::vector<std::string> names;
  for (const auto& [k, v] : seen->headers) names.push_back(k);
  // The client's headers in their order after Host, nothing added, Connection gone.
  EXPECT_THAT(names, ::testing::ElementsAre("Host", "X-Client", "Device-Key", "Content-Length"));
  EXPECT_EQ(seen->Header("Host"), device.Key());
}

void PathsArriveByteForByte(PathFixture& f, bool onIoThread) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  const uint16_t port = f.Serve(device.Key(), onIoThread);
  for (const std::string target : {"/api//v1/./device/../hw", "/api/v1/x?q=%zz&r=%4", "/api/v1/x?f={\"a\":1}",
                                   "/api/v1/\xe5\xb1\x8f?raw=\x80\xff"}) {
    Response r = Fetch(port, "GET", target);
    EXPECT_EQ(r.status, 404) << target << " " << r.error;  // the device's own answer
    bool found = false;
    for (const auto& req : device.Requests()) found |= req.target == target;
    EXPECT_TRUE(found) << target;
  }
}

void ARefusedConnectionAnswers504(PathFixture& f, bool onIoThread) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  const std::string key = device.Key();
  device.Stop();
  const uint16_t port = f.Serve(key, onIoThread);
  Response r = Fetch(port, "POST", "/api/v1/screen", {}, "{}");
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(f.Logged("E [", "Transparent URL:http://" + key + "/api/v1/screen, err is "));
  EXPECT_TRUE(f.Logged("I [", "Transparent URL POST:http://" + key + "/api/v1/screen"));
}

void GetIsRepeatedOnResetsOtherMethodsAreNot(PathFixture& f, bool onIoThread) {
  prxtest::RawDevice resetsTwice([](int conn, int) {
    return conn < 2 ? prxtest::RawDevice::Act::kReset : prxtest::RawDevice::Act::kAnswer;
  });
  const uint16_t port = f.Serve(resetsTwice.Key(), onIoThread);
  Response get = Fetch(port, "GET", "/api/v1/device/hw");
  EXPECT_EQ(get.status, 200) << get.error;
  EXPECT_EQ(get.body, "ok");
  EXPECT_EQ(resetsTwice.Connections(), 3);

  prxtest::RawDevice alwaysResets([](int, int) { return prxtest::RawDevice::Act::kReset; });
  const uint16_t port2 = f.Serve(alwaysResets.Key(), onIoThread);
  EXPECT_EQ(Fetch(port2, "GET", "/api/v1/device/hw").status, 504);
  EXPECT_EQ(alwaysResets.Connections(), 5);
  const int before = alwaysResets.Connections();
  EXPECT_EQ(Fetch(port2, "PUT", "/api/v1/device/hw", {}, "x").status, 504);
  EXPECT_EQ(alwaysResets.Connections(), before + 1);
}

void APutOnAStaleKeptAliveConnectionIsSentAgain(PathFixture& f, bool onIoThread) {
  prxtest::RawDevice device([](int conn, int req) {
    return conn == 0 && req == 1 ? prxtest::RawDevice::Act::kCloseSilently : prxtest::RawDevice::Act::kAnswer;
  });
  const uint16_t port = f.Serve(device.Key(), onIoThread);
  EXPECT_EQ(Fetch(port, "PUT", "/api/v1/a", {}, "1").status, 200);
  Response second = Fetch(port, "PUT", "/api/v1/a", {}, "2");
  EXPECT_EQ(second.status, 200) << second.error;
  EXPECT_EQ(device.Requests(), 3);
  EXPECT_EQ(device.Connections(), 2);
}

void ASilentDeviceAnswers504AtTheForwardTimeOut(PathFixture& f, bool onIoThread) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  device.On("GET", "/api/v1/slow", devicesim::Answer::Slow(4000ms));
  f.settings_.timeout = 1s;
  f.settings_.attempts = 1;
  const uint16_t port = f.Serve(device.Key(), onIoThread);
  const auto start = std::chrono::steady_clock::now();
  Response r = Fetch(port, "GET", "/api/v1/slow");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "");
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  f.settings_ = {};
}

void ALargeAnswerPassesThroughWhole(PathFixture& f, bool onIoThread) {
  std::string large(600 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 253);
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  device.On("GET", "/api/v1/large", devicesim::Answer::Text(large));
  f.settings_.stream = true;
  const uint16_t port = f.Serve(device.Key(), onIoThread);
  Response r = Fetch(port, "GET", "/api/v1/large");
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_TRUE(r.body == large);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(large.size()));
  f.settings_ = {};
}

void AnIdleDeviceConnectionClosesAfterThreeSeconds(PathFixture& f, bool onIoThread) {
  testsupport::RawHttpDevice device("127.0.0.7", [](int fd, const std::string&) {
    return testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  const uint16_t port = f.Serve(device.Key(), onIoThread);
  EXPECT_EQ(Fetch(port, "GET", "/api/v1/a").status, 200);
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(device.WaitCloses(1, 8s));
  const auto idle = device.Closes().at(0) - answered;
  EXPECT_GE(idle, 2800ms);
  EXPECT_LT(idle, 4500ms);
}

class ForwardingRulesTest : public PathFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ForwardingRulesTest, HoldOnThePathTheChainTakes) {
  const bool onIoThread = GetParam();
  const std::pair<const char*, Rule> rules[] = {
      {"request and answer pass unchanged", RequestAndAnswerPassUnchanged},
      {"paths arrive byte for byte", PathsArriveByteForByte},
      {"a refused connection answers 504", ARefusedConnectionAnswers504},
      {"GET is repeated on resets, other methods are not", GetIsRepeatedOnResetsOtherMethodsAreNot},
      {"a PUT on a stale kept-alive connection is sent again", APutOnAStaleKeptAliveConnectionIsSentAgain},
      {"a silent device answers 504 at the forward time-out", ASilentDeviceAnswers504AtTheForwardTimeOut},
      {"a large answer passes through whole", ALargeAnswerPassesThroughWhole},
      {"an idle device connection closes after 3 s", AnIdleDeviceConnectionClosesAfterThreeSeconds},
  };
  for (const auto& [name, rule] : rules) {
    SCOPED_TRACE(name);
    rule(*this, onIoThread);
  }
  const std::vector<bool> ran = RanInline();
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(std::count(ran.begin(), ran.end(), onIoThread), static_cast<long>(ran.size()));
}

INSTANTIATE_TEST_SUITE_P(Paths, ForwardingRulesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnTheIoThread" : "OnAWorker"; });

class InlineForwardTest : public PathFixture {};

TEST_F(InlineForwardTest, AClientThatLeavesEndsTheExchangeAndCancellingTheDeviceEndsItsForwards) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  device.On("GET", "/api/v1/hang", devicesim::Answer::Held());
  device.On("GET", "/api/v1/hang2", devicesim::Answer::Held());
  const uint16_t port = Serve(device.Key(), true);
  {
    // The client goes away: the device's connection closes with it.
    webtest::HttpClient client(port);
    ASSERT_TRUE(client.SendRaw("GET /api/v1/hang HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(device.WaitHeld(1, 5s));
  }
  EXPECT_TRUE(webtest::WaitFor([&] { return Logged("E [", "/api/v1/hang, err is "); }, 5s));
  device.ReleaseHeld();

  // The device leaves the table: its forwards end at once with 504.
  auto pending = std::async(std::launch::async, [&] { return Fetch(port, "GET", "/api/v1/hang2"); });
  ASSERT_TRUE(device.WaitForRequest("GET", "/api/v1/hang2", 5s));
  ASSERT_TRUE(device.WaitHeld(1, 5s));
  const auto start = std::chrono::steady_clock::now();
  SharedAsyncDeviceHttpClient().CancelDevice(device.Key());
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  Response r = pending.get();
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(Logged("late ", "device " + device.Key() + " left the device table"));
}

// With several event loops, new connections are shared out evenly, and a
// request's chain, its device exchange and its answer all run on the thread
// of the loop that took its connection: no request is handed from one
// thread to another.
class LoopAffinityTest : public webtest::WebFixture {};

TEST_F(LoopAffinityTest, AConnectionsForwardRunsOnTheThreadThatAcceptedIt) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  device.On("GET", "/api/v1/a", devicesim::Answer::Json(R"({"code":0})"));
  struct Seen {
    std::thread::id accepted, chain, answered;
  };
  std::mutex mu;
  std::vector<Seen> seen;
  web::ServerOptions options;
  options.ioThreads = 4;
  auto& s = Make(options);
  auto group = s.AddGroupRouter("/api/");
  group->All("*", web::Handlers([&](web::Ctx& c) -> vyx::Error {
    const Seen at{c.ConnectionThread(), std::this_thread::get_id(), {}};
    Forwarder f(
        SharedDeviceHttpClient(), &SharedAsyncDeviceHttpClient(), ForwardSettings{},
        [&, at](bool error, const std::string& line) {
          // The line of the device's answer, written where it was read.
          if (error || line.find(" success") == std::string::npos) return;
          std::lock_guard lock(mu);
          seen.push_back({at.accepted, at.chain, std::this_thread::get_id()});
        },
        [](const vyx::Error&) {});
    return f.Forward(c, device.Key(), c.OriginalUrl());
  }));
  group->RunInlineWhen([](const web::Ctx&) { return true; });
  const uint16_t port = Listen();

  // One client after another, each answered once before the next connects:
  // the loops' counts are settled when each new connection is shared out.
  constexpr int kClients = 32, kRequests = 3;
  std::vector<std::unique_ptr<webtest::HttpClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<webtest::HttpClient>(port));
    EXPECT_EQ(clients.back()->Request("GET", "/api/v1/a").status, 200);
  }
  std::map<std::thread::id, int> perLoop;
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kClients));
    for (const Seen& x : seen) ++perLoop[x.accepted];
  }
  for (int r = 1; r < kRequests; ++r) {
    for (auto& client : clients) EXPECT_EQ(client->Request("GET", "/api/v1/a").status, 200);
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kClients * kRequests));
  for (const Seen& x : seen) {
    EXPECT_NE(x.accepted, std::thread::id{});
    EXPECT_EQ(x.chain, x.accepted);
    EXPECT_EQ(x.answered, x.accepted);
  }
  // The kernel's hash alone leaves loops far apart; shared out, they differ by two at most.
  ASSERT_EQ(perLoop.size(), 4u) << "a loop got no connection";
  const auto [least, most] = std::minmax_element(perLoop.begin(), perLoop.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_LE(most->second - least->second, 2);
}

}  // namespace
}  // namespace pylora::proxy
