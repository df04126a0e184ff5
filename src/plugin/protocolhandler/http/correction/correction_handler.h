// The correction request handler: the coefficient routes, each decoding its
// typed body and forwarding it as one command to the correction service.
#pragma once

namespace pylora::httphandler {

inline constexpr const char* kCorrectionHandlerId = "go.pylora.protocolhandler.http.correction.correction";
inline constexpr const char* kCorrectionHandlerPluginId = "go.pylora.protocolhandler.correction";

void RegisterCorrectionHandlerPlugin();

}  // namespace pylora::httphandler
