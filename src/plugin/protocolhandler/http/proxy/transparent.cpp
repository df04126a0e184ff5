#include "plugin/protocolhandler/http/proxy/transparent.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "common/model/backup_info.h"
#include "common/model/device_record.h"
#include "common/model/own_address.h"
#include "common/request/async_device_client.h"
#include "common/request/device_http_client.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/forwarder.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/servicehandler/project/project_api.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::proxy {

namespace {

// Forwarding settings from the transparent proxy's parameter.
struct TransparentConfig {
  int64_t forwardTimeout = 0;  // seconds; 900 when not positive
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("forwardTimeout", &TransparentConfig::forwardTimeout));
  }
};

class Transparent final : public vyx::Component, public ITransparentProxy {
 public:
  Transparent() : vyx::Component(kTransparentId) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::SystemMessage) return OnSystemMessage(message);
    return vyx::ErrMessageTypeNotDefined;
  }

  vyx::Error TransparentProxy(web::Ctx& ctx) override { return Forward(ctx, ctx.OriginalUrl()); }
  vyx::Error TransparentProxyByURI(web::Ctx& ctx, std::string_view uri) override { return Forward(ctx, uri); }

  bool AllowTransparent(std::string_view method, std::string_view uri) override {
    return AllowTransparentRule(method, uri);
  }

  // The LCD application's request: to every device of the screens its body
  // names, or else a copy to the backup peer of its own device.
  std::pair<vyx::Error, bool> TransparentLCD(web::Ctx& ctx, std::string_view uri, std::string_view deviceKey) override {
    const std::string key(deviceKey);
    const std::string selfIp = model::GetSelpIp();
    L()->Info("transparentProxy t.getSelfIp() ={},", selfIp);
    if (IsInclude(ctx.OriginalUrl())) {
      vyx::Result<std::vector<std::string>> devices = ScreenDevices(ctx);
      if (!devices.ok()) return {devices.error(), false};
      L()->Info("listByScreenID ={},", devices->size());
      if (!devices->empty()) {
        BatchForward(ctx, devices.value(), uri);
        return {vyx::Error(), true};
      }
    }
    vyx::Result<Value> entry = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceInfo, {key})
                                           : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    if (!entry.ok()) {
      L()->Error("get device info error ={},", entry.error().Text());
      return {Response(ctx, InternalErr, nullptr, vyx::Error::New(fmt::format("invalid deviceKey :{}", key))), true};
    }
    const auto* device = entry.value().As<model::Device>();
    if (device == nullptr) {
      return {Response(ctx, InternalErr, nullptr,
                       vyx::Error::New(fmt::format("dispatcher get DataCenterMemDataDeviceInfo type error , data :{}",
                                                   entry.value().String()))),
              true};
    }
    vyx::Result<model::BackupInfo> pairing = PairingOf(selfIp + ":" + device->APIPort);
    if (!pairing.ok() || pairing->PeerDeviceKey.empty()) {
      L()->Info("not setup backup,uri={},deviceKey={}", uri, key);
    } else {
      BatchForward(ctx, {pairing->PeerDeviceKey}, uri);
    }
    return {vyx::Error(), false};
  }

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<IProject> project_{this, kProjectObject, "Project"};

 protected:
  vyx::Error OnObjectInit(const std::string& parm) override {
    TransparentConfig config;
    if (!parm.empty()) {
      if (vyx::Error e = json::Decode(parm, &config)) {
        return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
      }
    }
    if (config.forwardTimeout > 0) settings_.timeout = std::chrono::seconds(config.forwardTimeout);
    return {};
  }

  vyx::Error OnReady() override {
    vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetLogger(kDeviceLogGroup, ObjectName());
    if (!logger.ok()) return vyx::Error::Wrap(logger.error(), fmt::format("getLogger failed, err: {}", logger.error()));
    {
      std::lock_guard lock(logMu_);
      // Set once: the request path reads it without the lock from then on.
      if (!logReady_.load(std::memory_order_relaxed)) {
        log_ = logger.value();
        logReady_.store(true, std::memory_order_release);
      }
    }
    L()->Debug("http proxy group={}", kDeviceLogGroup);
    return {};
  }

 private:
  vyx::LoggerPtr L() const {
    if (logReady_.load(std::memory_order_acquire)) return log_;
    std::lock_guard lock(logMu_);
    return log_ ? log_ : Log();
  }

  vyx::Error Forward(web::Ctx& ctx, std::string_view uri) {
    if (AllowTransparent(ctx.Method(), uri)) {
      if (std::optional<vyx::Error> done = Mirror(ctx, uri)) return *done;
    }
    // The plain forward to one device: bodies pass through as they come.
    return Direct(ctx, uri, true);
  }

  // The mirroring step: a result when it finished the request, none when
  // the direct step follows.
  std::optional<vyx::Error> Mirror(web::Ctx& ctx, std::string_view uri) {
    const std::string key(ctx.Get(kDeviceKeyHeader));
    L()->Info("deviceKey = {},url={}", key, uri);
    const std::string requestIp(model::KeyAddress(key));
    if (IsLcdRequest(key, ctx.Get(kDeviceTypeHeader), ctx.Ip())) {
      auto [err, handled] = TransparentLCD(ctx, uri, key);
      if (err) {
        L()->Error("transparentProxy call sendHTTP err ={},", err);
        return err;
      }
      if (handled) return vyx::Error();
      L()->Info("transparent lcd here,deviceKey = {},url={}", key, uri);
      return std::nullopt;
    }

    vyx::Result<model::BackupInfo> pairing = PairingOf(key);
    L()->Info("requestIp={},peerIp={}", requestIp, pairing.ok() ? pairing->PeerDeviceKey : std::string());
    if (!pairing.ok()) {
      L()->Error("get backup info err ={}", pairing.error());
      return std::nullopt;
    }
    if (pairing->BackupMode == model::Independent) return std::nullopt;
    const std::string& peer = pairing->PeerDeviceKey;
    if (requestIp == model::KeyAddress(peer)) {
      L()->Info("peer device request not send any more");
      return std::nullopt;
    }
    if (!dataCenter_ || !dataCenter_->GetData(DataCenterMemDataDeviceInfo, {peer}).ok()) {
      L()->Info("deviceKey={} deleted", peer);
      return std::nullopt;
    }
    if (ctx.Method() == "POST" && uri == "/api/v1/device/backup/verify") {
      // The device checks first; the client gets the peer's answer.
      if (vyx::Error e = Direct(ctx, uri, false)) return e;
      BatchForward(ctx, {peer}, uri);
      return vyx::Error();
    }
    BatchForward(ctx, {peer}, uri);
    return std::nullopt;
  }

  vyx::Error Direct(web::Ctx& ctx, std::string_view uri, bool stream) {
    ctx.MutableRequestHeaders().Set(kNeedReportAllHeader, "");
    if (const std::string screen(ctx.Get(kCheckMinSnHeader)); !screen.empty()) return ScreenWide(ctx, uri, screen);
    const std::string key(ctx.Get(kDeviceKeyHeader));
    if (key.empty()) return {};
    if (vyx::Error e = SendTo(ctx, key, uri, stream)) {
      L()->Error("transparentProxy call sendHTTP err ={},", e);
      return e;
    }
    return {};
  }

  // A request meant once for a whole screen: the copy addressed to the
  // screen's smallest-serial device goes to every device of the screen, in
  // list order, until one fails; the other copies are answered at once.
  vyx::Error ScreenWide(web::Ctx& ctx, std::string_view uri, const std::string& screen) {
    if (!project_) {
      vyx::Error e = vyx::Error::New("project index not found");
      L()->Error("GetMinSnDeviceDeviceInScreen call sendHTTP err ={},", e);
      return e;
    }
    vyx::Result<std::string> minSn = project_->GetMinSnDeviceDeviceInScreen(screen);
    if (!minSn.ok()) {
      L()->Error("GetMinSnDeviceDeviceInScreen call sendHTTP err ={},", minSn.error());
      return minSn.error();
    }
    L()->Info("transparentProxy minSNDeviceKey is {}", minSn.value());
    if (ctx.Get(kDeviceKeyHeader) != minSn.value()) return Response(ctx, Success, nullptr);
    ctx.MutableRequestHeaders().Set(kFromKeyHeader, "pylora");
    const std::vector<std::string> devices = project_->GetDeviceListInScreen(screen);
    L()->Info("transparentProxy deviceList ={},", devices.size());
    for (const std::string& device : devices) {
      if (vyx::Error e = SendTo(ctx, device, uri)) {
        L()->Error("transparentProxy call sendHTTP err ={},", e);
        return e;
      }
    }
    return {};
  }

  // Copies to other devices, one at a time, in list order; the answer is
  // the last copy's, or an empty 200 after a failed last copy.
  void BatchForward(web::Ctx& ctx, const std::vector<std::string>& targets, std::string_view uri) {
    const bool lcd = IsLcdApp(ctx.Get(kDeviceTypeHeader), ctx.Ip());
    for (const std::string& target : targets) {
      L()->Info("send to device {}", target);
      if (lcd) {
        ctx.MutableRequestHeaders().Set(kFromKeyHeader, "tandrel");
      } else {
        ctx.MutableRequestHeaders().Set(kNeedReportAllHeader, "true");
      }
      if (vyx::Error e = SendTo(ctx, target, uri)) {
        L()->Error("transparentProxy call sendHTTP err ={},", e);
        ctx.ReplaceAnswer(200, {}, {});
      }
    }
  }

  vyx::Error SendTo(web::Ctx& ctx, const std::string& key, std::string_view uri, bool stream = false) {
    const vyx::LoggerPtr log = L();
    ForwardSettings settings = settings_;
    settings.stream = stream;
    // On the I/O thread the forward ends after this returns: its failure is
    // logged as the direct step logs one.
    Forwarder forwarder(
        SharedDeviceHttpClient(), &SharedAsyncDeviceHttpClient(), settings,
        [log](bool error, const std::string& line) {
          if (error) {
            log->Error("{}", line);
          } else {
            log->Info("{}", line);
          }
        },
        [log](const vyx::Error& e) { log->Error("transparentProxy call sendHTTP err ={},", e); });
    return forwarder.Forward(ctx, key, uri);
  }

  vyx::Result<std::vector<std::string>> ScreenDevices(web::Ctx& ctx) {
    vyx::Result<std::string_view> body = ctx.Body();
    if (!body.ok()) {
      L()->Error("{}", body.error());
      return body.error();
    }
    vyx::Result<NamedScreens> screens = ScreensInBody(body.value());
    if (!screens.ok()) {
      L()->Error("{}", screens.error());
      return screens.error();
    }
    return DevicesOfScreens(screens.value(), [this](const std::string& screen) {
      std::vector<std::string> devices = project_ ? project_->GetDeviceListInScreen(screen) : std::vector<std::string>{};
      for (const std::string& d : devices) L()->Info("GetDeviceListInScreen device={}", d);
      return devices;
    });
  }

  // The pairing record of a device key, read as the mirroring rules read it.
  vyx::Result<model::BackupInfo> PairingOf(const std::string& key) {
    L()->Info("getDeviceBackInfoFromDataCenter deviceKey={}", key);
    vyx::Result<Value> v = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceBackupInfo, {key})
                                       : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    if (!v.ok() || !v->HasValue()) {
      const std::string text = v.ok() ? std::string() : v.error().Text();
      L()->Error("getDeviceBackInfoFromDataCenter err {}", text);
      return OrvikErr(InternalErr, text);
    }
    const auto* info = v->As<model::BackupInfo>();
    if (info == nullptr) {
      L()->Error("getDeviceBackInfoFromDataCenter err {}", "assert BackupInfo to model.Device error.");
      return OrvikErr(InternalErr, "assert BackupInfo to model.Device error.");
    }
    return *info;
  }

  ForwardSettings settings_;
  mutable std::mutex logMu_;
  std::atomic<bool> logReady_{false};
  vyx::LoggerPtr log_;
};

}  // namespace

vyx::Creator TransparentCreator() { return vyx::MakeCreator<Transparent>(); }

}  // namespace pylora::proxy
