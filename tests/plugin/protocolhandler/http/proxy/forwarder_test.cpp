// Forwarding through a real server to simulated devices.
#include "plugin/protocolhandler/http/proxy/forwarder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/request/device_http_client.h"
#include "raw_device.h"
#include "support/devicesim/sim_device.h"
#include "web_fixture.h"

namespace pylora::proxy {
namespace {

using namespace std::chrono_literals;
using webtest::Fetch;
using webtest::Response;

std::string Gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A server whose every "/api/" request is forwarded to the device that the
// test names, under the URL as received.
class ForwarderTest : public webtest::WebFixture {
 protected:
  uint16_t Serve(std::string deviceKey) {
    auto& s = Make();
    s.AddRouter("", "/api/*", [this, deviceKey](web::Ctx& c) -> vyx::Error {
      Forwarder f(SharedDeviceHttpClient(), settings_, [this](bool error, const std::string& line) {
        std::lock_guard lock(mu_);
        lines_.push_back((error ? "E " : "I ") + line);
      });
      return f.Forward(c, deviceKey, c.OriginalUrl());
    });
    return Listen();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  ForwardSettings settings_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ForwarderTest, RequestAndAnswerPassUnchanged) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  devicesim::Answer answer = devicesim::Answer::Json(R"({"code":0})", 201);
  answer.headers.emplace_back("X-Device", "yes");
  answer.headers.emplace_back("Set-Cookie", "a=1");
  device.On("PUT", "/api/v1/device/hw", answer);
  const uint16_t port = Serve(device.Key());

  const std::string body = Gzip(std::string(5000, 'z'));
  Response r = Fetch(port, "PUT", "/api/v1/device/hw?x=1&y=%20",
                     {{"Content-Encoding", "gzip"}, {"X-Client", "c"}, {"Device-Key", device.Key()}}, body);
  EXPECT_EQ(r.status, 201) << r.error;
  EXPECT_EQ(r.body, R"({"code":0})");
  EXPECT_EQ(r.Header("X-Device"), "yes");
  EXPECT_EQ(r.Header("Set-Cookie"), "a=1");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  auto seen = device.WaitForRequest("PUT", "/api/v1/device/hw", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "/api/v1/device/hw?x=1&y=%20");
  EXPECT_TRUE(seen->body == body) << "the body must arrive still encoded";
  EXPECT_EQ(seen->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(seen->Header("X-Client"), "c");
  EXPECT_EQ(seen->Header("Host"), device.Key());
  EXPECT_FALSE(seen->Header("User-Agent"));
  EXPECT_FALSE(seen->Header("Connection"));
}

TEST_F(ForwarderTest, PathsArriveExactlyAsReceived) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  const uint16_t port = Serve(device.Key());
  // Whatever the server's own parser takes reaches the device byte for byte:
  // segments left as they are, escapes neither checked nor added.
  const std::string targets[] = {
      // nothing a client would have to escape
      "/api//v1/./device/../hw",
      "/api/v1/%2e%2e/x?q=%2F",
      "/api/v1/x?",
      "/api/v1/x?a=&b",
      // what a strict client would escape, or refuse
      "/api/v1/x?q=100%",
      "/api/v1/x?q=%zz&r=%4",
      "/api/v1/x#frag",
      "/api/v1/x?f={\"a\":1}",
      "/api/v1/x?a|b",
      "/api/v1/x?q=\"quoted\"",
      "/api/v1/x?c=<>\\^`",
      "/api/v1/\xe5\xb1\x8f\xe5\xb9\x95?name=\xe5\xb1\x8f",
      "/api/v1/x?raw=\x80\xff",
  };
  for (const std::string& target : targets) {
    Response r = Fetch(port, "GET", target);
    EXPECT_NE(r.status, 504) << target;
    bool found = false;
    for (const auto& req : device.Requests()) found |= req.target == target;
    EXPECT_TRUE(found) << target;
  }
}

TEST_F(ForwarderTest, ARefusedConnectionAnswers504) {
  devicesim::SimDevice device({.ip = "127.0.0.5"});
  ASSERT_FALSE(device.Start());
  const std::string key = device.Key();
  device.Stop();
  const uint16_t port = Serve(key);
  Response r = Fetch(port, "POST", "/api/v1/screen", {}, "{}");
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "");
  bool logged = false;
  for (const auto& l : Lines()) logged |= l.rfind("E [", 0) == 0 && l.find("Transparent URL:http://" + key + "/api/v1/screen, err is ") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(ForwarderTest, GetIsRepeatedOnResetsOtherMethodsAreNot) {
  prxtest::RawDevice resetsTwice([](int conn, int) {
    return conn < 2 ? prxtest::RawDevice::Act::kReset : prxtest::RawDevice::Act::kAnswer;
  });
  const uint16_t port = Serve(resetsTwice.Key());
  Response get = Fetch(port, "GET", "/api/v1/device/hw");
  EXPECT_EQ(get.status, 200) << get.error;
  EXPECT_EQ(get.body, "ok");
  EXPECT_EQ(resetsTwice.Connections(), 3);

  prxtest::RawDevice alwaysResets([](int, int) { return prxtest::RawDevice::Act::kReset; });
  server_.reset();
  const uint16_t port2 = Serve(alwaysResets.Key());
  EXPECT_EQ(Fetch(port2, "GET", "/api/v1/device/hw").status, 504);
  EXPECT_EQ(alwaysResets.Connections(), 5);
  const int before = alwaysResets.Connections();
  EXPECT_EQ(Fetch(port2, "PUT", "/api/v1/device/hw", {}, "x").status, 504);
  EXPECT_EQ(alwaysResets.Connections(), before + 1);
}

TEST_F(ForwarderTest, APutOnAKeptAliveConnectionTheDeviceClosedIsSentAgain) {
  // The device answers the first request, then drops the kept-alive
  // connection when the second one comes on it.
  prxtest::RawDevice device([](int conn, int req) {
    return conn == 0 && req == 1 ? prxtest::RawDevice::Act::kCloseSilently : prxtest::RawDevice::Act::kAnswer;
  });
  const uint16_t port = Serve(device.Key());
  EXPECT_EQ(Fetch(port, "PUT", "/api/v1/a", {}, "1").status, 200);
  Response second = Fetch(port, "PUT", "/api/v1/a", {}, "2");
  EXPECT_EQ(second.status, 200) << second.error;
  EXPECT_EQ(device.Requests(), 3);
  EXPECT_EQ(device.Connections(), 2);
}

// The rules above, on the path a plain forward takes: bodies larger than the
// server's stream buffer pass through as they come, both ways.
TEST_F(ForwarderTest, TheStreamingPathKeepsTheForwardingRules) {
  settings_.stream = true;
  std::string large(600 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 253);

  {
    SCOPED_TRACE("request and answer pass unchanged");
    devicesim::SimDevice device({.ip = "127.0.0.5"});
    ASSERT_FALSE(device.Start());
    devicesim::Answer answer = devicesim::Answer::Text(large, 201);
    answer.headers.emplace_back("X-Device", "yes");
    device.On("PUT", "/api/v1/device/hw", answer);
    const uint16_t port = Serve(device.Key());
    Response r = Fetch(port, "PUT", "/api/v1/device/hw?x=1&y=%20", {{"X-Client", "c"}}, large);
    EXPECT_EQ(r.status, 201) << r.error;
    EXPECT_TRUE(r.body == large);
    EXPECT_EQ(r.Header("X-Device"), "yes");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(large.size()));
    auto seen = device.WaitForRequest("PUT", "/api/v1/device/hw", 5s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->target, "/api/v1/device/hw?x=1&y=%20");
    EXPECT_TRUE(seen->body == large);
    EXPECT_EQ(seen->Header("X-Client"), "c");
    EXPECT_EQ(seen->Header("Host"), device.Key());
    EXPECT_FALSE(seen->Header("Connection"));
    server_.reset();
  }
  {
    SCOPED_TRACE("a refused connection answers 504");
    devicesim::SimDevice device({.ip = "127.0.0.5"});
    ASSERT_FALSE(device.Start());
    const std::string key = device.Key();
    device.Stop();
    const uint16_t port = Serve(key);
    for (const std::string& body : {std::string("{}"), large}) {
      Response r = Fetch(port, "POST", "/api/v1/screen", {}, body);
      EXPECT_EQ(r.status, 504);
      EXPECT_EQ(r.body, "");
    }
    server_.reset();
  }
  {
    SCOPED_TRACE("GET is repeated on resets, other methods are not");
    prxtest::RawDevice resetsTwice([](int conn, int) {
      return conn < 2 ? prxtest::RawDevice::Act::kReset : prxtest::RawDevice::Act::kAnswer;
    });
    const uint16_t port = Serve(resetsTwice.Key());
    Response get = Fetch(port, "GET", "/api/v1/device/hw");
    EXPECT_EQ(get.status, 200) << get.error;
    EXPECT_EQ(get.body, "ok");
    EXPECT_EQ(resetsTwice.Connections(), 3);
    server_.reset();

    prxtest::RawDevice alwaysResets([](int, int) { return prxtest::RawDevice::Act::kReset; });
    const uint16_t port2 = Serve(alwaysResets.Key());
    EXPECT_EQ(Fetch(port2, "GET", "/api/v1/device/hw").status, 504);
    EXPECT_EQ(alwaysResets.Connections(), 5);
    for (const std::string& body : {std::string("x"), large}) {
      const int before = alwaysResets.Connections();
      EXPECT_EQ(Fetch(port2, "PUT", "/api/v1/device/hw", {}, body).status, 504);
      EXPECT_EQ(alwaysResets.Connections(), before + 1);
    }
    server_.reset();
  }
  {
    SCOPED_TRACE("a PUT on a kept-alive connection the device closed is sent again");
    prxtest::RawDevice device([](int conn, int req) {
      return conn == 0 && req == 1 ? prxtest::RawDevice::Act::kCloseSilently : prxtest::RawDevice::Act::kAnswer;
    });
    const uint16_t port = Serve(device.Key());
    EXPECT_EQ(Fetch(port, "PUT", "/api/v1/a", {}, "1").status, 200);
    Response second = Fetch(port, "PUT", "/api/v1/a", {}, "2");
    EXPECT_EQ(second.status, 200) << second.error;
    EXPECT_EQ(device.Requests(), 3);
    EXPECT_EQ(device.Connections(), 2);
    // A body read as it comes never rides a kept-alive connection, which
    // could turn out closed once some of it is gone.
    Response large1 = Fetch(port, "PUT", "/api/v1/a", {}, large);
    EXPECT_EQ(large1.status, 200) << large1.error;
    EXPECT_EQ(device.Connections(), 3);
    server_.reset();
  }
}

}  // namespace
}  // namespace pylora::proxy
