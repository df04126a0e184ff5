#include "plugin/protocolhandler/websocket/push_endpoint.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "common/model/own_address.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/websocket_settings.h"
#include "vyxcbb/vyxcore/bounded_tasks.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora {

namespace {

// A device's answer about its lock.
struct LockState {
  uint8_t Locked = 0;  // 1: locked
  std::string HostOccupancyIP;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("locked", &LockState::Locked), json::Field("ip", &LockState::HostOccupancyIP));
  }
};

struct DeviceLockInfo {
  std::string IP;
  std::string APIPort;
  std::string DeviceKey;
  LockState LockStatus;
};

// A device must answer a lock request within this; the release never waits for good.
constexpr auto kLockTimeout = std::chrono::seconds(3);

class Server final : public vyx::Component, public WebSocket, public std::enable_shared_from_this<Server> {
 public:
  Server() : vyx::Component(kPushEndpointId) {}

  vyx::Error Broadcast(std::string_view data) override {
    auto library = library_.get();
    if (!library) return vyx::Error::New("broadcast failed, err: no websocket server");
    if (vyx::Error e = library->Broadcast(data)) return vyx::Error::Wrap(e, fmt::format("broadcast failed, err: {}", e));
    return {};
  }

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::SystemMessage) return OnSystemMessage(message);
    return vyx::ErrMessageTypeNotDefined;
  }

  vyx::Inject<web::WebServer> webServer_{this, kWebServerObject, "WebServer"};
  vyx::Inject<vyx::ws::WebSocket> library_{this, "websocket", "WebSocket"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: return ObjectInit(message->GetData());
      case vyx::SystemReady: return Ready();
      case vyx::SystemRun: return Run();
      default: return {};
    }
  }

 private:
  vyx::Error ObjectInit(const std::any& data) {
    const std::string* text = std::any_cast<std::string>(&data);
    if (text == nullptr) return vyx::Error::New("data is not string");
    vyx::ws::WebSocketConfig config;
    if (!text->empty()) {
      if (vyx::Error e = json::Decode(*text, &config)) {
        return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
      }
    }
    std::lock_guard lock(mu_);
    config_ = std::move(config);
    return {};
  }

  vyx::Error Ready() {
    if (vyx::Error e = PrepareIdentity("getLoggerManager failed")) return e;
    vyx::ws::WebSocketConfig config;
    {
      std::lock_guard lock(mu_);
      // Other sites may connect only when the settings list them; the
      // library's own "any origin" default would let every web page a user
      // opens read the device pushes.
      allowedOrigins_ = config_.AllowOrigins;
      config = config_;
    }
    std::weak_ptr<Server> weak = weak_from_this();
    config.OnConnected = [weak](const vyx::ws::ConnPtr& conn, const vyx::ws::HttpInfo&) {
      if (auto self = weak.lock()) {
        self->Log()->Info("ws connect to pylora ,client is {{Local:{} Remote:{}}} ", conn->LocalAddr(), conn->RemoteAddr());
      }
    };
    config.OnPanic = [weak](const vyx::ws::ConnPtr& conn, const std::string& stack, const std::string& value) {
      if (auto self = weak.lock()) {
        self->Log()->Error("web remote addr [{}] error [{}], disconnect websocket. stackTrace: {}", conn->RemoteAddr(), value,
                           stack);
      }
    };
    config.OnDisconnected = [weak](const vyx::ws::ConnPtr& conn, const vyx::Error& err) {
      if (auto self = weak.lock()) self->Disconnected(*conn, err);
    };
    if (library_) (void)library_->Initializer(std::move(config));
    return {};
  }

  vyx::Error Run() {
    if (!webServer_) return vyx::ErrVYXObjectNotFound;
    std::weak_ptr<Server> weak = weak_from_this();
    webServer_->AddRouter("GET", kPushRoute, web::Handlers([weak](web::Ctx& c) -> vyx::Error {
                            auto self = weak.lock();
                            if (!self || !self->library_) return vyx::ErrVYXObjectNotFound;
                            std::vector<std::string> allowed;
                            {
                              std::lock_guard lock(self->mu_);
                              allowed = self->allowedOrigins_;
                            }
                            if (!vyx::ws::OriginAllowed(c.Get("Origin"), c.Get("Host"), allowed)) {
                              self->Log()->Warn("web client from origin {} refused", vyx::Quote(c.Get("Origin")));
                              return c.SendStatus(403);
                            }
                            return self->library_->UpgradeWeb(c);
                          }));
    return {};
  }

  void Disconnected(vyx::ws::IConn& conn, const vyx::Error& err) {
    Log()->Info("web disconnect {}->{}, error: {}", conn.LocalAddr(), conn.RemoteAddr(), err);
    if (events_) (void)events_->PostEvent(events_->AllocEvent(EventWebClientDisconnected, std::any(), ""));
    // One release at a time: disconnects during a release are covered by one
    // more release after it, which reads the device table afresh. A thousand
    // clients leaving at once cost two rounds of lock queries, not a thousand.
    {
      std::lock_guard lock(releaseMu_);
      if (releasing_) {
        releaseAgain_ = true;
        return;
      }
      releasing_ = true;
    }
    for (;;) {
      try {
        ReleaseOwnLocks();
      } catch (...) {
        Log()->Error("release of device locks failed: {}", vyx::PanicValue(std::current_exception()));
      }
      std::lock_guard lock(releaseMu_);
      if (!releaseAgain_) {
        releasing_ = false;
        return;
      }
      releaseAgain_ = false;
    }
  }

  std::vector<model::Device> DeviceList() {
    std::vector<model::Device> out;
    if (!dataCenter_) return out;
    auto table = dataCenter_->GetData(DataCenterMemDataDeviceInfo);
    if (!table.ok()) {
      Log()->Error("{}", table.error());
      return out;
    }
    if (!table->HasValue()) return out;
    const KeyMap* map = table->As<KeyMap>();
    if (map == nullptr) {
      Log()->Error("parse message from vyx message to imap.Map failed. data:{} ", vyx::Quote(table->String()));
      return out;
    }
    for (const auto& [key, value] : map->entries) {  // ascending by key
      if (const auto* d = value.As<model::Device>()) {
        out.push_back(*d);
      } else {
        Log()->Error("format device item to model.Device error.");
      }
    }
    return out;
  }

  // Frees every device lock this host holds, under any of its IPv4 addresses.
  void ReleaseOwnLocks() {
    const std::vector<model::Device> devices = DeviceList();
    std::mutex mu;
    std::vector<DeviceLockInfo> locked;
    // The lock queries run a bounded number at once, this task taking its share.
    vyx::ForEachBounded(devices.size(), vyx::kDefaultFanOut, [&](size_t i) {
      const model::Device& device = devices[i];
      auto lock = GetDeviceLock(device.DeviceKey);
      if (!lock.ok()) {
        Log()->Error("{}", lock.error());
        return;
      }
      if (lock->Locked != 1) return;
      std::lock_guard guard(mu);
      locked.push_back(DeviceLockInfo{device.IP, device.APIPort, device.DeviceKey, lock.value()});
    });
    auto own = model::GetLocalIPv4s();
    if (!own.ok()) {
      Log()->Error("{}", own.error());
      return;
    }
    for (const auto& info : locked) {
      for (const auto& ip : own.value()) {
        if (info.LockStatus.HostOccupancyIP != ip) continue;
        if (vyx::Error e = DeleteDeviceLock(info.DeviceKey)) {
          Log()->Error("device is {}, deleteDeviceLock request failed: {}", info.DeviceKey, e);
          Log()->Error("{}", e);
        }
      }
    }
  }

  vyx::Result<LockState> GetDeviceLock(const std::string& key) {
    HTTPContext req;
    req.URL = "http://" + key + "/api/v1/device/hw/lock";
    req.Method = "GET";
    req.ContentType = "application/json";
    req.Timeout = kLockTimeout;
    req.AnswerLimit = kSmallAnswerLimit;
    auto data = req.Request();
    if (!data.ok()) {
      Log()->Error("device is {}, getDeviceLock request failed: {}", key, data.error());
      return data.error();
    }
    LockState state;
    if (vyx::Error e = json::Decode(data.value(), &state)) {
      Log()->Error("getDeviceLock json.Unmarshal failed: {}", vyx::Quote(e.Text()));
      return OrvikErr(AnalysisFailed, e.Text());
    }
    return state;
  }

  vyx::Error DeleteDeviceLock(const std::string& key) {
    HTTPContext req;
    req.URL = "http://" + key + "/api/v1/device/hw/lock";
    req.Method = "DELETE";
    req.ContentType = "application/json";
    req.Timeout = kLockTimeout;
    req.AnswerLimit = kSmallAnswerLimit;
    return req.Request().error();
  }

  std::mutex releaseMu_;
  bool releasing_ = false;
  bool releaseAgain_ = false;
  std::mutex mu_;
  vyx::ws::WebSocketConfig config_;
  std::vector<std::string> allowedOrigins_;
};

}  // namespace

void RegisterPushEndpointPlugin() {
  vyx::PluginInfo p{"go.protocolhandler",
                    "1.0.0",
                    {{kPushEndpointId, "1.0.0",
                      [] {
                        // One instance per process: every creation hands out the same object.
                        static std::mutex mu;
                        static std::weak_ptr<Server> one;
                        std::lock_guard lock(mu);
                        auto s = one.lock();
                        if (!s) {
                          s = std::make_shared<Server>();
                          one = s;
                        }
                        return std::static_pointer_cast<vyx::Object>(s);
                      },
                      ""}}};
  if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
}

}  // namespace pylora
