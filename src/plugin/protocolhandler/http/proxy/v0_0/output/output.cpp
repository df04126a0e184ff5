// The output handler of older-protocol ("V1.0") devices: every output port
// of the device in one list.
#include "common/model/ports.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v0_0/components.h"
#include "plugin/protocolhandler/http/proxy/v0_0/handler_base.h"
#include "plugin/protocolhandler/http/proxy/v0_0/output/output_ports.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "vyxcbb/vyxapi/errors.h"

namespace pylora::proxy::v0_0 {

namespace {

class Output final : public HandlerBase, public IOutput {
 public:
  Output() : HandlerBase(kOutputId) {}

  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<WebSocket> webSocket_{this, kPushEndpointObject, "WebSocket"};

  // Its handler tables stay empty: events find nothing, and commands are
  // refused as a message type it does not know.
  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::CommandMessage) return vyx::ErrMessageTypeNotDefined;
    return HandlerBase::HandleMessage(message);
  }

  HandlerResult GetAllPortsParaInfo(web::Ctx& ctx) override {
    const OlderApi api = Api(std::string(ctx.Get(kDeviceKeyHeader)));
    vyx::Result<std::string> data = api.Ask("/api/v1/device/output/ports", "Get output ports request failed");
    if (!data.ok()) {
      return Response(ctx, InternalErr, nullptr, OrvikErr(InternalErr, "Get output ports request failed", data.error()));
    }
    vyx::Result<std::vector<model::PortsPara>> ports =
        api.Decode<std::vector<model::PortsPara>>(data.value(), "parseGetOutputParaInfoRsp", InternalErr);
    if (!ports.ok()) return Response(ctx, InternalErr, nullptr, ports.error());
    return Response(ctx, Success, BuildOutputPorts(ports.value()));
  }
};

}  // namespace

vyx::Creator OutputCreator() { return vyx::MakeCreator<Output>(); }

}  // namespace pylora::proxy::v0_0
