// The server's own envelope, the body reader of routes and command replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>

#include "plugin/protocolhandler/http/web/reply.h"
#include "support/test_client.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora {
namespace {

using ::testing::HasSubstr;

struct Brightness {
  std::string screen;
  uint8_t value = 0;
  bool operator==(const Brightness&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screen", &Brightness::screen), json::Field("value", &Brightness::value));
  }
};

TEST(ResponseTest, WritesTheEnvelopeWithItsMembersInKeyOrder) {
  struct Case {
    const char* name;
    std::function<vyx::Error(web::Ctx&)> write;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"success without data", [](web::Ctx& c) { return Response(c, Success, nullptr); },
       R"({"code":0,"data":null,"message":"Success"})"},
      {"coded error without description",
       [](web::Ctx& c) { return Response(c, InternalErr, nullptr, OrvikErr(InternalErr)); },
       R"({"code":3,"data":null,"message":"InternalErr"})"},
      {"code disagreeing with an empty error", [](web::Ctx& c) { return Response(c, NetDisConnect, 1); },
       R"({"code":70,"data":1,"message":"Success"})"},
      {"record data and a plain error",
       [](web::Ctx& c) { return Response(c, InvalidParam, Brightness{"<s1>", 7}, vyx::Error::New("bad & worse")); },
       R"({"code":1,"data":{"screen":"\u003cs1\u003e","value":7},"message":"bad \u0026 worse"})"},
      {"data already encoded", [](web::Ctx& c) { return Response(c, Success, json::RawMessage{R"({ "b":1.50 })"}); },
       R"({"code":0,"data":{"b":1.50},"message":"Success"})"},
      {"device code", [](web::Ctx& c) { return Response(c, static_cast<ErrCodeType>(4294967295u), nullptr); },
       R"({"code":4294967295,"data":null,"message":"Success"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web::Ctx ctx;
    ctx.Status(202);
    EXPECT_FALSE(c.write(ctx));
    EXPECT_EQ(ctx.ResponseBody(), c.body);
    EXPECT_EQ(ctx.GetRespHeader("Content-Type"), "application/json");
    EXPECT_EQ(ctx.StatusCode(), 202);  // the status is the caller's
  }
}

TEST(ResponseTest, DataWithoutAJsonFormAnswersTheEncodingFailure) {
  struct Case {
    const char* name;
    std::function<vyx::Error(web::Ctx&)> write;
  };
  const std::vector<Case> cases = {
      {"not a number", [](web::Ctx& c) { return Response(c, Success, std::numeric_limits<double>::quiet_NaN()); }},
      {"minus infinity in a record",
       [](web::Ctx& c) { return Response(c, Success, std::vector<float>{1, -std::numeric_limits<float>::infinity()}); }},
      {"raw data that is no JSON", [](web::Ctx& c) { return Response(c, Success, json::RawMessage{"{broken"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web::Ctx ctx;
    vyx::Error e = c.write(ctx);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Code(), ResponseErr);
    // Never an empty answer: the envelope carries the failure.
    EXPECT_TRUE(ctx.Written());
    EXPECT_EQ(ctx.GetRespHeader("Content-Type"), "application/json");
    EXPECT_EQ(ctx.ResponseBody(), R"({"code":19,"data":null,"message":)" + json::Encode(e.Text()) + "}");
  }
  web::Ctx ctx;
  EXPECT_THAT(Response(ctx, Success, std::numeric_limits<double>::quiet_NaN()).Text(), HasSubstr("unsupported value"));
}

std::string Gzip(std::string_view text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A route that reads its body with ReadJSON and answers with the envelope.
class ReadJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = web::NewHttpServer();
    server_->AddRouter("POST", "/brightness", web::Handlers([this](web::Ctx& ctx) {
      Brightness b;
      vyx::Error e = ReadJSON(ctx, &b);
      seenType_ = std::string(ctx.ContentType());
      if (e) return Response(ctx, AnalysisFailed, nullptr, e);
      return Response(ctx, Success, b);
    }));
    ASSERT_FALSE(server_->Listen("127.0.0.1:0"));
  }
  void TearDown() override { (void)server_->ShutdownWithTimeout(std::chrono::seconds(2)); }

  webtest::Response Post(const webtest::HeaderList& headers, std::string body) {
    return webtest::Fetch(server_->BoundPort(), "POST", "/brightness", headers, std::move(body));
  }

  std::unique_ptr<web::HttpServer> server_;
  std::string seenType_;
};

TEST_F(ReadJsonTest, DecodesTheBodyAfterItsContentEncodingAndMarksTheRequestJson) {
  webtest::Response r = Post({{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                             Gzip(R"({"Screen":"s1","value":9})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":0,"data":{"screen":"s1","value":9},"message":"Success"})");
  EXPECT_EQ(seenType_, "application/json");
}

TEST_F(ReadJsonTest, ParserErrorsComeBackUnchanged) {
  struct Case {
    std::string body;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"", "unexpected end of JSON input"},
           {R"({"value":300})", "json: cannot unmarshal number 300 into field value of type uint8"},
           {"[1]", "json: cannot unmarshal array into value of type"},
       }) {
    webtest::Response r = Post({{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_THAT(r.body, HasSubstr(R"({"code":4,"data":null,"message":")" + c.message)) << c.body;
  }
}

TEST(WarpFastMessageTest, TheReplyCarriesCodeAndDataAndTheErrorGoesThroughUnchanged) {
  vyx::Error err = OrvikErr(Busying, "device busy");
  vyx::HandleResult r = WarpFastMessage(Busying, std::string("payload"), err);
  EXPECT_TRUE(r.error().SameAs(err));
  ASSERT_TRUE(r.value());
  EXPECT_EQ(r.value()->GetCode(), Busying);
  ASSERT_NE(r.value()->DataAs<std::string>(), nullptr);
  EXPECT_EQ(*r.value()->DataAs<std::string>(), "payload");

  vyx::HandleResult ok = WarpFastMessage(Success, {});
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()->GetCode(), Success);
}

}  // namespace
}  // namespace pylora
