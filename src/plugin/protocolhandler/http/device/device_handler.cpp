#include "plugin/protocolhandler/http/device/device_handler.h"

#include <vector>

#include "common/util/astro/sunrise_table.h"
#include "common/util/ipLocation/ip_location.h"
#include "plugin/protocolhandler/http/handler/handler_component.h"
#include "plugin/protocolhandler/http/handler/reply_json.h"
#include "plugin/servicehandler/device/device_commands.h"

namespace pylora::httphandler {

namespace {

constexpr CommandRoute kRoutes[] = {
    {"GET", "/api/pylora/device/protocol-version", CmdCodeGetProtocolVersion, Input::kNone},
    {"GET", "/api/pylora/device/multifunc-card/light-sensor/info", CmdCodeGetAllLightSensor, Input::kNone},
    // The service keeps the bytes past the request: the command carries its own copy.
    {"PUT", "/api/pylora/device/cabinet/group/brightness/relativecontrol",
     CmdCodePutCabinetGroupBrightnessRelativeControl, Input::kDecodedBody},
    {"GET", "/api/pylora/device/check", CmdCodeCheckDevice, Input::kQuery, "ip"},
};

constexpr const char* kGroup = "/api/v1/pylora/device/";

constexpr CommandRoute kGroupRoutes[] = {
    {"GET", "device-list", CmdCodeGetDeviceList, Input::kNone},
    {"GET", "appid", CmdCodeGetDeviceAppID, Input::kNone},
    {"GET", "location", CmdCodeGetIPLocation, Input::kNone},
    {"POST", "sunrisetime", CmdCodeCalSunRiseDownTime, Input::kRawBody},
    {"POST", "cloud/bind", CmdCodePostCloudBind, Input::kRawBody},
    {"GET", "cloud/node", CmdCodeGetCloudNodeInfo, Input::kNone},
    {"GET", "cloud/url", CmdCodeGetCloudUrlInfo, Input::kNone},
};

class DeviceHandler final : public HandlerComponent {
 public:
  DeviceHandler() : HandlerComponent(kDeviceHandlerId, kDeviceHandlerId, FailureRule::kKeepReply) {}

 protected:
  void RegisterRouter(web::WebServer& server) override {
    for (const CommandRoute& r : kRoutes) server.AddRouter(r.method, r.path, CommandStep(r));
    auto group = server.AddGroupRouter(kGroup);
    for (const CommandRoute& r : kGroupRoutes) group->Add(r.method, r.path, CommandStep(r));
  }
};

void RegisterDeviceReplies() {
  RegisterReplyJson<DevList>();
  RegisterReplyJson<DevProtocolVersion>();
  RegisterReplyJson<LightSensorList>();
  RegisterReplyJson<DevAppID>();
  RegisterReplyJson<std::vector<astro::SunRiseDownInfo>>();
  RegisterReplyJson<iplocation::IPInfo>();
  RegisterReplyJson<std::vector<ResInfo>>();
}

}  // namespace

void RegisterDeviceHandlerPlugin() {
  RegisterDeviceReplies();
  RegisterHandlerPlugin(kDeviceHandlerPluginId, kDeviceHandlerId, vyx::MakeCreator<DeviceHandler>());
}

}  // namespace pylora::httphandler
