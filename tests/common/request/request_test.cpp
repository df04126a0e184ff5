// Requests to a simulated device through the process-wide client, with the
// application id in a real data center.
#include "common/request/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "plugin/datacenter/datacenter.h"
#include "support/devicesim/sim_device.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora {
namespace {

using devicesim::Answer;
using devicesim::SimDevice;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* kAppId = "Launcher_0b7c5d6e-1f2a-4b3c-8d9e-0a1b2c3d4e5f";
constexpr const char* kPath = "/api/v1/device/project/info";

HTTPContext Context(std::string url, std::string method, std::optional<std::string> data = std::nullopt) {
  HTTPContext ctx;
  ctx.URL = std::move(url);
  ctx.Method = std::move(method);
  ctx.ContentType = "application/json";
  ctx.Data = std::move(data);
  return ctx;
}

class RequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
  }

  void SetUp() override {
    vyx::testing::ResetObjects();
    auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::CreateNamedObject(kDataCenterId, "datacenter"));
    ASSERT_TRUE(dc);
    ASSERT_TRUE(dc->SetData(DataCenterMemDataDeviceAppID, std::string(kAppId)).ok());
    ASSERT_FALSE(device_.Start());
  }

  HTTPContext Get(std::string path = kPath) { return Context(device_.Key() + path, "GET"); }

  SimDevice device_;
};

uint32_t CodeOf(const vyx::Error& e) { return e.Code().value_or(0xDEAD); }

TEST_F(RequestTest, TheThreeHeadersReachTheDeviceAlsoWhenEmpty) {
  struct Case {
    std::string contentType;
    std::string needReportAll;
  };
  for (const Case& c : {Case{"application/json", "true"}, Case{"", ""}}) {
    SCOPED_TRACE(c.contentType);
    device_.On("GET", kPath, Answer::Envelope(0, "ok"));
    HTTPContext ctx = Get();
    ctx.ContentType = c.contentType;
    ctx.NeedReportAll = c.needReportAll;
    ASSERT_TRUE(ctx.Request().ok());
    auto seen = device_.Requests().back();
    EXPECT_EQ(seen.Header("Content-Type"), c.contentType);
    EXPECT_EQ(seen.Header("Application-Id"), kAppId);
    EXPECT_EQ(seen.Header("Need-Report-All"), c.needReportAll);
  }
}

TEST_F(RequestTest, MethodAndBodyReachTheDeviceAsGiven) {
  device_.On("PUT", "/api/v1/screen", Answer::Envelope(0, "ok"));
  HTTPContext put = Context(device_.Key() + "/api/v1/screen?id=3", "PUT", R"({"brightness":50})");
  ASSERT_TRUE(put.Request().ok());
  auto seen = device_.WaitForRequest("PUT", "/api/v1/screen", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "/api/v1/screen?id=3");
  EXPECT_EQ(seen->body, R"({"brightness":50})");
  EXPECT_EQ(seen->Header("Content-Length"), "17");

  device_.On("GET", kPath, Answer::Envelope(0, "ok"));
  ASSERT_TRUE(Get().Request().ok());
  auto get = device_.WaitForRequest("GET", kPath, 5s);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "");
  EXPECT_FALSE(get->Header("Content-Length"));
}

TEST_F(RequestTest, DeviceAnswersGiveTheEnvelopeResult) {
  struct Case {
    const char* name;
    Answer answer;
    std::string data;      // when it succeeds
    uint32_t code;         // when it fails
    std::string description;
  };
  const std::vector<Case> cases = {
      {"data sorted, numbers as written", Answer::Json(R"({"code":0,"message":"ok","data":{"b":1.50,"a":[1,2]}})"),
       R"({"a":[1,2],"b":1.50})", 0, ""},
      {"big numbers keep their text", Answer::Json(R"({"code":0,"data":[12345678901234567890123,1e2,-0.0]})"),
       "[12345678901234567890123,1e2,-0.0]", 0, ""},
      {"no data", Answer::Json(R"({"code":0})"), "null", 0, ""},
      {"strings re-escaped", Answer::Json(R"({"code":0,"data":{"t":"<a&b>"}})"), R"({"t":"\u003ca\u0026b\u003e"})", 0,
       ""},
      {"404 with an envelope", Answer::Json(R"({"code":0,"data":1})", 404), "1", 0, ""},
      {"text after the envelope", Answer::Json(R"({"code":0,"data":2} trailing)"), "2", 0, ""},
      {"device code", Answer::Json(R"({"code":5,"message":"busy"})"), "", 5, "httpResponseData.Codebusy"},
      {"device code -1", Answer::Json(R"({"code":-1,"message":"x"})"), "", 4294967295u, "httpResponseData.Codex"},
      {"empty body", Answer::Json(""), "", 4, "json UnmarshalEOF"},
      {"html error page", Answer::Text("<html><body>500</body></html>", 500), "", 4, "json Unmarshal"},
      {"code of the wrong kind", Answer::Json(R"({"code":1.5})"), "", 4, "json Unmarshal"},
      {"code as text", Answer::Json(R"({"code":"1"})"), "", 4, "json Unmarshal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.On("GET", kPath, c.answer);
    vyx::Result<std::string> r = Get().Request();
    if (c.description.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r.value(), c.data);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(CodeOf(r.error()), c.code);
      EXPECT_THAT(r.error().Description(), StartsWith(c.description));
      EXPECT_TRUE(r.value().empty());
    }
  }
}

TEST_F(RequestTest, RefusedConnectionGivesCode3) {
  std::string key = device_.Key();
  device_.Stop();
  HTTPContext ctx = Context(key + kPath, "GET");
  vyx::Result<std::string> r = ctx.Request();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(CodeOf(r.error()), InternalErr);
  EXPECT_THAT(r.error().Description(), StartsWith("SendHTTPRequest do request failed: "));
  EXPECT_THAT(r.error().Description(), HasSubstr("refused"));
}

TEST_F(RequestTest, TimeOutEndsASilentDeviceWithCode3) {
  device_.On("GET", kPath, Answer::Held());
  HTTPContext ctx = Get();
  ctx.Timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  vyx::Result<std::string> r = ctx.Request();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(CodeOf(r.error()), InternalErr);
  EXPECT_THAT(r.error().Description(), StartsWith("SendHTTPRequest do request failed: "));
  EXPECT_THAT(r.error().Description(), HasSubstr("time-out of 200ms"));
}

TEST_F(RequestTest, CancelledDeviceEndsItsHangingRequestAtOnce) {
  SimDevice other;
  ASSERT_FALSE(other.Start());
  Answer held = Answer::Envelope(0, "ok");
  held.hold = true;
  device_.On("GET", kPath, held);
  other.On("GET", kPath, held);
  HTTPContext toOther = Context(other.Key() + kPath, "GET");

  auto hanging = std::async(std::launch::async, [&] { return Get().Request(); });
  auto untouched = std::async(std::launch::async, [&] { return toOther.Request(); });
  ASSERT_TRUE(device_.WaitForRequest("GET", kPath, 5s));
  ASSERT_TRUE(other.WaitForRequest("GET", kPath, 5s));

  SharedDeviceHttpClient().CancelDevice(device_.Key());
  ASSERT_EQ(hanging.wait_for(5s), std::future_status::ready);
  vyx::Result<std::string> r = hanging.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(CodeOf(r.error()), InternalErr);
  EXPECT_THAT(r.error().Description(), HasSubstr("device " + device_.Key() + " left the device table"));

  // The other device's request goes on until its answer comes.
  EXPECT_EQ(untouched.wait_for(100ms), std::future_status::timeout);
  other.ReleaseHeld();
  ASSERT_EQ(untouched.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(untouched.get().ok());
}

TEST_F(RequestTest, AnUnbuildableRequestFailsBeforeAnythingIsSent) {
  HTTPContext badMethod = Get();
  badMethod.Method = "GE T";
  HTTPContext badEscape = Get("/api/v1/%zz");
  for (const HTTPContext& ctx : {badMethod, badEscape}) {
    vyx::Result<std::string> r = ctx.Request();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(CodeOf(r.error()), InternalErr);
    EXPECT_THAT(r.error().Description(), StartsWith("SendHTTPRequest NewRequest failed: "));
  }
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(RequestTest, WithoutAnApplicationIdNothingIsSent) {
  vyx::testing::ResetObjects();  // no data center any more
  vyx::Result<std::string> r = Get().Request();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(CodeOf(r.error()), InternalErr);
  EXPECT_EQ(r.error().Description(), "SendHTTPRequest get datacenter appid failed");
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(RequestTest, TrailingTextIsIgnoredByRequestAndRefusedByResolveResponse) {
  const std::string body = R"({"code":0,"data":{"v":2.50}} {"more":1})";
  device_.On("GET", kPath, Answer::Json(body));
  vyx::Result<std::string> viaRequest = Get().Request();
  ASSERT_TRUE(viaRequest.ok());
  EXPECT_EQ(viaRequest.value(), R"({"v":2.50})");

  vyx::Result<DeviceHttpResponse> raw =
      SharedDeviceHttpClient().Send("GET", "http://" + device_.Key() + kPath, {}, std::nullopt, 5s);
  ASSERT_TRUE(raw.ok());
  EXPECT_FALSE(ResolveResponse(raw.value()).ok());
}

// With a handoff the event loop only waits: the answer is read, and the
// caller told, in the job handed off, whatever the answer.
TEST_F(RequestTest, AnAsyncRequestWithAHandoffReadsTheAnswerInTheJobHandedOff) {
  struct Case {
    const char* name;
    Answer answer;
    std::string data;   // empty: a failure
    std::string error;  // a part of the failure's text
  };
  const Case cases[] = {
      {"data", Answer::Envelope(0, "ok", R"({"a":1.50})"), R"({"a":1.50})", ""},
      {"the device's code", Answer::Envelope(7, "busy", "null"), "", "busy"},
      {"no envelope", Answer::Text("<html>"), "", "json Unmarshal"},
  };
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&io] { io.run(); });
  struct Join {
    std::function<void()> fn;
    ~Join() { fn(); }
  } join{[&] {
    work.reset();
    loop.join();
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.On("GET", kPath, c.answer);
    std::promise<std::function<void()>> handed;
    std::atomic<bool> told{false};
    std::optional<vyx::Result<std::string>> result;
    Get().RequestAsync(
        io, [&handed](std::function<void()> job) { handed.set_value(std::move(job)); },
        [&](vyx::Result<std::string> r) {
          result = std::move(r);
          told = true;
        });
    std::future<std::function<void()>> job = handed.get_future();
    ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(told);
    job.get()();
    ASSERT_TRUE(told);
    ASSERT_TRUE(result);
    if (c.data.empty()) {
      ASSERT_FALSE(result->ok());
      EXPECT_THAT(result->error().Text(), HasSubstr(c.error));
    } else {
      ASSERT_TRUE(result->ok()) << result->error().Text();
      EXPECT_EQ(result->value(), c.data);
    }
  }
}

TEST(RequestAddressTest, OnlyALowerCaseHttpSchemeIsKept) {
  struct Case {
    std::string url;
    std::string address;
  };
  for (const Case& c : std::vector<Case>{
           {"192.168.0.10:8001/api/v1/device", "http://192.168.0.10:8001/api/v1/device"},
           {"http://192.168.0.10:8001/api", "http://192.168.0.10:8001/api"},
           {"http://", "http://"},
           {"http:/", "http://http:/"},
           {"HTTP://192.168.0.10:8001/api", "http://HTTP://192.168.0.10:8001/api"},
           {"https://192.168.0.10:8001/api", "http://https://192.168.0.10:8001/api"},
           {"", "http://"},
       }) {
    EXPECT_EQ(RequestAddress(c.url), c.address) << c.url;
  }
}

TEST(ResolveResponseTest, ReadsOneEnvelopeWithFloatNumbersAndJudgesNothing) {
  struct Case {
    DeviceHttpResponse response;
    int64_t code;
    std::string data;
  };
  for (const Case& c : std::vector<Case>{
           {{200, "OK", {}, R"({"code":0,"message":"ok","data":{"b":1.50,"a":[1,2]}})"}, 0, R"({"a":[1,2],"b":1.5})"},
           {{200, "OK", {}, R"({"code":0,"data":[1.0,9007199254740993]})"}, 0, "[1,9007199254740992]"},
           {{200, "OK", {}, R"({"code":0})"}, 0, "null"},
           {{500, "Internal Server Error", {}, R"({"code":7,"message":"no","data":"x"})"}, 7, R"("x")"},
           {{200, "OK", {}, R"({"code":-1})"}, -1, "null"},
       }) {
    vyx::Result<ResolvedResponse> r = ResolveResponse(c.response);
    ASSERT_TRUE(r.ok()) << c.response.body << ": " << r.error().Text();
    EXPECT_EQ(r.value().code, c.code) << c.response.body;
    EXPECT_EQ(r.value().data, c.data) << c.response.body;
  }
  for (const char* bad : {"", "not json", R"({"code":"1"})", R"({"code":0} x)"}) {
    EXPECT_FALSE(ResolveResponse(DeviceHttpResponse{200, "OK", {}, bad}).ok()) << bad;
  }
}

}  // namespace
}  // namespace pylora
