// The real server with the MQTT bridge, started by the loader as the program
// runs it, with web clients on the bridge's WebSocket and a log sink.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/servicehandler/mqtt/bridge/fake_conn.h"
#include "plugin/servicehandler/mqtt/bridge/model.h"
#include "plugin/servicehandler/mqtt/bridge/plugin.h"
#include "support/capture_writer.h"
#include "support/child_process.h"
#include "support/program_folder.h"
#include "support/recorder.h"
#include "support/server_config.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/wait.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::mqtt {

using namespace std::chrono_literals;

inline testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

struct ServerSetup {
  std::string endpointParm;  // the endpoint's initialisation parameter
  std::string authURL = "http://127.0.0.1:1/mqtt/control/v2/";
  int64_t requestTimeout = 0;  // seconds of each cloud request; the default when 0
  std::string connManager = "go.cloud.mqtt.conn";  // the component of the connection manager
  bool clientManager = true;
  std::string clientParm{};  // the client manager's initialisation parameter
  bool recorder = false;  // subscribes to 90000 and 90001
  bool proxy = false;     // the device proxy's catch-all
};

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = (vyx::ws::RegisterWebSocketPlugin(), RegisterDataCenterPlugin(), RegisterWebServerPlugin(),
                              proxy::RegisterProxyPlugin(), RegisterMqttPlugin(), testsupport::RegisterRecorder(),
                              mqtttest::RegisterFakeConnPlugin(), true);
    (void)once;
  }

  void TearDown() override { Stop(); }

  void Stop() {
    clients_.clear();
    if (loader_) (void)loader_->Stop();
    loader_.reset();
    recorder_.reset();
  }

  void Start(const ServerSetup& s = {}) {
    Stop();
    std::string config = testsupport::FrameworkObjects((dir_.Path() / "dumps").string()) +
                         testsupport::WebServerObject() +
                         testsupport::ObjectTable(s.connManager, "go.cloud.mqtt.conn.name",
                                                  fmt::format(R"({{"authURL":"{}","requestTimeout":{}}})",
                                                              s.authURL, s.requestTimeout));
    if (s.clientManager) {
      config += testsupport::ObjectTable("go.cloud.mqtt.client", "go.cloud.mqtt.client.name", s.clientParm);
    }
    config += testsupport::ObjectTable("go.mqtt.websocketServer", "mqtt.websocketManager", s.endpointParm);
    if (s.recorder) config += testsupport::ObjectTable("go.test.recorder", "recorder");
    if (s.proxy) config += testsupport::ProxyObjects("v1_0", {}, "");
    vyx::testing::ResetObjects();
    log_ = std::make_shared<testsupport::CaptureWriter>();
    loader_ = testsupport::NewLoader(log_);
    ASSERT_TRUE(loader_);
    vyx::Error e = loader_->Start(config);
    ASSERT_FALSE(e) << e.Text();
    if (s.recorder) {
      recorder_ = std::dynamic_pointer_cast<testsupport::Recorder>(vyx::FindObject("recorder"));
      auto events = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
      ASSERT_TRUE(recorder_ && events);
      ASSERT_FALSE(events->RegisterHandler(EventMqttWsMessage, "recorder"));
      ASSERT_FALSE(events->RegisterHandler(EventMqttWsClosed, "recorder"));
    }
  }

  // A web client on `path`; fails the test when it cannot connect.
  webtest::LiveWsClient& Connect(const std::string& path = "/api/v1/mqtt/ws", const webtest::HeaderList& headers = {}) {
    auto c = webtest::LiveWsClient::Connect(port_, path, headers);
    EXPECT_TRUE(c) << "no WebSocket on " << path;
    if (!c) throw std::runtime_error("no WebSocket");
    clients_.push_back(std::move(c));
    return *clients_.back();
  }

  std::string Log() {
    vyx::SyncLogs();
    return log_->All();
  }
  bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return testsupport::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
  }
  size_t LogCount(const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  uint16_t port_ = gFolder->httpPort;
  testsupport::TempDir dir_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<testsupport::Recorder> recorder_;
  std::vector<std::unique_ptr<webtest::LiveWsClient>> clients_;
};

}  // namespace pylora::mqtt
