#include "plugin/protocolhandler/http/device/device_handler.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "common/json/json.h"
#include "common/model/cloud_records.h"
#include "common/model/orvik_error.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "common/util/astro/sunrise_table.h"
#include "common/util/ipLocation/ip_location.h"
#include "plugin/protocolhandler/http/device/profiling.h"
#include "plugin/protocolhandler/http/handler/handler_component.h"
#include "plugin/protocolhandler/http/handler/reply_json.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/device/device_commands.h"
#include "plugin/servicehandler/devicediscovery/device_discovery.h"
#include "vyxcbb/vyxapi/errors.h"

namespace pylora::httphandler {

namespace {

constexpr CommandRoute kProtocolVersion{"GET", "/api/pylora/device/protocol-version", CmdCodeGetProtocolVersion,
                                        Input::kNone};
constexpr CommandRoute kLightSensors{"GET", "/api/pylora/device/multifunc-card/light-sensor/info",
                                     CmdCodeGetAllLightSensor, Input::kNone};
// The service keeps the bytes past the request: the command carries its own copy.
constexpr CommandRoute kRelativeBrightness{"PUT", "/api/pylora/device/cabinet/group/brightness/relativecontrol",
                                           CmdCodePutCabinetGroupBrightnessRelativeControl, Input::kDecodedBody};
constexpr const char* kProfilingPath = "/api/pylora/device/profiling";
constexpr CommandRoute kCheck{"GET", "/api/pylora/device/check", CmdCodeCheckDevice, Input::kQuery, "ip"};
constexpr const char* kPushTestPath = "/api/pylora/device/zqk/websocket/test";

constexpr const char* kGroup = "/api/v1/pylora/device/";

constexpr CommandRoute kGroupHead[] = {
    {"GET", "device-list", CmdCodeGetDeviceList, Input::kNone},
    {"GET", "appid", CmdCodeGetDeviceAppID, Input::kNone},
};
constexpr CommandRoute kGroupTail[] = {
    {"GET", "location", CmdCodeGetIPLocation, Input::kNone},
    {"POST", "sunrisetime", CmdCodeCalSunRiseDownTime, Input::kRawBody},
    {"POST", "cloud/bind", CmdCodePostCloudBind, Input::kRawBody},
    {"GET", "cloud/node", CmdCodeGetCloudNodeInfo, Input::kNone},
    {"GET", "cloud/url", CmdCodeGetCloudUrlInfo, Input::kNone},
};

const vyx::Error& ErrPushTestLocalOnly = vyx::Error::Sentinel("push test is served to local clients only");
const vyx::Error& ErrPushTestOff = vyx::Error::Sentinel("push test is switched off");

struct DeviceHandlerConfig {
  std::string PushTestClients;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("pushTestClients", &DeviceHandlerConfig::PushTestClients));
  }
};

enum class PushTestClients { kLocal, kAny, kNone };

vyx::Error NotFound(const char* object) {
  return vyx::Error::Wrap(vyx::ErrVYXObjectNotFound, fmt::format("{} : {}", vyx::ErrVYXObjectNotFound, object));
}

class DeviceHandler final : public HandlerComponent {
 public:
  DeviceHandler() : HandlerComponent(kDeviceHandlerId, kDeviceHandlerId, FailureRule::kKeepReply) {}

  vyx::Inject<IDeviceDiscovery> discovery_{this, kDeviceDiscoveryObject, "IDeviceDiscovery"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};

 protected:
  // Parameter: {"pushTestClients": "local" (the default), "any" or "none"}.
  vyx::Error OnObjectInit(const std::string& parm) override {
    if (parm.empty()) return {};
    DeviceHandlerConfig config;
    if (vyx::Error e = json::Decode(parm, &config)) return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
    if (config.PushTestClients.empty() || config.PushTestClients == "local") {
      pushTestClients_ = PushTestClients::kLocal;
    } else if (config.PushTestClients == "any") {
      pushTestClients_ = PushTestClients::kAny;
    } else if (config.PushTestClients == "none") {
      pushTestClients_ = PushTestClients::kNone;
    } else {
      return vyx::Error::New(
          fmt::format("pushTestClients {:?}: must be \"local\", \"any\" or \"none\"", config.PushTestClients));
    }
    return {};
  }

  // In the order of the route table.
  void RegisterRouter(web::WebServer& server) override {
    for (const CommandRoute& r : {kProtocolVersion, kLightSensors, kRelativeBrightness}) {
      server.AddRouter(r.method, r.path, CommandStep(r));
    }
    server.AddRouter("GET", kProfilingPath, [this](web::Ctx& ctx) { return Profiling(ctx); });
    server.AddRouter(kCheck.method, kCheck.path, CommandStep(kCheck));
    server.AddRouter("POST", kPushTestPath, [this](web::Ctx& ctx) { return PushTest(ctx); });

    auto group = server.AddGroupRouter(kGroup);
    for (const CommandRoute& r : kGroupHead) group->Add(r.method, r.path, CommandStep(r));
    group->Get("close-udp", [this](web::Ctx& ctx) { return CloseUdp(ctx); });
    group->Post("ip-detectAdd", DiscoveryStep(&IDeviceDiscovery::IPDetectAdd));
    group->Post("ip-detectModify", DiscoveryStep(&IDeviceDiscovery::IPDetectModify));
    group->Post("ip-detectDelete", DiscoveryStep(&IDeviceDiscovery::IPDetectDelete));
    group->Post("manual-discovery", DiscoveryStep(&IDeviceDiscovery::IPManualDiscovery));
    for (const CommandRoute& r : kGroupTail) group->Add(r.method, r.path, CommandStep(r));
  }

 private:
  // Answers at once; the listener opens on its own task.
  vyx::Error Profiling(web::Ctx& ctx) {
    StartProfilingListener(ProgramPath::Instance().ProfilingPort(), Logger());
    return Response(ctx, Success, nullptr);
  }

  // The body goes to every web client as it is, unparsed. Anyone who can
  // post it can forge device reports, so only this host may by default.
  vyx::Error PushTest(web::Ctx& ctx) {
    vyx::Error refused;
    if (pushTestClients_ == PushTestClients::kNone) {
      refused = ErrPushTestOff;
    } else if (pushTestClients_ == PushTestClients::kLocal && !proxy::IsLoopbackAddress(ctx.Ip())) {
      refused = ErrPushTestLocalOnly;
    }
    if (refused) {
      Logger()->Warn("zqkWebsocketTest from {} refused: {}", ctx.Ip(), refused);
      return Response(ctx, InternalErr, nullptr, refused);
    }
    vyx::Result<std::string_view> body = ctx.Body();
    if (!body.ok()) return body.error();
    vyx::Error e = push_ ? push_->Broadcast(body.value()) : NotFound(kPushEndpointObject);
    if (e) {
      Logger()->Error("zqkWebsocketTest broadcast failed: {}", e);
      return Response(ctx, SendFailed, nullptr, e);
    }
    return Response(ctx, Success, std::string());
  }

  // A failure's explanation travels in the data.
  vyx::Error CloseUdp(web::Ctx& ctx) {
    vyx::Error e = discovery_ ? discovery_->CloseUdp() : NotFound(kDeviceDiscoveryObject);
    if (e) {
      Logger()->Error("closeUdp failed: {}", e);
      return Response(ctx, SendFailed, e.Text());
    }
    return Response(ctx, Success, std::string());
  }

  // Discovery reads the body and writes the answer itself.
  web::Handler DiscoveryStep(vyx::Error (IDeviceDiscovery::*op)(web::Ctx&)) {
    return [this, op](web::Ctx& ctx) -> vyx::Error {
      if (!discovery_) return Response(ctx, InternalErr, nullptr, NotFound(kDeviceDiscoveryObject));
      return ((*discovery_).*op)(ctx);
    };
  }

  PushTestClients pushTestClients_ = PushTestClients::kLocal;
};

void RegisterDeviceReplies() {
  RegisterReplyJson<DevList>();
  RegisterReplyJson<DevProtocolVersion>();
  RegisterReplyJson<LightSensorList>();
  RegisterReplyJson<DevAppID>();
  RegisterReplyJson<std::vector<astro::SunRiseDownInfo>>();
  RegisterReplyJson<iplocation::IPInfo>();
  RegisterReplyJson<std::vector<ResInfo>>();
  RegisterReplyJson<model::CloudNodeInfos>();
  RegisterReplyJson<model::CloudUrlList>();
}

}  // namespace

void RegisterDeviceHandlerPlugin() {
  RegisterDeviceReplies();
  RegisterHandlerPlugin(kDeviceHandlerPluginId, kDeviceHandlerId, vyx::MakeCreator<DeviceHandler>());
}

}  // namespace pylora::httphandler
