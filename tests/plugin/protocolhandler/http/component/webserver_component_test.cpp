// The HTTP server and middleware components, started by the loader from a
// configuration as the service does, on the HTTP port of the program paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "bootstrap/config/program_path.h"
#include "plugin/protocolhandler/http/httpmiddleware/middleware_components.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "support/child_process.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder({.httpPortVariable = "PYLORA_TEST_HTTP_PORT"});

// Whether a connection to the port on this host is accepted.
bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Adds its routes when it runs, after the server's own run step; notes
// whether the port already accepted then.
class RouteAdder : public vyx::Component {
 public:
  RouteAdder() : vyx::Component("go.test.routeadder") {}
  vyx::Inject<web::WebServer> server{this, kWebServerObject};
  static inline std::atomic<bool> portOpenAtRun{false};

 protected:
  vyx::Error OnRun() override {
    portOpenAtRun = Accepts(gFolder->httpPort);
    server->AddRouter("GET", "/late", web::Handlers([](web::Ctx& c) { return c.SendString("late"); }));
    server->AddRouter("GET", "/api/boom", web::Handlers([](web::Ctx&) -> vyx::Error { throw std::runtime_error("boom"); }));
    server->AddRouter("POST", "/api/echo", web::Handlers([](web::Ctx& c) { return c.SendString(std::string(c.Body().value())); }));
    return {};
  }
};

class WebServerComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    RegisterWebServerPlugin();
    RegisterHttpMiddlewarePlugin();
    static bool once = !vyx::RegisterPlugin(
        vyx::PluginInfo{"go.test.routeadderplugin", "1.0.0", {{"go.test.routeadder", "1.0.0", vyx::MakeCreator<RouteAdder>(), ""}}});
    (void)once;
    vyx::testing::ResetObjects();
  }

  void TearDown() override {
    if (loader_) (void)loader_->Stop();
  }

  void Start(const std::string& initParm = R"({"listen":"127.0.0.1:1","bodyLimit":1})") {
    std::string config = testsupport::FileLogTables((dir_.Path() / "main.log").string(), "[%L] %M") +
                         testsupport::ObjectTable("go.pylora.protocolhandler.http.web.webserver",
                                                  "protocolhandler.http.web.webserver", initParm);
    for (const char* middleware : {"cors", "recover", "timing"}) {
      config += testsupport::ObjectTable(fmt::format("go.pylora.protocolhandler.http.httpmiddleware.{}", middleware),
                                         middleware);
    }
    config += testsupport::ObjectTable("go.test.routeadder", "routes");
    loader_ = testsupport::NewLoader();
    ASSERT_FALSE(loader_->Start(config));
  }

  std::string WebLog() { return testsupport::ReadText(ProgramPath::Instance().WebLogPath()); }

  uint16_t port_ = gFolder->httpPort;
  testsupport::TempDir dir_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
};

TEST_F(WebServerComponentTest, HealthAnswersWithTheCurrentTimeAndTheRequestId) {
  Start();  // "listen" in the parameter is replaced by the program's port
  webtest::Response r = webtest::Fetch(port_, "GET", "/HEALTH/", {{"X-Request-ID", "abc"}});
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_THAT(r.body, MatchesRegex(R"(\{"Code":0,"Timestamp":"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"\})"));
  EXPECT_EQ(r.Header("X-Request-ID"), "abc");
  EXPECT_FALSE(r.Header("Access-Control-Allow-Origin"));  // the health route stands before cross-origin

  webtest::Response fresh = webtest::Fetch(port_, "GET", "/health");
  EXPECT_THAT(fresh.Header("X-Request-ID").value_or(""), MatchesRegex("[0-9a-f-]{36}"));

  ASSERT_FALSE(loader_->Stop());  // shutdown writes the access log out
  loader_.reset();
  std::string log = WebLog();
  // Local time with its offset and zone name, whatever the zone.
  EXPECT_THAT(log, ::testing::ContainsRegex(R"([+-][0-9]{4} [A-Za-z0-9+-]+ abc \[[0-9]+\] 127\.0\.0\.1 GET /HEALTH/ )"));
  EXPECT_THAT(log, HasSubstr(" 127.0.0.1 GET /HEALTH/ \n"));
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       R"([+-][0-9]{4} [A-Za-z0-9+-]+ abc \[[0-9]+\] 127\.0\.0\.1 GET /HEALTH/ 200 [0-9.]+(ns|µs|ms|s))"));
}

TEST_F(WebServerComponentTest, ThePortOpensOnceEveryObjectHasRun) {
  RouteAdder::portOpenAtRun = true;
  Start();
  EXPECT_FALSE(RouteAdder::portOpenAtRun) << "the port accepted before the routes of later objects were in place";
  EXPECT_EQ(webtest::Fetch(port_, "GET", "/late").body, "late");
}

TEST_F(WebServerComponentTest, UnroutedRequestGetsAnEmpty200AndRoutesAddedLaterServe) {
  Start();
  webtest::Response none = webtest::Fetch(port_, "GET", "/nothing/here");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(webtest::Fetch(port_, "GET", "/late").body, "late");
}

TEST_F(WebServerComponentTest, PanicInAHandlerAnswers500AndTheServerGoesOn) {
  Start();
  webtest::HttpClient client(port_);
  webtest::Response boom = client.Request("GET", "/api/boom");
  EXPECT_EQ(boom.status, 500);
  webtest::Response next = client.Request("GET", "/late");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "late");
}

TEST_F(WebServerComponentTest, CrossOriginAnswersOptionsAndReflectsTheOrigin) {
  Start();
  webtest::Response pre = webtest::Fetch(port_, "OPTIONS", "/api/v1/device/hw", {{"Origin", "http://other.example"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "http://other.example");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,OPTIONS");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"), "*");
  EXPECT_FALSE(pre.Header("Access-Control-Allow-Credentials"));
  webtest::Response get = webtest::Fetch(port_, "POST", "/api/echo", {{"Origin", "http://a.example"}}, "hi");
  EXPECT_EQ(get.body, "hi");
  EXPECT_EQ(get.Header("Access-Control-Allow-Origin"), "http://a.example");
  EXPECT_THAT(get.Header("Vary").value_or(""), HasSubstr("Origin"));
}

TEST_F(WebServerComponentTest, BodyLimitComesFromTheParameter) {
  Start();
  std::string body(1024 * 1024, 'x');
  EXPECT_EQ(webtest::Fetch(port_, "POST", "/api/echo", {}, body).body.size(), body.size());
  webtest::Response over = webtest::Fetch(port_, "POST", "/api/echo", {}, body + "y");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Request Entity Too Large");
}

TEST_F(WebServerComponentTest, StaticFolderComesFromTheEnvironment) {
  testsupport::WriteText(dir_.Path() / "ui/index.html", "<html>ui</html>");
  testsupport::WriteText(dir_.Path() / "secret.txt", "secret");
  ::setenv("static", (dir_.Path() / "ui").c_str(), 1);
  ::setenv("staticurl", "ui", 1);
  Start();
  ::unsetenv("static");
  ::unsetenv("staticurl");
  EXPECT_EQ(webtest::Fetch(port_, "GET", "/ui/").body, "<html>ui</html>");
  EXPECT_EQ(webtest::Fetch(port_, "GET", "/ui/index.html").body, "<html>ui</html>");
  EXPECT_EQ(webtest::Fetch(port_, "GET", "/ui/../secret.txt").body, "");
  EXPECT_EQ(webtest::Fetch(port_, "GET", "/ui/%2e%2e/secret.txt").body, "");
}

TEST_F(WebServerComponentTest, NonTextParameterIsRefused) {
  vyx::ObjectPtr obj = vyx::CreateNamedObject(kWebServerId, "ws");
  vyx::FastMessagePtr m = vyx::AllocMessage();
  m->SetType(vyx::SystemMessage);
  m->SetCode(vyx::SystemObjectInit);
  m->SetData(42);
  m->SetTargets({"ws"});
  EXPECT_EQ(vyx::SendMessage(m).error().Text(), "data is not string");
  m = vyx::AllocMessage();
  m->SetType(vyx::SystemMessage);
  m->SetCode(vyx::SystemObjectInit);
  m->SetData(std::string("{nope"));
  m->SetTargets({"ws"});
  EXPECT_THAT(vyx::SendMessage(m).error().Text(), ::testing::StartsWith("systemMessage unmarshal failed, err: "));
  EXPECT_TRUE(std::dynamic_pointer_cast<web::WebServer>(obj)->Listen("0.0.0.0:1").Is(web::ErrInvalidServer));
}

TEST_F(WebServerComponentTest, TakenPortEndsTheProcessAfterTheFatalLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Connections of earlier tests on this port may linger in TIME_WAIT; they
  // must not keep the holder out (a listening holder still keeps the server out).
  const int on = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port_);
  // Checked after the death test: its child runs this again and finds the port taken.
  bool held = ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(holder, 1) == 0;
  fs::path log = fs::temp_directory_path() / fmt::format("pylora-taken-port-{}.log", port_);
  fs::remove(log);
  EXPECT_EXIT(
      {
        std::string config = fmt::format(
            "[[appender]]\nname = \"m\"\ntype = \"file\"\nfilename = \"{}\"\n"
            "[[logger]]\ngroup = \"\"\nminlevel = \"TRACE\"\nmaxlevel = \"FATAL\"\n"
            "[[logger]]\ngroup = \"{}\"\nminlevel = \"TRACE\"\nmaxlevel = \"FATAL\"\n"
            "  [[logger.rule]]\n  minlevel = \"TRACE\"\n  maxlevel = \"FATAL\"\n  layout = \"[%L] %M\"\n  appenderName = \"m\"\n"
            "[[objects.object]]\ncomponentID = \"{}\"\nobjectName = \"{}\"\ninitParm = '{{}}'\n",
            log.string(), kWebServerId, kWebServerId, kWebServerObject);
        auto loader = std::dynamic_pointer_cast<vyx::IVYXApplication>(vyx::CreateObject(vyx::kApplicationId));
        (void)loader->Start(config);
      },
      ::testing::ExitedWithCode(255), "");
  ::close(holder);
  EXPECT_TRUE(held);
  EXPECT_THAT(testsupport::ReadText(log),
              HasSubstr(fmt::format("[FATAL] componentID={} Listen 0.0.0.0:{} failed:", kWebServerId, port_)));
  fs::remove(log);
}

}  // namespace
}  // namespace pylora
