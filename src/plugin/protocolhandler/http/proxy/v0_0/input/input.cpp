// The input handler of older-protocol ("V1.0") devices: the device's input
// sources, each with its status, as one input card.
#include <fmt/format.h>

#include "common/model/ports.h"
#include "common/modelv0_0/input.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v0_0/components.h"
#include "plugin/protocolhandler/http/proxy/v0_0/handler_base.h"
#include "plugin/protocolhandler/http/proxy/v0_0/input/input_card.h"
#include "vyxcbb/vyxapi/errors.h"

namespace pylora::proxy::v0_0 {

namespace {

class Input final : public HandlerBase, public IInput {
 public:
  Input() : HandlerBase(kInputId) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::SystemMessage) return OnSystemMessage(message);
    return vyx::ErrMessageTypeNotDefined;
  }

  HandlerResult GetInputcardInfo(web::Ctx& ctx) override {
    const OlderApi api = Api(std::string(ctx.Get(kDeviceKeyHeader)));
    vyx::Result<std::string> data = api.Ask("/api/v1/device/input/sources", "Get input ports request failed");
    if (!data.ok()) {
      return Response(ctx, InternalErr, nullptr, OrvikErr(InternalErr, "Get input ports request failed", data.error()));
    }
    vyx::Result<std::vector<model::PortParaInfo>> ports =
        api.Decode<std::vector<model::PortParaInfo>>(data.value(), "parseGetInputParaInfoRsp", InternalErr);
    if (!ports.ok()) return Response(ctx, InternalErr, nullptr, ports.error());

    // One question per source, in turn; a failed one reads as no signal.
    std::vector<tandrel::input::PortParaInfo> sources;
    sources.reserve(ports->size());
    for (const model::PortParaInfo& port : ports.value()) {
      vyx::Result<modelv0_0::input::SourceStatusInfo> status = api.Get<modelv0_0::input::SourceStatusInfo>(
          fmt::format("/api/v1/device/input/{}/status", port.ID), "get request failed: ", "parseGetInputStatusRsp");
      sources.push_back(ConvertInputSource(port, status.ok() ? status->SourceStatus : 0));
    }
    return Response(ctx, Success, std::vector<tandrel::input::InputCard>{BuildInputCard(std::move(sources))});
  }
};

}  // namespace

vyx::Creator InputCreator() { return vyx::MakeCreator<Input>(); }

}  // namespace pylora::proxy::v0_0
