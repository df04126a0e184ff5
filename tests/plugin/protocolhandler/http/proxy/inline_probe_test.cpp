// Which requests the proxy's components, started by the loader behind the
// real HTTP server, forward on the connection's I/O thread: only the plain
// forward to one device; everything else keeps the worker pool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/model/backup_info.h"
#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "support/devicesim/sim_device.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/event_loop.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora::proxy {
namespace {

using namespace std::chrono_literals;
using webtest::Fetch;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

// Where each request's chain ran, by path; and a route of another component
// under "/api/".
std::mutex gMu;
std::vector<std::pair<std::string, bool>> gRan;

class Watch final : public vyx::Component {
 public:
  Watch() : vyx::Component("go.test.inlinewatch") {}
  vyx::Inject<web::WebServer> webServer_{this, kWebServerObject, "WebServer"};

 protected:
  vyx::Error OnRun() override {
    if (!webServer_) return vyx::ErrVYXObjectNotFound;
    webServer_->AddMiddleware("/", web::Handlers([](web::Ctx& c) {
      {
        std::lock_guard lock(gMu);
        gRan.emplace_back(c.Path(), c.OnIoThread());
      }
      return c.Next();
    }));
    webServer_->AddRouter("GET", "/api/v1/test/own", web::Handlers([](web::Ctx& c) { return c.SendString("own"); }));
    return {};
  }
};

// A V1.1 device handler whose GetHw answers on its own.
class LocalHw : public vyx::Component, public v1_0::IDevice {
 public:
  LocalHw() : vyx::Component("go.test.inlinehw") {}
  HandlerResult GetHw(web::Ctx& ctx) override { return Response(ctx, Success, std::string("local hw")); }
  HandlerResult DeleteBackup(web::Ctx&) override { return {}; }
  HandlerResult GetBackup(web::Ctx&) override { return {}; }
  HandlerResult GetFirmware(web::Ctx&) override { return {}; }
  HandlerResult GetLog(web::Ctx&) override { return {}; }
  HandlerResult SetBackup(web::Ctx&) override { return {}; }
  HandlerResult SetBackupDoc(web::Ctx&) override { return {}; }
  HandlerResult SetProjectDoc(web::Ctx&) override { return {}; }
};

class InlineProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = [] {
      RegisterDataCenterPlugin();
      RegisterWebServerPlugin();
      RegisterProxyPlugin();
      vyx::PluginInfo p{"go.test.inline",
                        "1.0.0",
                        {{"go.test.inlinewatch", "1.0.0", vyx::MakeCreator<Watch>(), ""},
                         {"go.test.inlinehw", "1.0.0", vyx::MakeCreator<LocalHw>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    (void)once;
    vyx::testing::ResetObjects();
    const std::string config =
        testsupport::FrameworkObjects("", {.exceptionManager = false}) + testsupport::WebServerObject() +
        testsupport::ObjectTable("go.test.inlinewatch", "test.inlinewatch") +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.transparent",
                                 "protocolhandler.http.proxy.transparent") +
        testsupport::ObjectTable("go.test.inlinehw", "protocolhandler.http.proxy.v1_0.device") +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.register", "protocolhandler.http.proxy.register") +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.dispatcher",
                                 "protocolhandler.http.proxy.dispatcher");
    loader_ = testsupport::NewLoader();
    ASSERT_FALSE(loader_->Start(config));
    dataCenter_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    ASSERT_TRUE(device_.Start().IsNil());
    lcd_ = std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{.ip = "127.0.0.1"});
    ASSERT_TRUE(lcd_->Start().IsNil());
    for (auto* d : {&device_, lcd_.get()}) {
      d->On("GET", "/api/v1/device/info", devicesim::Answer::Text("device info"));
      d->On("PUT", "/api/v1/screen/brightness", devicesim::Answer::Text("device put"));
      d->On("PUT", "/api/v1/device/info", devicesim::Answer::Text("device put"));
      d->On("PUT", "/api/v1/device/hw/lock", devicesim::Answer::Text("device put"));
    }
    std::lock_guard lock(gMu);
    gRan.clear();
  }
  void TearDown() override {
    if (loader_) (void)loader_->Stop();
  }

  void AddDevice(const std::string& key, const std::string& version) {
    model::Device d;
    auto addr = model::ParseDeviceKey(key);
    ASSERT_TRUE(addr.ok());
    d.IP = addr->IP;
    d.APIPort = addr->Port;
    d.DeviceKey = key;
    d.ProtocolVersion = version;
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }
  void Pair(const std::string& key, model::BackupMode mode, const std::string& peer) {
    model::BackupInfo info;
    info.BackupMode = mode;
    info.PeerDeviceKey = peer;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceBackupInfo, info, {key}).ok());
  }

  // Where the chain of the last request to `path` ran; nullopt when none ran.
  std::optional<bool> RanInline(const std::string& path) {
    std::lock_guard lock(gMu);
    for (auto it = gRan.rbegin(); it != gRan.rend(); ++it) {
      if (it->first == path) return it->second;
    }
    return std::nullopt;
  }

  uint16_t port_ = gFolder->httpPort;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dataCenter_;
  devicesim::SimDevice device_{{.ip = "127.0.0.5"}};
  std::unique_ptr<devicesim::SimDevice> lcd_;
};

TEST_F(InlineProbeTest, OnlyThePlainForwardToOneDeviceRunsOnTheIoThread) {
  const std::string key = device_.Key();
  const std::string peerKey = "127.0.0.6:1";
  AddDevice(key, "V1.1");
  AddDevice(peerKey, "V1.1");
  AddDevice("127.0.0.8:1", "V2.0");
  AddDevice(lcd_->Key(), "V1.0");
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* method;
    std::string path;
    webtest::HeaderList headers;
    std::string body;
    bool onIoThread;
    std::string answer;  // empty: not checked
  };
  const std::string large(300 * 1024, 'b');
  const Case cases[] = {
      {"a plain GET", {}, "GET", "/api/v1/device/info", {{"Device-Key", key}}, "", true, "device info"},
      {"a V1.0 device's plain GET", {}, "GET", "/api/v1/device/info?x=1", {{"Device-Key", lcd_->Key()}}, "", true,
       "device info"},
      {"a PUT of an unpaired device", {}, "PUT", "/api/v1/device/info", {{"Device-Key", key}}, "1", true, "device put"},
      {"a mirrored PUT of an unpaired device", {}, "PUT", "/api/v1/screen/brightness", {{"Device-Key", key}}, "1",
       true, "device put"},
      {"a mirrored PUT of an independent device", [&] { Pair(key, model::Independent, ""); }, "PUT",
       "/api/v1/screen/brightness", {{"Device-Key", key}}, "1", true, "device put"},
      {"a mirrored PUT of a paired device", [&] { Pair(key, model::Master, peerKey); }, "PUT",
       "/api/v1/screen/brightness", {{"Device-Key", key}}, "1", false, ""},
      {"a GET of a paired device", {}, "GET", "/api/v1/device/info", {{"Device-Key", key}}, "", true, "device info"},
      {"a PUT of a paired device never mirrored", {}, "PUT", "/api/v1/device/hw/lock", {{"Device-Key", key}}, "1", true,
       "device put"},
      {"a typed route", {}, "GET", "/api/v1/device/hw", {{"Device-Key", key}}, "", false,
       R"({"code":0,"data":"local hw","message":"Success"})"},
      {"a screen-wide request", {}, "GET", "/api/v1/device/info",
       {{"Device-Key", key}, {"Check-Minsn-Screenid-Key", "s1"}}, "", false, ""},
      {"the LCD application's request", {}, "GET", "/api/v1/device/info",
       {{"Device-Key", lcd_->Key()}, {"Device-Type", "LCDAPP"}}, "", false, "device info"},
      {"no device key", {}, "GET", "/api/v1/device/info", {}, "", false, ""},
      {"an unknown device", {}, "GET", "/api/v1/device/info", {{"Device-Key", "127.0.0.9:1"}}, "", false, ""},
      {"an unknown protocol", {}, "GET", "/api/v1/device/info", {{"Device-Key", "127.0.0.8:1"}}, "", false, ""},
      {"another component's route", {}, "GET", "/api/v1/test/own", {{"Device-Key", key}}, "", false, "own"},
      {"a body beyond the stream buffer", {}, "PUT", "/api/v1/device/info", {{"Device-Key", key}}, large, false,
       "device put"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    webtest::Response r = Fetch(port_, c.method, c.path, c.headers, c.body);
    EXPECT_NE(r.status, 0) << r.error;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    const std::string path = c.path.substr(0, c.path.find('?'));
    EXPECT_EQ(RanInline(path), c.onIoThread);
  }
}

TEST_F(InlineProbeTest, TheDownloadsOfAV11DeviceRunOnTheIoThread) {
  const std::string key = device_.Key();
  AddDevice(key, "V1.1");
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    bool onIoThread;
  };
  const Case cases[] = {
      {"the log", "/api/v1/device/hw/log", "", true},
      {"the firmware", "/api/v1/device/firmware/upgrade.img", "", true},
      {"a body beyond the stream buffer", "/api/v1/device/hw/log", std::string(300 * 1024, 'b'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(gMu);
      gRan.clear();
    }
    webtest::Response r = Fetch(port_, "GET", c.path, {{"Device-Key", key}}, c.body);
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(RanInline(c.path), c.onIoThread);
  }
}

// A log writer on a latch: the logger manager's writer stops in it, as on a
// stalled disk, until the test opens the latch; then it keeps what it gets.
class LatchedLog final : public vyx::IWriter {
 public:
  vyx::Error Close() override { return {}; }
  vyx::Result<size_t> Write(std::string_view bytes) override {
    std::unique_lock lock(mu_);
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    text_.append(bytes);
    return bytes.size();
  }
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return held_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The counts of the notices of lost lines.
  std::vector<size_t> LostCounts() {
    std::lock_guard lock(mu_);
    std::vector<size_t> counts;
    const std::string tail = fmt::format(fmt::runtime(vyx::LoggerManager::kLostNotice), "").substr(1);
    for (size_t from = 0, nl; (nl = text_.find('\n', from)) != std::string::npos; from = nl + 1) {
      const std::string line = text_.substr(from, nl - from);
      size_t n = 0;
      if (line.ends_with(tail) && std::sscanf(line.c_str(), "%zu", &n) == 1) counts.push_back(n);
    }
    return counts;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool open_ = false;
  std::string text_;
};

TEST_F(InlineProbeTest, WithTheLogWriterHeldProxiedRequestsAreAnsweredAndTheLostLinesCountedAfterwards) {
  const std::string key = device_.Key();
  AddDevice(key, "V1.1");
  auto log = std::make_shared<LatchedLog>();
  vyx::ILoggerManager& logs = vyx::GetLoggerManager();
  ASSERT_FALSE(logs.AddRule("", vyx::Level::Trace, vyx::Level::Fatal, log, vyx::NewLogFormat("%M")));
  struct Release {
    LatchedLog& log;
    ~Release() {
      log.Open();
      (void)vyx::GetLoggerManager().RemoveRule("");
    }
  } release{*log};
  vyx::DefaultLogger()->Info("the writer stops here");
  ASSERT_TRUE(log->WaitHeld());
  // Fill the record queue and lose one more line. Marked as an event loop's,
  // this thread gives up where it would wait for room.
  vyx::MarkEventLoopThread();
  for (size_t i = 0; i <= vyx::LoggerManager::LogBufferLength; ++i) vyx::DefaultLogger()->Info("filler {}", i);
  vyx::MarkEventLoopThread(false);

  // The forward runs on the I/O thread and logs there as it goes: its lines
  // are lost, its answers come all the same.
  constexpr size_t kRequests = 5;
  for (size_t i = 0; i < kRequests; ++i) {
    webtest::Response r = Fetch(port_, "GET", "/api/v1/device/info", {{"Device-Key", key}});
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, "device info");
    EXPECT_EQ(RanInline("/api/v1/device/info"), true);
  }

  log->Open();
  vyx::SyncLogs();
  // The filler's line and at least a forward's first and last line each.
  size_t lost = 0;
  for (size_t n : log->LostCounts()) lost += n;
  EXPECT_GE(lost, 1 + 2 * kRequests);
}

}  // namespace
}  // namespace pylora::proxy
