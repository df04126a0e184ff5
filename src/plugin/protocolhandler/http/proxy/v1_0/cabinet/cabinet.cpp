// The cabinet handler of protocol "V1.1" devices: colour temperature and
// gamma of cabinets. Such requests are never mirrored, so on a backup pair
// the peer is told through its timestamp route that its data changed.
#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v1_0/components.h"
#include "plugin/protocolhandler/http/proxy/v1_0/handler_base.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::proxy::v1_0 {

namespace {

class Cabinet final : public HandlerBase, public ICabinet {
 public:
  Cabinet() : HandlerBase(kCabinetId, kWebServerId, true) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};

  HandlerResult PutColorTemperature(web::Ctx& ctx) override { return Put(ctx); }
  HandlerResult PutGamma(web::Ctx& ctx) override { return Put(ctx); }

 private:
  HandlerResult Put(web::Ctx& ctx) {
    const std::string key(ctx.Get(kDeviceKeyHeader));
    const bool local = IsLcdApp(ctx.Get(kDeviceTypeHeader), ctx.Ip());
    std::optional<model::BackupInfo> own = MutualPair(dataCenter_.get().get(), key, local, *Logger());
    if (vyx::Error e = transparent_ ? transparent_->TransparentProxy(ctx)
                                    : OrvikErr(InternalErr, "transparent proxy not found")) {
      return Response(ctx, InternalErr, nullptr, e);
    }
    if (own) {
      const std::string& peer = own->PeerDeviceKey;
      Logger()->Info("context url={}", fmt::format("http://{}/api/v1/device/timestamp", peer));
      vyx::Result<std::string> told = Ask("PUT", peer, "/api/v1/device/timestamp");
      if (!told.ok()) Logger()->Error("handlePutCabinetWhenBackup request failed: {}", told.error());
    }
    return Response(ctx, Success, nullptr);
  }
};

}  // namespace

vyx::Creator CabinetCreator() { return vyx::MakeCreator<Cabinet>(); }

}  // namespace pylora::proxy::v1_0
