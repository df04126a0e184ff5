#include "plugin/protocolhandler/http/handler/handler_component.h"

#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/handler/reply_json.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::httphandler {

HandlerComponent::HandlerComponent(std::string componentId, std::string loggerGroup, FailureRule rule)
    : vyx::Component(std::move(componentId)), loggerGroup_(std::move(loggerGroup)), rule_(rule) {}

vyx::HandleResult HandlerComponent::HandleMessage(const vyx::MessagePtr& message) {
  if (!message) return vyx::ErrVYXMessageNullPtr;
  if (message->GetType() == vyx::SystemMessage) return OnSystemMessage(message);
  return vyx::ErrMessageTypeNotDefined;
}

vyx::Error HandlerComponent::OnSystemMessage(const vyx::MessagePtr& message) {
  switch (message->GetCode()) {
    case vyx::SystemObjectInit: {
      const std::string* parm = message->DataAs<std::string>();
      return OnObjectInit(parm ? *parm : std::string());
    }
    case vyx::SystemReady: {
      vyx::Result<std::string> name = vyx::GetObjectName(this);
      if (!name.ok()) {
        return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
      }
      objectName_ = name.value();
      vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetLogger(loggerGroup_, objectName_);
      if (!logger.ok()) {
        return vyx::Error::Wrap(logger.error(), fmt::format("systemMessage getLogger failed, err: {}", logger.error()));
      }
      logger_ = logger.value();
      return OnReady();
    }
    case vyx::SystemRun:
      if (!webServer_) return vyx::ErrVYXObjectNotFound;
      RegisterRouter(*webServer_);
      return {};
    default:
      return {};
  }
}

vyx::LoggerPtr HandlerComponent::Logger() const { return logger_ ? logger_ : vyx::DefaultLogger(); }

vyx::Error HandlerComponent::SetCommand(web::Ctx& ctx, std::any data, uint32_t code) {
  const std::string path = ctx.Path();
  vyx::HandleResult result;
  if (commands_) {
    result = commands_->SendCommand(commands_->AllocCommand(code, std::move(data), objectName_));
  } else {
    result = vyx::Error::Wrap(vyx::ErrVYXObjectNotFound, fmt::format("{} : commandDispatcher", vyx::ErrVYXObjectNotFound));
  }
  const vyx::MessagePtr& reply = result.value();
  vyx::Error written;
  if (result.error()) {
    Logger()->Error("{} {}", path, result.error());
    if (rule_ == FailureRule::kKeepReply && reply) {
      written = ReplyResponse(ctx, reply->GetCode(), reply->GetData(), result.error());
    } else {
      written = Response(ctx, InternalErr, nullptr, result.error());
    }
  } else if (!reply) {
    // A service answers through a reply message; none at all is its fault.
    vyx::Error none = vyx::Error::New(fmt::format("command {} gave no reply", code));
    Logger()->Error("{} {}", path, none);
    written = Response(ctx, InternalErr, nullptr, none);
  } else {
    written = ReplyResponse(ctx, reply->GetCode(), reply->GetData(), {});
  }
  if (written) Logger()->Error("{} response failed: {}", path, written);
  return written;
}

web::Handler HandlerComponent::CommandStep(const CommandRoute& route) {
  return [this, code = route.code, input = route.input, key = std::string(route.queryKey)](web::Ctx& ctx) {
    vyx::Result<std::any> data = CommandData(ctx, input, key);
    if (!data.ok()) return data.error();
    return SetCommand(ctx, std::move(data.value()), code);
  };
}

vyx::Result<std::any> CommandData(const web::Ctx& ctx, Input input, std::string_view queryKey) {
  switch (input) {
    case Input::kNone:
      return std::any();
    case Input::kDecodedBody: {
      vyx::Result<std::string_view> body = ctx.Body();
      if (!body.ok()) return body.error();
      return std::any(std::vector<uint8_t>(body.value().begin(), body.value().end()));
    }
    case Input::kRawBody:
      return std::any(std::vector<uint8_t>(ctx.RawBody().begin(), ctx.RawBody().end()));
    case Input::kQuery:
      return std::any(ctx.Query(queryKey));
  }
  return std::any();
}

vyx::Error ReplyResponse(web::Ctx& ctx, uint32_t code, const std::any& data, const vyx::Error& err) {
  vyx::Result<std::string> text = EncodeReplyData(data);
  if (!text.ok()) {
    // The client learns why its answer has no data; an empty 200 would say nothing.
    vyx::Error failed = OrvikErr(ResponseErr, text.error());
    (void)Response(ctx, ResponseErr, nullptr, failed);
    return failed;
  }
  return Response(ctx, static_cast<ErrCodeType>(code), json::RawMessage{std::move(text.value())}, err);
}

void RegisterHandlerPlugin(const std::string& pluginId, const std::string& componentId, vyx::Creator creator) {
  vyx::ComponentInfo component{componentId, "1.0.0", std::move(creator), ""};
  vyx::Error e = vyx::RegisterPlugin(vyx::PluginInfo{pluginId, "1.0.0", {component}});
  if (e.Is(vyx::ErrVYXPluginAdyExist)) e = vyx::GetComponentManager().RegisterComponent(component);
  if (e) vyx::ReportRegisterPluginError(e);
}

}  // namespace pylora::httphandler
