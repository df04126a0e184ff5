#include "plugin/servicehandler/mqtt/bridge/model.h"

#include <fmt/format.h>

#include "common/request/secret_mask.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::mqtt {

std::string FormatTopic(const TopicInfo& t) { return fmt::format("{{Topic:{} QoS:{}}}", t.Topic, t.QoS); }

std::string APIError::Error() const {
  if (!Details.empty()) return fmt::format("code: {}, message: {}, details: {}", Code, Message, Details);
  return fmt::format("code: {}, message: {}", Code, Message);
}

APIError NewAPIError(ErrorCode code, std::string message, std::string details) {
  return APIError{code, std::move(message), std::move(details)};
}

APIError NewInvalidParamError(std::string_view param) {
  return NewAPIError(ErrCodeInvalidParam, fmt::format("invalid parameter: {}", param));
}

APIError NewConnectionFailedError(std::string_view reason) {
  return NewAPIError(ErrCodeConnectionFailed, fmt::format("connection failed: {}", reason));
}

APIError NewAlreadyInitializedError() { return NewAPIError(ErrCodeAlreadyInitialized, "already initialized"); }

APIError NewNotInitializedError() { return NewAPIError(ErrCodeNotInitialized, "not initialized"); }

APIError NewUnmarshalError(std::string_view details) {
  return NewAPIError(ErrCodeUnmarshalFailed, "unmarshal failed", std::string(details));
}

APIError NewInternalError(std::string_view details) {
  return NewAPIError(ErrCodeInternalError, "internal error", std::string(details));
}

APIError NewResourceNotFoundError(std::string_view resource) {
  return NewAPIError(ErrCodeResourceNotFound, fmt::format("resource not found: {}", resource));
}

APIError NewUnknownCommandError(int64_t code) {
  return NewAPIError(ErrCodeUnknownCommand, fmt::format("unknown command: {}", code));
}

std::string EncodeAPIError(const APIError& e) {
  json::detail::Writer w;
  w.Raw("{\"code\":");
  w.Int(e.Code);
  w.Raw(",\"message\":");
  w.String(e.Message);
  if (!e.Details.empty()) {
    w.Raw(",\"details\":");
    w.String(e.Details);
  }
  w.Raw('}');
  return std::move(w.Out());
}

std::string FormatEvent(const WsEvent& e) {
  return fmt::format("{{{} {{{} {} {} {} {}}}}}", e.Conn ? e.Conn->RemoteAddr() : std::string("<nil>"), e.Msg.Type,
                     e.Msg.Code, e.Msg.ClientID, e.Msg.RequestID, e.Msg.Data.text);
}

std::string BlankPasswords(std::string_view text) { return MaskJsonMembers(text, "password", "\"\""); }

}  // namespace pylora::mqtt
