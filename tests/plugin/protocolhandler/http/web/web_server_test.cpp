#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <stdexcept>

#include "plugin/protocolhandler/http/web/middleware.h"
#include "web_fixture.h"

namespace webtest {
namespace {

using namespace std::chrono_literals;
using pylora::web::ServerOptions;

// Appends a mark to the local "trace" and passes the request on.
Handler Mark(std::string mark) {
  return [mark](Ctx& c) {
    std::string t = c.LocalString("trace");
    c.SetLocal("trace", t.empty() ? mark : t + " " + mark);
    return c.Next();
  };
}

Handler WriteTrace() {
  return [](Ctx& c) { return c.SendString(c.LocalString("trace")); };
}

class WebServerTest : public WebFixture {};

TEST_F(WebServerTest, RoutesMatchByCaseSlashWildcardGroupAndOrderOfAddition) {
  auto& s = Make();
  s.AddRouter("GET", "/health", Reply("health"));
  s.AddRouter("GET", "/Mixed/Case", Reply("mixed"));
  s.AddRouter("GET", "/slash/", Reply("slash"));
  s.AddRouter("", "/any", Reply("any"));
  s.AddRouter("GET", "/files/*", Reply("files"));
  auto g1 = s.AddGroupRouter("/api/v1/pylora/");
  g1->Get("/check", Reply("g1-check"));
  g1->Get("", Reply("g1-root"));
  auto g2 = s.AddGroupRouter("/grp");
  g2->Get("info", Reply("g2-info"));
  g2->All("/all", Reply("g2-all"));
  s.AddRouter("GET", "/dup", Reply("first"));
  s.AddRouter("GET", "/dup", Reply("second"));
  s.AddRouter("GET", "/wild/*", Reply("wild"));
  s.AddRouter("GET", "/wild/exact", Reply("exact"));
  s.AddRouter("GET", "/order/exact", Reply("exact-first"));
  s.AddRouter("GET", "/order/*", Reply("wild-later"));
  const uint16_t port = Listen();

  struct Case {
    const char* method;
    const char* target;
    const char* body;  // "" : no route answered
  };
  const Case cases[] = {
      {"GET", "/health", "health"},
      {"GET", "/HEALTH/", "health"},
      {"GET", "/Health?x=1", "health"},
      {"HEAD", "/health", nullptr},
      {"GET", "/health//", ""},  // only one trailing "/" is ignored
      {"POST", "/health", ""},
      {"GET", "/mixed/case", "mixed"},
      {"GET", "/slash", "slash"},
      {"GET", "/slash/", "slash"},
      {"DELETE", "/any", "any"},
      {"PATCH", "/ANY/", "any"},
      {"GET", "/files/a/b.txt", "files"},
      {"GET", "/files", "files"},
      {"GET", "/filesx", ""},
      {"GET", "/api/v1/pylora/check", "g1-check"},
      {"GET", "/API/V1/PYLORA/CHECK/", "g1-check"},
      {"GET", "/api/v1/pylora", "g1-root"},
      {"GET", "/api/v1/pylora/", "g1-root"},
      {"GET", "/grp/info", "g2-info"},
      {"PUT", "/grp/all", "g2-all"},
      {"GET", "/grpinfo", ""},
      {"GET", "/dup", "first"},
      {"GET", "/wild/exact", "wild"},
      {"GET", "/order/exact", "exact-first"},
      {"GET", "/order/other", "wild-later"},
      {"GET", "/nothing/here", ""},
  };
  HttpClient client(port);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response r = client.Request(c.method, c.target);
    EXPECT_EQ(r.status, 200) << r.error;
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_EQ(r.Header("Content-Length"), "6");  // HEAD: the GET answer's length, no body
    }
  }
}

TEST_F(WebServerTest, MiddlewareRunsByPrefixInOrderOfAddition) {
  auto& s = Make();
  s.AddMiddleware("/", Mark("a"));
  s.AddRouter("GET", "/early", WriteTrace());  // before "b": not under it
  s.AddMiddleware("/api", Mark("b"));
  auto grp = s.AddGroupRouter("/api/grp", Mark("g"));
  grp->Get("/x", WriteTrace());
  s.AddRouter("GET", "/api/late", WriteTrace());
  s.AddRouter("GET", "/apix", WriteTrace());
  s.AddRouter("GET", "/multi", {Mark("h1"), Mark("h2"), WriteTrace()});
  s.AddMiddleware("/blocked", [](Ctx& c) { return c.Status(403).SendString("no"); });
  s.AddRouter("GET", "/blocked/x", Reply("reached"));
  const uint16_t port = Listen();

  const std::pair<const char*, const char*> cases[] = {
      {"/early", "a"},     {"/api/grp/x", "a b g"}, {"/api/late", "a b"},
      {"/apix", "a"},      {"/multi", "a h1 h2"},
  };
  for (const auto& [target, trace] : cases) {
    SCOPED_TRACE(target);
    Response r = Fetch(port, "GET", target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, trace);
  }
  Response blocked = Fetch(port, "GET", "/blocked/x");
  EXPECT_EQ(blocked.status, 403);
  EXPECT_EQ(blocked.body, "no");
}

TEST_F(WebServerTest, RoutesAddedWhileServingAreAnswered) {
  auto& s = Make();
  const uint16_t port = Listen();
  HttpClient client(port);
  EXPECT_EQ(client.Request("GET", "/late").body, "");
  s.AddRouter("GET", "/late", Reply("late"));
  s.AddGroupRouter("/g")->Get("/x", Reply("grouped"));
  EXPECT_EQ(client.Request("GET", "/late").body, "late");
  EXPECT_EQ(client.Request("GET", "/g/x").body, "grouped");
}

TEST_F(WebServerTest, BlockedHandlersHoldUpNoOtherConnection) {
  ServerOptions o;
  o.ioThreads = 1;
  auto& s = Make(o);
  Gate gate;
  s.AddRouter("GET", "/block", [&](Ctx& c) {
    gate.Wait();
    return c.SendString("unblocked");
  });
  s.AddRouter("GET", "/fast", Reply("fast"));
  const uint16_t port = Listen();

  // More blocked handlers than the pool has idle workers.
  constexpr int kBlocked = 8;
  std::vector<std::future<Response>> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::async(std::launch::async, [&] { return Fetch(port, "GET", "/block"); }));
  }
  ASSERT_TRUE(WaitFor([&] { return gate.Entered() == kBlocked; }));
  EXPECT_EQ(s.GetConcurrency(), static_cast<uint32_t>(kBlocked));
  std::vector<std::future<Response>> fast;
  for (int i = 0; i < 2 * kBlocked; ++i) {
    fast.push_back(std::async(std::launch::async, [&] { return Fetch(port, "GET", "/fast"); }));
  }
  for (auto& f : fast) EXPECT_EQ(f.get().body, "fast");
  EXPECT_EQ(gate.Left(), 0) << "the fast answers came while every handler was still blocked";
  gate.Open();
  for (auto& b : blocked) EXPECT_EQ(b.get().body, "unblocked");
}

TEST_F(WebServerTest, BodyOverTheLimitIsRefusedWith413BeforeAnyHandler) {
  std::mutex mu;
  std::vector<pylora::web::RequestError> errors;
  ServerOptions o;  // the default limit, 4 MiB
  o.errorHandler = [&](const pylora::web::RequestError& e) {
    std::lock_guard lock(mu);
    errors.push_back(e);
    return pylora::web::ErrorAnswer{e.status, e.message};
  };
  auto& s = Make(o);
  std::atomic<int> calls{0};
  s.AddRouter("POST", "/upload", [&](Ctx& c) {
    ++calls;
    return c.SendString(std::to_string(c.RawBody().size()));
  });
  const uint16_t port = Listen();
  constexpr size_t kLimit = 4 * 1024 * 1024;

  Response atLimit = Fetch(port, "POST", "/upload", {}, std::string(kLimit, 'x'));
  EXPECT_EQ(atLimit.status, 200);
  EXPECT_EQ(atLimit.body, std::to_string(kLimit));

  Response over = Fetch(port, "POST", "/upload?a=1", {}, std::string(kLimit + 1, 'x'));
  EXPECT_EQ(over.status, 413) << over.error;
  EXPECT_EQ(over.body, "Request Entity Too Large");
  EXPECT_EQ(calls.load(), 1);
  std::lock_guard lock(mu);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].status, 413);
  EXPECT_EQ(errors[0].method, "POST");
  EXPECT_EQ(errors[0].path, "/upload");
  EXPECT_EQ(errors[0].ip, "127.0.0.1");
}

TEST_F(WebServerTest, HeadLargerThanTheReadBufferIsRefused) {
  ServerOptions o;
  o.readBufferSize = 2048;
  auto& s = Make(o);
  s.AddRouter("GET", "/", Reply("ok"));
  const uint16_t port = Listen();
  EXPECT_EQ(Fetch(port, "GET", "/", {{"X-Pad", std::string(1500, 'p')}}).body, "ok");
  Response big = Fetch(port, "GET", "/", {{"X-Pad", std::string(2500, 'p')}});
  EXPECT_EQ(big.status, 431);
}

// Collects what reaches the error handler.
class ErrorLog {
 public:
  pylora::web::ErrorHandler Handler() {
    return [this](const pylora::web::RequestError& e) {
      std::lock_guard lock(mu_);
      errors_.push_back(e);
      return pylora::web::ErrorAnswer{e.status, e.message};
    };
  }
  std::vector<pylora::web::RequestError> Errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }
  std::vector<int> Statuses() {
    std::vector<int> out;
    for (const auto& e : Errors()) out.push_back(e.status);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<pylora::web::RequestError> errors_;
};

TEST_F(WebServerTest, StalledRequestIsAnswered408AfterTheReadTimeout) {
  ErrorLog log;
  ServerOptions o;
  o.readTimeout = 500ms;
  o.errorHandler = log.Handler();
  auto& s = Make(o);
  s.AddRouter("POST", "/up", Reply("ok"));
  const uint16_t port = Listen();

  const std::pair<const char*, const char*> cases[] = {
      {"head never ends", "POST /up HTTP/1.1\r\nHost: x\r\n"},
      {"body never ends", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly a part"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    HttpClient stalled(port);
    ASSERT_TRUE(stalled.SendRaw(bytes));
    Response r = stalled.ReadResponse();
    EXPECT_EQ(r.status, 408) << r.error;
    EXPECT_EQ(r.body, "Request Timeout");
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(stalled.WaitClosed(10s));
  }
  auto errors = log.Errors();
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) {
    EXPECT_EQ(e.status, 408);
    EXPECT_EQ(e.message, "Request Timeout");
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(e.path, "/up");
  }
}

TEST_F(WebServerTest, IdleConnectionClosesAfterTheReadTimeoutUnanswered) {
  ErrorLog log;
  ServerOptions o;
  o.readTimeout = 1s;
  o.errorHandler = log.Handler();
  auto& s = Make(o);
  s.AddRouter("GET", "/", Reply("ok"));
  const uint16_t port = Listen();

  HttpClient idle(port);
  EXPECT_EQ(idle.Request("GET", "/").body, "ok");
  EXPECT_TRUE(idle.WaitClosed(10s));  // kept alive no longer than the read time-out
  EXPECT_TRUE(log.Errors().empty());
}

TEST_F(WebServerTest, ChunkedBodiesAreBoundedInLinesTrailersAndSize) {
  ErrorLog log;
  ServerOptions o;
  o.bodyLimit = 1024 * 1024;
  o.errorHandler = log.Handler();
  auto& s = Make(o);
  s.AddRouter("POST", "/upload", [](Ctx& c) { return c.SendString(std::to_string(c.RawBody().size())); });
  const uint16_t port = Listen();

  // Far beyond the read buffer's bound (64 KiB by default), each line ending in time.
  const std::string longText(256 * 1024, 'e');
  std::string manyFields;
  while (manyFields.size() < 256 * 1024) manyFields += "X-T: v\r\n";
  const std::string half(512 * 1024, 'h');
  struct Case {
    const char* name;
    std::string body;  // after the head
    int status;
    const char* answer;  // nullptr: the status text
  };
  const Case cases[] = {
      {"extensions and a trailer", "5;name=v\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n", 200, "11"},
      {"long chunk extension", "5;" + longText + "\r\nhello\r\n0\r\n\r\n", 400, nullptr},
      {"long chunk-size line", std::string(longText.size(), '0') + "5\r\nhello\r\n0\r\n\r\n", 400, nullptr},
      {"long last-chunk extension", "0;" + longText + "\r\n\r\n", 400, nullptr},
      {"long trailer field", "5\r\nhello\r\n0\r\nX-Pad: " + longText + "\r\n\r\n", 431, nullptr},
      {"many trailer fields", "5\r\nhello\r\n0\r\n" + manyFields + "\r\n", 431, nullptr},
      {"chunks up to the body limit", "80000\r\n" + half + "\r\n80000\r\n" + half + "\r\n0\r\n\r\n", 200, "1048576"},
      {"chunks over the body limit", "80000\r\n" + half + "\r\n80001\r\n" + half + "h\r\n0\r\n\r\n", 413, nullptr},
  };
  std::vector<int> refused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(port);
    ASSERT_TRUE(client.SendRaw("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body));
    Response r = client.ReadResponse();
    EXPECT_EQ(r.status, c.status) << r.error;
    if (c.answer != nullptr) {
      EXPECT_EQ(r.body, c.answer);
    } else {
      refused.push_back(c.status);
      EXPECT_EQ(r.Header("Connection"), "close");
    }
  }
  EXPECT_EQ(log.Statuses(), refused);  // every refusal went through the error handler
}

// ---- bodies ---------------------------------------------------------------------

std::string Zlib(const std::string& in, int windowBits) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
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

std::string Brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const uint8_t*>(in.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST_F(WebServerTest, BodiesAreDecodedByContentEncoding) {
  ServerOptions o;
  o.bodyLimit = 256 * 1024;
  auto& s = Make(o);
  s.AddRouter("POST", "/echo", [](Ctx& c) {
    // The headers keep describing the body as it was received.
    c.Set("X-Seen", fmt::format("[{}] {}", c.Get("Content-Encoding"), c.Get("Content-Length")));
    auto body = c.Body();
    return c.Send(std::string(body.value()));
  });
  // A route that never asks for the decoded body gets it as sent.
  s.AddRouter("POST", "/raw", [](Ctx& c) { return c.Send(c.RawBody()); });
  const uint16_t port = Listen();

  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + " of the body\n";
  const std::string zeros(1024 * 1024, '\0');  // far over the limit once decoded

  const std::string empty;
  struct Case {
    const char* name;
    const char* encoding;
    std::string body;
    int status;
    const std::string* echo;  // the decoded body expected back
  };
  const Case cases[] = {
      {"gzip", "gzip", Zlib(text, 15 + 16), 200, &text},
      {"zlib deflate", "deflate", Zlib(text, 15), 200, &text},
      {"raw deflate", "Deflate", Zlib(text, -15), 200, &text},
      {"brotli", "br", Brotli(text), 200, &text},
      {"gzip then brotli", "gzip, br", Brotli(Zlib(text, 15 + 16)), 200, &text},
      {"empty gzip body", "gzip", "", 200, &empty},
      {"empty body, unknown coding", "compress", "", 200, &empty},
      {"gzip bomb", "gzip", Zlib(zeros, 15 + 16), 413, nullptr},
      {"brotli bomb", "br", Brotli(zeros), 413, nullptr},
      {"truncated gzip", "gzip", Zlib(text, 15 + 16).substr(0, 100), 400, nullptr},
      {"unknown coding", "compress", "abc", 415, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Fetch(port, "POST", "/echo", {{"Content-Encoding", c.encoding}}, c.body);
    EXPECT_EQ(r.status, c.status) << r.error;
    if (c.echo != nullptr) {
      EXPECT_TRUE(r.body == *c.echo) << "decoded body differs, size " << r.body.size();
      if (!c.body.empty()) {
        EXPECT_EQ(r.Header("X-Seen"), fmt::format("[{}] {}", c.encoding, c.body.size()));
      }
    }
    Response raw = Fetch(port, "POST", "/raw", {{"Content-Encoding", c.encoding}}, c.body);
    EXPECT_EQ(raw.status, 200) << raw.error;
    EXPECT_TRUE(raw.body == c.body);
  }
  EXPECT_EQ(pylora::web::DecodedBodyBytesInUse(), 0u);
}

TEST_F(WebServerTest, BodiesAreReadByContentType) {
  auto& s = Make();
  s.AddRouter("POST", "/typed", [](Ctx& c) -> vyx::Error {
    const std::string type = c.MediaType();
    if (type == "application/json") {
      auto j = c.BodyJson();
      if (!j.ok()) return c.SendString("json error");
      return c.SendString("json " + j.value()["name"].get<std::string>());
    }
    if (type == "application/xml" || type == "text/xml") {
      pugi::xml_document doc;
      if (vyx::Error err = c.BodyXml(doc)) return c.SendString("xml error");
      return c.SendString(std::string("xml ") + doc.document_element().name() + " " +
                          doc.document_element().attribute("id").value());
    }
    auto form = c.BodyForm();
    if (!form.ok()) return c.SendString("form error: " + form.error().Text());
    std::string out = "form";
    for (const auto& [k, v] : form->values) out += " " + k + "=" + v;
    for (const auto& f : form->files) out += " file:" + f.field + ":" + f.fileName + ":" + f.data;
    return c.SendString(out);
  });
  const uint16_t port = Listen();

  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nmy screen\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\x01\x02\r\n"
      "--XyZ--\r\n";
  struct Case {
    const char* contentType;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"application/json; charset=utf-8", R"({"name":"led","n":1})", "json led"},
      {"application/json", "{broken", "json error"},
      {"application/x-www-form-urlencoded", "a=1&b=two+words&c=%41%42", "form a=1 b=two words c=AB"},
      {"multipart/form-data; boundary=XyZ", multipart, "form title=my screen file:upload:a.bin:\x01\x02"},
      {"application/xml", R"(<screen id="7"><x/></screen>)", "xml screen 7"},
      {"text/plain", "a=1", "form error: unsupported content type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(Fetch(port, "POST", "/typed", {{"Content-Type", c.contentType}}, c.body).body, c.answer);
  }
}

TEST_F(WebServerTest, QueryHeadersAndIpReachTheHandler) {
  auto& s = Make();
  s.AddRouter("GET", "/q", [](Ctx& c) {
    return c.SendString(c.Query("name") + "|" + c.Query("missing", "def") + "|" + std::string(c.Get("x-custom")) +
                        "|" + c.Ip() + "|" + c.Path() + "|" + c.OriginalUrl());
  });
  const uint16_t port = Listen();
  Response r = Fetch(port, "GET", "/q?name=a%20b&x=1", {{"X-Custom", "v"}});
  EXPECT_EQ(r.body, "a b|def|v|127.0.0.1|/q|/q?name=a%20b&x=1");
}

// ---- request id and access log -------------------------------------------------

TEST_F(WebServerTest, RequestIdIsEchoedAndBothAccessLogLinesCarryIt) {
  LineCollector log;
  auto& s = Make();
  s.AddMiddleware("/", pylora::web::NewRequestIdMiddleware());
  s.AddMiddleware("/", pylora::web::NewAccessLogMiddleware(log.Sink()));
  s.AddRouter("GET", "/ok", Reply("ok"));
  s.AddRouter("GET", "/fails", [](Ctx&) { return vyx::Error::New("nobody wrote an answer"); });
  const uint16_t port = Listen();

  Response r = Fetch(port, "GET", "/ok?x=1", {{"X-Request-ID", "abc"}});
  EXPECT_EQ(r.Header("X-Request-ID"), "abc");
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{9} [+-][0-9]{4} [^ ]+";
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(time + " abc \\[[0-9]+\\] 127[.]0[.]0[.]1 GET /ok \n"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(time + " abc \\[[0-9]+\\] 127[.]0[.]0[.]1 GET /ok 200 [0-9.]+(ns|µs|ms|s)\n"));

  // No id sent: a new UUID; no route, or an error with nothing written: an empty 200.
  for (const char* target : {"/nowhere", "/fails"}) {
    SCOPED_TRACE(target);
    Response r2 = Fetch(port, "GET", target);
    EXPECT_EQ(r2.status, 200);
    EXPECT_EQ(r2.body, "");
    auto id = r2.Header("X-Request-ID");
    ASSERT_TRUE(id.has_value());
    EXPECT_THAT(*id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    auto all = log.Lines();
    EXPECT_THAT(all.back(), ::testing::HasSubstr(" " + *id + " ["));
    EXPECT_THAT(all.back(), ::testing::HasSubstr(std::string(" GET ") + target + " 200 "));
  }
}

// ---- cross-origin and recovery ----------------------------------------------------

TEST_F(WebServerTest, CrossOriginReflectsTheOriginAndNeverAllowsCredentials) {
  auto& s = Make();
  s.AddRouter("GET", "/before", Reply("before"));
  s.AddMiddleware("/", pylora::web::NewCorsMiddleware());
  std::atomic<int> deviceCalls{0};
  s.AddRouter("", "/api/*", [&](Ctx& c) {
    ++deviceCalls;
    return c.SendString("device");
  });
  const uint16_t port = Listen();

  Response pre = Fetch(port, "OPTIONS", "/api/v1/device/hw",
                       {{"Origin", "http://other.example"}, {"Access-Control-Request-Method", "PUT"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "http://other.example");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,OPTIONS");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(pre.Header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  EXPECT_FALSE(pre.Header("Access-Control-Allow-Credentials").has_value());
  EXPECT_EQ(deviceCalls.load(), 0);

  Response get = Fetch(port, "GET", "/api/x", {{"Origin", "http://other.example"}});
  EXPECT_EQ(get.body, "device");
  EXPECT_EQ(get.Header("Access-Control-Allow-Origin"), "http://other.example");
  EXPECT_EQ(get.Header("Vary"), "Origin");
  EXPECT_FALSE(get.Header("Access-Control-Allow-Credentials").has_value());

  EXPECT_EQ(Fetch(port, "GET", "/api/x").Header("Access-Control-Allow-Origin"), "");
  EXPECT_FALSE(Fetch(port, "GET", "/before", {{"Origin", "http://o"}}).Header("Access-Control-Allow-Origin"));
}

TEST_F(WebServerTest, ThrowingHandlerAnswers500AndTheConnectionLivesOn) {
  auto& s = Make();
  std::mutex mu;
  std::string panics;
  vyx::Error returned;
  s.AddMiddleware("/", [&](Ctx& c) {
    vyx::Error err = c.Next();
    std::lock_guard lock(mu);
    returned = err;
    return err;
  });
  s.AddMiddleware("/", pylora::web::NewRecoverMiddleware([&](std::string_view text) {
                    std::lock_guard lock(mu);
                    panics += text;
                  }));
  s.AddRouter("GET", "/boom", [](Ctx& c) -> vyx::Error {
    c.SendString("half written");
    throw std::runtime_error("boom");
  });
  const vyx::Error thrown = vyx::Error::New("typed failure");
  s.AddRouter("GET", "/typed", [&](Ctx&) -> vyx::Error { throw thrown; });
  s.AddRouter("GET", "/ok", Reply("ok"));
  const uint16_t port = Listen();

  HttpClient client(port);
  Response boom = client.Request("GET", "/boom");
  EXPECT_EQ(boom.status, 500);
  EXPECT_TRUE(boom.keepAlive);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(panics.rfind("panic: boom\n", 0), 0u) << panics;
    EXPECT_GT(std::count(panics.begin(), panics.end(), '\n'), 2);  // a stack follows
    EXPECT_EQ(returned.Text(), "boom");
    panics.clear();
  }
  // A thrown error goes up as itself.
  EXPECT_EQ(client.Request("GET", "/typed").status, 500);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(panics.rfind("panic: typed failure\n", 0), 0u) << panics;
    EXPECT_TRUE(returned.Is(thrown));
  }
  Response ok = client.Request("GET", "/ok");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  EXPECT_EQ(server_->GetOpenConnectionsCount(), 1);
}

TEST_F(WebServerTest, ExceptionWithoutRecoveryMiddlewareStillAnswers500) {
  auto& s = Make();
  s.AddRouter("GET", "/boom", [](Ctx&) -> vyx::Error { throw 42; });
  s.AddRouter("GET", "/ok", Reply("ok"));
  const uint16_t port = Listen();
  HttpClient client(port);
  EXPECT_EQ(client.Request("GET", "/boom").status, 500);
  EXPECT_EQ(client.Request("GET", "/ok").body, "ok");
}

// ---- static folder -------------------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "webtest-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  void Write(const std::filesystem::path& rel, std::string_view content) const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

TEST_F(WebServerTest, StaticFolderServesFilesBelowItsRootOnly) {
  TempDir dir;
  dir.Write("www/index.html", "<h1>ui</h1>");
  dir.Write("www/sub/page.txt", "page");
  dir.Write("secret.txt", "secret");
  dir.Write("outside/secret.txt", "secret");
  std::filesystem::create_directory_symlink(dir.Path() / "outside", dir.Path() / "www/link");
  std::filesystem::create_symlink(dir.Path() / "secret.txt", dir.Path() / "www/leak.txt");
  std::filesystem::create_symlink(dir.Path() / "www/sub/page.txt", dir.Path() / "www/inside.txt");

  auto& s = Make();
  ASSERT_FALSE(s.AddStatic("/ui", (dir.Path() / "www").string()));
  s.AddRouter("GET", "/ui/missing.txt", Reply("fallback"));
  const uint16_t port = Listen();

  struct Case {
    const char* target;
    const char* body;
  };
  const Case served[] = {
      {"/ui/", "<h1>ui</h1>"},           {"/ui", "<h1>ui</h1>"},
      {"/ui/index.html", "<h1>ui</h1>"}, {"/UI/sub/page.txt", "page"},
      {"/ui/sub/./page.txt", "page"},    {"/ui/inside.txt", "page"},  // a link that stays inside
      {"/ui/missing.txt", "fallback"},   {"/ui/sub/", ""},            // no index, no listing
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.target);
    Response r = Fetch(port, "GET", c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(Fetch(port, "GET", "/ui/").Header("Content-Type"), "text/html; charset=utf-8");

  const char* refused[] = {
      "/ui/../secret.txt",         "/ui/sub/../../secret.txt", "/ui/%2e%2e/secret.txt",
      "/ui/..%2fsecret.txt",       "/ui/%2E%2E%2Fsecret.txt",  "/ui/sub%2f..%2f..%2fsecret.txt",
      "/ui/..%5csecret.txt",       "/ui/..\\secret.txt",       "/ui/link/secret.txt",
      "/ui/leak.txt",              "/ui/%00/secret.txt",
  };
  for (const char* target : refused) {
    SCOPED_TRACE(target);
    Response r = Fetch(port, "GET", target);
    // Passed on to the routes (none answers), or refused by the parser as malformed.
    EXPECT_THAT(r.status, ::testing::AnyOf(200, 400));
    if (r.status == 200) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(WebServerTest, LargeBodiesAndFilesArriveWholeOnAKeptAliveConnection) {
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 7, '\0');  // well beyond the socket buffers
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  dir.Write("www/big.bin", big);
  dir.Write("www/small.txt", "small");

  auto& s = Make();
  ASSERT_FALSE(s.AddStatic("/ui", (dir.Path() / "www").string()));
  s.AddRouter("GET", "/generated", [&](Ctx& c) { return c.Send(big); });
  s.AddRouter("GET", "/file-then-text", [&](Ctx& c) {
    EXPECT_FALSE(c.SendFile((dir.Path() / "www/big.bin").string()));
    return c.SendString("text wins");  // a later answer replaces the file
  });
  s.AddRouter("GET", "/missing-file", [&](Ctx& c) {
    EXPECT_TRUE(c.SendFile((dir.Path() / "www/none.bin").string()));
    return vyx::Error{};
  });
  const uint16_t port = Listen();

  HttpClient client(port);
  struct Case {
    const char* method;
    const char* target;
    const std::string body;
    const char* length;  // Content-Length
  };
  const std::string bigLength = std::to_string(big.size());
  const Case cases[] = {
      {"GET", "/ui/big.bin", big, bigLength.c_str()},
      {"HEAD", "/ui/big.bin", "", bigLength.c_str()},
      {"GET", "/ui/small.txt", "small", "5"},
      {"GET", "/generated", big, bigLength.c_str()},
      {"HEAD", "/generated", "", bigLength.c_str()},
      {"GET", "/file-then-text", "text wins", "9"},
      {"GET", "/missing-file", "", "0"},
      {"GET", "/ui/big.bin", big, bigLength.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response r = client.Request(c.method, c.target);
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_TRUE(r.body == c.body) << "body differs, size " << r.body.size();
    EXPECT_EQ(r.Header("Content-Length"), c.length);
    EXPECT_TRUE(r.keepAlive);
  }
  EXPECT_EQ(server_->GetOpenConnectionsCount(), 1);  // all on one connection
}

// ---- listening and shutdown -----------------------------------------------------------

TEST_F(WebServerTest, ATakenPortIsReportedByListen) {
  Make();
  const uint16_t port = Listen();
  ServerOptions o;
  o.pool = pool_.get();
  auto other = pylora::web::NewHttpServer(o);
  vyx::Error err = other->Listen("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::HasSubstr("bind"));
  EXPECT_EQ(pylora::web::NewHttpServer(o)->ListenTLS("127.0.0.1:0", "c", "k").Text(),
            pylora::web::ErrTlsNotSupported.Text());
}

TEST_F(WebServerTest, ConnectionsOverTheLimitAreAnswered503AndClosed) {
  ServerOptions o;
  o.maxConnections = 2;
  auto& s = Make(o);
  s.AddRouter("GET", "/", Reply("ok"));
  const uint16_t port = Listen();

  auto first = std::make_unique<HttpClient>(port);
  HttpClient second(port);
  ASSERT_EQ(first->Request("GET", "/").body, "ok");
  ASSERT_EQ(second.Request("GET", "/").body, "ok");

  Response refused = Fetch(port, "GET", "/");
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.body, "Service Unavailable");
  EXPECT_FALSE(refused.keepAlive);
  EXPECT_EQ(second.Request("GET", "/").body, "ok");  // the open ones are served on

  first.reset();
  ASSERT_TRUE(WaitFor([&] { return s.GetOpenConnectionsCount() < 2; }));
  EXPECT_EQ(Fetch(port, "GET", "/").body, "ok");
}

TEST_F(WebServerTest, ShutdownLetsARequestInProgressFinish) {
  auto& s = Make();
  Gate gate;
  s.AddRouter("GET", "/slow", [&](Ctx& c) {
    gate.Wait();
    return c.SendString("finished");
  });
  s.AddRouter("GET", "/", Reply("ok"));
  const uint16_t port = Listen();
  HttpClient idle(port);
  ASSERT_EQ(idle.Request("GET", "/").body, "ok");  // kept alive, idle

  auto slow = std::async(std::launch::async, [&] { return Fetch(port, "GET", "/slow"); });
  ASSERT_TRUE(WaitFor([&] { return gate.Entered() == 1; }));
  auto stopped = std::async(std::launch::async, [&] { return s.ShutdownWithTimeout(10s); });
  // Idle connections go at once, after the listener.
  ASSERT_TRUE(idle.WaitClosed(10s));
  gate.Open();
  Response r = slow.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "finished");
  EXPECT_FALSE(r.keepAlive);
  vyx::Error err = stopped.get();
  EXPECT_FALSE(err) << err.Text();
}

TEST_F(WebServerTest, ShutdownEndsAfterTheGraceTimeWhenAHandlerRunsOn) {
  auto& s = Make();
  Gate gate;
  s.AddRouter("GET", "/stuck", [&](Ctx& c) {
    gate.Wait();
    return c.SendString("too late");
  });
  const uint16_t port = Listen();
  HttpClient client(port);
  ASSERT_TRUE(client.SendRaw("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return gate.Entered() == 1; }));

  const auto start = std::chrono::steady_clock::now();
  vyx::Error err = s.ShutdownWithTimeout(300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::HasSubstr("1 connection(s) busy"));
  EXPECT_LT(took, 10s) << "the handler, blocked for 20 s, must not be waited for";
  EXPECT_TRUE(client.WaitClosed(5s));
  gate.Open();  // the late answer has nowhere to go and is dropped
  server_.reset();
  ASSERT_TRUE(WaitFor([&] { return gate.Left() == 1; }));  // the gate outlives its caller
}

}  // namespace
}  // namespace webtest
