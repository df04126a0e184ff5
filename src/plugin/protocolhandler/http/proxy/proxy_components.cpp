// The device proxy's components: the dispatcher that owns the catch-all
// "/api/" route and the register with the route tables of the two protocol
// versions; the transparent forwarder is in transparent.cpp.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <map>

#include "common/model/backup_info.h"
#include "common/model/device_record.h"
#include "common/request/device_http_client.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/forwarder.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/route_table.h"
#include "plugin/protocolhandler/http/proxy/transparent.h"
#include "plugin/protocolhandler/http/proxy/v0_0/components.h"
#include "plugin/protocolhandler/http/proxy/v1_0/components.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::proxy {

namespace {

// What the dispatcher asks the register before a request runs on the I/O thread.
class RouteKinds {
 public:
  enum class Kind {
    kNone,         // no table for the protocol's command, or nothing to forward with
    kForward,      // no row takes it: straight to the transparent proxy
    kRow,          // a row whose handler may block
    kNeverBlocks,  // a row whose handler never blocks
  };
  virtual ~RouteKinds() = default;
  // How the register answers `method` `url` of the protocol's command.
  virtual Kind KindOf(uint32_t code, std::string_view method, std::string_view url) const = 0;
};

// A device key whose host is an IP address: the event loop's client looks nothing up.
bool AddressKey(std::string_view key) {
  vyx::Result<DeviceUrl> url = ParseDeviceUrl(fmt::format("http://{}/", key));
  if (!url.ok()) return false;
  std::string host = url->host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  in6_addr any{};
  return inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

// One table per protocol version's command.
class Register final : public vyx::Component, public RouteKinds {
 public:
  Register() : vyx::Component(kRegisterId) {}

  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};
  vyx::Inject<v0_0::IScreen> v00Screen_{this, "protocolhandler.http.proxy.v0_0.screen"};
  vyx::Inject<v0_0::IOutput> v00Output_{this, "protocolhandler.http.proxy.v0_0.output"};
  vyx::Inject<v0_0::IDevice> v00Device_{this, "protocolhandler.http.proxy.v0_0.device"};
  vyx::Inject<v0_0::IInput> v00Input_{this, "protocolhandler.http.proxy.v0_0.input"};
  vyx::Inject<v1_0::IScreen> v10Screen_{this, "protocolhandler.http.proxy.v1_0.screen"};
  vyx::Inject<v1_0::IDevice> v10Device_{this, "protocolhandler.http.proxy.v1_0.device"};
  vyx::Inject<v1_0::ICabinet> v10Cabinet_{this, "protocolhandler.http.proxy.v1_0.cabinet"};
  vyx::Inject<v1_0::IPreset> v10Preset_{this, "protocolhandler.http.proxy.v1_0.preset"};

 protected:
  vyx::Error OnReady() override {
    AddCommandHandler(CmdCodeProtocolVersionV1_0, [this](const vyx::MessagePtr& m) { return Handle(m); });
    AddCommandHandler(CmdCodeProtocolVersionV1_1, [this](const vyx::MessagePtr& m) { return Handle(m); });
    if (vyx::Error e = RegisterHandlers(commands_.get().get(), events_.get().get())) {
      Log()->Error("{}", e);
      return {};
    }
    tables_[CmdCodeProtocolVersionV1_0] =
        MakeV0_0Table({v00Screen_.get(), v00Output_.get(), v00Device_.get(), v00Input_.get()});
    tables_[CmdCodeProtocolVersionV1_1] =
        MakeV1_0Table({v10Screen_.get(), v10Device_.get(), v10Cabinet_.get(), v10Preset_.get()});
    return {};
  }

 private:
  vyx::HandleResult Handle(const vyx::MessagePtr& m) {
    const uint32_t code = m->GetCode();
    auto it = tables_.find(code);
    if (it == tables_.end()) {
      std::string text = code == CmdCodeProtocolVersionV1_0   ? "CmdCodeProtocolVersionV1_0 not register router"
                         : code == CmdCodeProtocolVersionV1_1 ? "CmdCodeProtocolVersionV1_1 not register router"
                                                              : fmt::format("invalid CmdCodeProtocolVersion :{}", code);
      return WarpFastMessage(InternalErr, std::any(), vyx::Error::New(text));
    }
    const std::any& data = m->GetData();
    if (!data.has_value()) return WarpFastMessage(InternalErr, std::any(), vyx::Error::New("message data is nil"));
    web::Ctx* const* ctxp = std::any_cast<web::Ctx*>(&data);
    if (ctxp == nullptr || *ctxp == nullptr) {
      return WarpFastMessage(InternalErr, std::any(), vyx::Error::New("message ctx type invalid"));
    }
    web::Ctx& ctx = **ctxp;
    const bool v11 = code == CmdCodeProtocolVersionV1_1;
    if (const Route* row = it->second.Find(ctx.Method(), ctx.OriginalUrl())) {
      if (v11) {
        const std::string_view key = ctx.Get(kDeviceKeyHeader);
        if (key.empty()) return WarpFastMessage(InternalErr, std::any(), vyx::Error::New("header no device key"));
        ctx.Set(kDeviceKeyHeader, key);
      }
      if (vyx::Error e = row->handler(ctx)) {
        return WarpFastMessage(InternalErr, std::any(),
                               vyx::Error::New(fmt::format("handleDispatcherProtocolCommand getRouteHandle error :{}", e)));
      }
    } else {
      if (!transparent_) return WarpFastMessage(InternalErr, std::any(), vyx::Error::New("no transparent proxy"));
      if (vyx::Error e = transparent_->TransparentProxy(ctx)) {
        return WarpFastMessage(InternalErr, std::any(),
                               vyx::Error::New(fmt::format("handleDispatcherProtocolCommand TransparentProxy error :{}", e)));
      }
    }
    return v11 ? WarpFastMessage(Success, std::any()) : WarpFastMessage(Success, std::any(&ctx));
  }

 public:
  Kind KindOf(uint32_t code, std::string_view method, std::string_view url) const override {
    auto it = tables_.find(code);
    if (it == tables_.end()) return Kind::kNone;
    if (const Route* row = it->second.Find(method, url)) {
      return row->blocking == Blocking::kNever ? Kind::kNeverBlocks : Kind::kRow;
    }
    return transparent_ ? Kind::kForward : Kind::kNone;
  }

 private:
  std::map<uint32_t, RouteTable> tables_;
};

class Dispatcher final : public vyx::Component {
 public:
  Dispatcher() : vyx::Component(kDispatcherId) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::SystemMessage) return OnSystemMessage(message);
    return vyx::ErrMessageTypeNotDefined;
  }

  vyx::Inject<web::WebServer> webServer_{this, kWebServerObject, "WebServer"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<RouteKinds> register_{this, "protocolhandler.http.proxy.register", "Register"};

 protected:
  vyx::Error OnRun() override {
    if (!webServer_) return vyx::ErrVYXObjectNotFound;
    auto group = webServer_->AddGroupRouter("/api/");
    group->All("*", web::Handlers([this](web::Ctx& c) { return Dispatch(c); }));
    group->RunInlineWhen([this](const web::Ctx& c) { return RunsInline(c); });
    return {};
  }

 private:
  // Whether the request's chain surely never waits, from what is in memory:
  // the plain forward to one device, or a row whose handler never blocks
  // (the downloads). Then it runs on the I/O thread. Anything else (other
  // typed handlers, copies to peers and screens, the LCD application's
  // requests) runs on the worker pool as before.
  bool RunsInline(const web::Ctx& c) const {
    if (!dataCenter_ || !register_ || !commands_) return false;
    const std::string_view key = c.Get(kDeviceKeyHeader);
    if (key.empty() || !AddressKey(key)) return false;
    const std::string deviceKey(key);
    auto value = dataCenter_->GetData(DataCenterMemDataDeviceInfo, {deviceKey});
    if (!value.ok()) return false;
    const model::Device* device = value->As<model::Device>();
    if (device == nullptr) return false;
    uint32_t code = 0;
    if (device->ProtocolVersion == "V1.0") {
      code = CmdCodeProtocolVersionV1_0;
    } else if (device->ProtocolVersion == "V1.1") {
      code = CmdCodeProtocolVersionV1_1;
    } else {
      return false;
    }
    switch (register_->KindOf(code, c.Method(), c.OriginalUrl())) {
      case RouteKinds::Kind::kNeverBlocks:
        return true;
      case RouteKinds::Kind::kForward:
        return PlainForward(c, deviceKey);
      case RouteKinds::Kind::kRow:
      case RouteKinds::Kind::kNone:
        break;
    }
    return false;
  }

  // A forward to the one device only: no screen-wide request, no LCD
  // application's, no copy to a peer.
  bool PlainForward(const web::Ctx& c, const std::string& deviceKey) const {
    if (!c.Get(kCheckMinSnHeader).empty()) return false;
    if (IsLcdRequest(deviceKey, c.Get(kDeviceTypeHeader), c.Ip())) return false;
    if (AllowTransparentRule(c.Method(), c.OriginalUrl())) {
      // A paired device may get a copy sent to its peer first.
      auto pairing = dataCenter_->GetData(DataCenterMemDataDeviceBackupInfo, {deviceKey});
      if (pairing.ok() && pairing->HasValue()) {
        const auto* info = pairing->As<model::BackupInfo>();
        if (info == nullptr || info->BackupMode != model::Independent) return false;
      }
    }
    return true;
  }

  vyx::Error Dispatch(web::Ctx& c) {
    const std::string key(c.Get(kDeviceKeyHeader));
    if (key.empty()) return Response(c, InternalErr, nullptr, vyx::Error::New("header no device key"));
    auto value = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceInfo, {key})
                             : vyx::Result<Value>(vyx::ErrVYXObjectNotFound);
    if (!value.ok()) return Response(c, InternalErr, nullptr, vyx::Error::New(fmt::format("invalid deviceKey :{}", key)));
    const model::Device* device = value->As<model::Device>();
    if (device == nullptr) {
      return Response(c, InternalErr, nullptr,
                      vyx::Error::New(fmt::format("dispatcher get DataCenterMemDataDeviceInfo type error , data :{}",
                                                  value->String())));
    }
    uint32_t code = 0;
    if (device->ProtocolVersion == "V1.0") {
      code = CmdCodeProtocolVersionV1_0;
    } else if (device->ProtocolVersion == "V1.1") {
      code = CmdCodeProtocolVersionV1_1;
    } else {
      return Response(c, InternalErr, nullptr,
                      vyx::Error::New(fmt::format("invalid protocolCommandRegedit, ip :{} , protocolVersion :{}",
                                                  device->IP, device->ProtocolVersion)));
    }
    c.Set(kDeviceKeyHeader, key);
    if (!commands_) return {};
    auto reply = commands_->SendCommand(commands_->AllocCommand(code, std::any(&c), ObjectName()));
    if (reply.error()) Log()->Error("{} {}", c.Path(), reply.error());
    return {};
  }
};

}  // namespace

void RegisterProxyPlugin() {
  // The transparent forwarder is listed once: a repeated id would make the
  // component manager refuse the whole plug-in.
  vyx::PluginInfo p{kPluginId,
                    "1.0.0",
                    {{kTransparentId, "1.0.0", TransparentCreator(), ""},
                     {v0_0::kDeviceId, "1.0.0", v0_0::DeviceCreator(), ""},
                     {v0_0::kScreenId, "1.0.0", v0_0::ScreenCreator(), ""},
                     {kDispatcherId, "1.0.0", vyx::MakeCreator<Dispatcher>(), ""},
                     {kRegisterId, "1.0.0", vyx::MakeCreator<Register>(), ""},
                     {v0_0::kOutputId, "1.0.0", v0_0::OutputCreator(), ""},
                     {v1_0::kScreenId, "1.0.0", v1_0::ScreenCreator(), ""},
                     {v1_0::kDeviceId, "1.0.0", v1_0::DeviceCreator(), ""},
                     {v1_0::kPresetId, "1.0.0", v1_0::PresetCreator(), ""},
                     {v1_0::kCabinetId, "1.0.0", v1_0::CabinetCreator(), ""},
                     {v0_0::kInputId, "1.0.0", v0_0::InputCreator(), ""}}};
  if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
}

}  // namespace pylora::proxy
