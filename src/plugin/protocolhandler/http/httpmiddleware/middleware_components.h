// The cross-origin, recovery and (never installed) request logging middleware
// as framework components.
#pragma once

namespace pylora {

inline constexpr const char* kCorsMiddlewareId = "go.pylora.protocolhandler.http.httpmiddleware.cors";
inline constexpr const char* kRecoverMiddlewareId = "go.pylora.protocolhandler.http.httpmiddleware.recover";
inline constexpr const char* kTimingMiddlewareId = "go.pylora.protocolhandler.http.httpmiddleware.timing";

void RegisterHttpMiddlewarePlugin();

}  // namespace pylora
