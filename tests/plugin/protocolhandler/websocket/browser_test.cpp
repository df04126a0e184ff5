// The push endpoint as a real browser sees it: headless chromium, driven
// through chromedriver's WebDriver HTTP interface, loads a small page that
// opens the push WebSocket and lists what it receives. The server runs in
// process with discovery, the device channels and the report road, against
// a simulated device on 127.0.x.y.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <fmt/format.h>

#include "common/json/json.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/devicediscovery/device_discovery.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/child_process.h"
#include "support/datacenter_files.h"
#include "support/devicesim/sim_device.h"
#include "support/discovery_server.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"
#include "support/free_port.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/server_plugins.h"
#include "support/wait.h"

namespace pylora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kChromeDriver = "/usr/bin/chromedriver";

using testsupport::FreePort;

// The program folder; the web client's folder is the test page's.
class BrowserFolder : public testsupport::ProgramFolder {
 public:
  BrowserFolder() : ProgramFolder({.discoveryPort = true}) {}
  void SetUp() override {
    ProgramFolder::SetUp();
    ::setenv("static", PYLORA_BROWSER_PAGE_DIR, 1);
  }
};
BrowserFolder* gFolder = static_cast<BrowserFolder*>(::testing::AddGlobalTestEnvironment(new BrowserFolder));

// WebDriver answers: {"value": ...}.
template <typename T>
struct Answer {
  T value{};
  static constexpr auto JsonFields() { return json::Fields(json::Field("value", &Answer::value)); }
};
struct NewSession {
  std::string sessionId;
  static constexpr auto JsonFields() { return json::Fields(json::Field("sessionId", &NewSession::sessionId)); }
};

// chromedriver on a port of its own, with one headless chromium session.
class Browser {
 public:
  explicit Browser(const fs::path& dir) : port_(FreePort(SOCK_STREAM)) {
    testsupport::ChildProcess::Options o;
    o.args = {fmt::format("--port={}", port_)};
    o.stdoutPath = (dir / "chromedriver.out").string();
    o.stderrPath = (dir / "chromedriver.err").string();
    driver_ = std::make_unique<testsupport::ChildProcess>(kChromeDriver, o);
    profile_ = dir / "profile";
  }

  ~Browser() {
    if (!session_.empty()) (void)Call("DELETE", "/session/" + session_);
    driver_->Signal(SIGTERM);
    if (!driver_->Wait(10s)) driver_->Signal(SIGKILL);
  }

  // Empty on success, else what went wrong.
  std::string Open() {
    bool ready = testsupport::WaitFor(
        [&] { return Call("GET", "/status").body.find(R"("ready":true)") != std::string::npos; }, 30s);
    if (!ready) return "chromedriver did not become ready";
    const std::string capabilities = fmt::format(
        R"({{"capabilities":{{"alwaysMatch":{{"browserName":"chrome","goog:chromeOptions":{{"binary":"{}","args":[)"
        R"("--headless","--no-sandbox","--disable-gpu","--no-first-run","--disable-background-networking",)"
        // Containers often give /dev/shm only a few MiB.
        R"("--disable-component-update","--disable-sync","--disable-dev-shm-usage","--user-data-dir={}"]}}}}}}}})",
        kChromium, profile_.string());
    webtest::Response r = Call("POST", "/session", capabilities);
    Answer<NewSession> a;
    if (r.status != 200 || json::Decode(r.body, &a) || a.value.sessionId.empty()) {
      return fmt::format("no session: {} {} {}", r.status, r.error, r.body);
    }
    session_ = a.value.sessionId;
    return {};
  }

  // Loads the page and returns once it has loaded.
  webtest::Response Go(const std::string& url) {
    struct Body {
      std::string url;
      static constexpr auto JsonFields() { return json::Fields(json::Field("url", &Body::url)); }
    };
    return Call("POST", Path("/url"), json::Encode(Body{url}));
  }

  // The page's connection state and the messages it lists.
  std::string State() { return Script<std::string>("return document.getElementById('state').textContent;"); }
  std::vector<std::string> Messages() {
    return Script<std::vector<std::string>>(
        "return Array.from(document.querySelectorAll('#log li'), e => e.textContent);");
  }

 private:
  template <typename T>
  T Script(const std::string& script) {
    struct Body {
      std::string script;
      std::vector<std::string> args;
      static constexpr auto JsonFields() {
        return json::Fields(json::Field("script", &Body::script), json::Field("args", &Body::args));
      }
    };
    webtest::Response r = Call("POST", Path("/execute/sync"), json::Encode(Body{script, {}}));
    Answer<T> a;
    EXPECT_FALSE(json::Decode(r.body, &a)) << r.status << " " << r.error << " " << r.body;
    return a.value;
  }

  std::string Path(const std::string& tail) const { return "/session/" + session_ + tail; }

  webtest::Response Call(std::string_view method, const std::string& target, std::string body = {}) {
    webtest::HttpClient client(port_, 60s);  // a browser's start takes seconds
    webtest::HeaderList headers;
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return client.Request(method, target, headers, std::move(body));
  }

  uint16_t port_;
  fs::path profile_;
  std::unique_ptr<testsupport::ChildProcess> driver_;
  std::string session_;
};

class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::RegisterDiscoveryServerPlugins(); }

  void SetUp() override {
    if (!fs::exists(kChromium) || !fs::exists(kChromeDriver)) {
      GTEST_SKIP() << "chromium or chromium-driver is not installed (scripts/setup installs them)";
    }
    testsupport::UseDataCenterFolder(dir_);
    SetDiscoveryTimings(testsupport::LoopbackDiscoveryTimings(2000ms));
    StartServer();
    browser_ = std::make_unique<Browser>(dir_.Path());
    std::string error = browser_->Open();
    ASSERT_EQ(error, "") << testsupport::ReadText(dir_.Path() / "chromedriver.err");
  }

  void TearDown() override {
    browser_.reset();
    if (device_) device_->Stop();
    if (loader_) (void)loader_->Stop();
    SetDiscoveryTimings({});
  }

  void StartServer() {
    const std::string config = testsupport::FrameworkObjects((dir_.Path() / "exception").string()) +
                               testsupport::PushServerObjects("{}") + testsupport::ReportRoadObject("websocket") +
                               testsupport::ReportRoadObjects() + testsupport::DiscoveryObject();
    vyx::testing::ResetObjects();
    loader_ = testsupport::NewLoader();
    ASSERT_TRUE(loader_);
    ASSERT_FALSE(loader_->Start(config));
    auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    links_ = std::dynamic_pointer_cast<vyx::ws::WebSocket>(vyx::FindObject("websocket"));
    ASSERT_TRUE(dc && links_);
    ASSERT_TRUE(dc->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_browser")).ok());
  }

  static std::string PageUrl(uint16_t pagePort) {
    return fmt::format("http://127.0.0.1:{}/push.html?port={}", pagePort, gFolder->httpPort);
  }

  // The first message the page lists that holds every one of `parts`.
  std::optional<std::string> WaitMessage(const std::vector<std::string>& parts, std::chrono::milliseconds timeout,
                                         const std::function<void()>& meanwhile = {}) {
    std::optional<std::string> found;
    testsupport::WaitFor(
        [&] {
          for (const std::string& m : browser_->Messages()) {
            bool all = true;
            for (const std::string& p : parts) all = all && m.find(p) != std::string::npos;
            if (all) found = m;
          }
          if (!found && meanwhile) meanwhile();
          return found.has_value();
        },
        timeout);
    return found;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<vyx::ws::WebSocket> links_;
  std::unique_ptr<Browser> browser_;
  std::unique_ptr<devicesim::SimDevice> device_;
};

TEST_F(BrowserTest, APageOfTheServerReceivesTheOnlinePushAndTheDeviceReport) {
  ASSERT_EQ(browser_->Go(PageUrl(gFolder->httpPort)).status, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return browser_->State() == "open"; }, 20s)) << browser_->State();
  ASSERT_TRUE(testsupport::WaitFor([&] { return links_->GetLinkCount() == 1; }, 10s));

  device_ = std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{"127.0.80.10"});
  ASSERT_FALSE(device_->Start());
  devicesim::Identity id;
  id.sn = "SN-BROWSER";
  id.mac = "02:00:00:00:80:0a";
  device_->ServeDiscovery(id);
  device_->SetChannel({.pingInterval = 200ms});
  ASSERT_TRUE(testsupport::WaitFor([&] { return !testsupport::PortFree(SOCK_DGRAM, gFolder->discoveryPort); }, 10s));

  // Devices announce themselves again and again; so does this one until seen.
  auto last = std::chrono::steady_clock::now() - 1h;
  std::optional<std::string> online = WaitMessage(
      {R"("eventType":"DeviceOnlineChange")", fmt::format(R"("ip":"{}","apiPort":"{}")", device_->Ip(), device_->Port()),
       R"("onlineStatus":1)"},
      30s, [&] {
        if (std::chrono::steady_clock::now() - last < 1s) return;
        last = std::chrono::steady_clock::now();
        (void)device_->Announce(gFolder->discoveryPort);
      });
  ASSERT_TRUE(online) << ::testing::PrintToString(browser_->Messages());
  EXPECT_THAT(*online, StartsWith(R"({"deviceKey":"","data":{"eventSender":"device","eventType":"DeviceOnlineChange")"));

  ASSERT_TRUE(device_->WaitChannels(1, 10s));
  ASSERT_FALSE(device_->SendFrame(R"({"eventSender":"dev","eventType":"browserCheck","eventData":{"n":7,"s":"ä<b>"}})"));
  std::optional<std::string> report = WaitMessage({"browserCheck"}, 10s);
  ASSERT_TRUE(report) << ::testing::PrintToString(browser_->Messages());
  EXPECT_EQ(*report, fmt::format(R"({{"deviceKey":"{}","data":{{"eventSender":"dev","eventType":"browserCheck",)"
                                 R"("eventData":{{"n":7,"s":"ä\u003cb\u003e"}}}}}})",  // "<" escaped as in every push
                                 device_->Key()));
  EXPECT_EQ(browser_->State(), "open");
}

TEST_F(BrowserTest, ThePageServedFromAnotherOriginIsRefused) {
  // The same page from a second server: another port is another origin.
  std::unique_ptr<web::HttpServer> other = web::NewHttpServer();
  ASSERT_FALSE(other->AddStatic("/", PYLORA_BROWSER_PAGE_DIR));
  ASSERT_FALSE(other->Listen("127.0.0.1:0"));
  ASSERT_EQ(browser_->Go(PageUrl(other->BoundPort())).status, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return browser_->State() != "connecting"; }, 20s));
  EXPECT_THAT(browser_->State(), StartsWith("closed 10"));  // never opened
  EXPECT_EQ(links_->GetLinkCount(), 0);
  EXPECT_THAT(browser_->Messages(), ElementsAre());

  // The server's own page, in the same browser, still connects.
  ASSERT_EQ(browser_->Go(PageUrl(gFolder->httpPort)).status, 200);
  EXPECT_TRUE(testsupport::WaitFor([&] { return browser_->State() == "open"; }, 20s)) << browser_->State();
  (void)other->ShutdownWithTimeout(1s);
}

}  // namespace
}  // namespace pylora
