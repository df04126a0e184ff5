// The proxy components that serve devices of protocol "V1.0"; the proxy
// plug-in registers them.
#pragma once

#include "vyxcbb/vyxapi/object.h"

namespace pylora::proxy::v0_0 {

inline constexpr const char* kDeviceId = "go.pylora.protocolhandler.http.proxy.v0_0.device";
inline constexpr const char* kScreenId = "go.pylora.protocolhandler.http.proxy.v0_0.screen";
inline constexpr const char* kOutputId = "go.pylora.protocolhandler.http.proxy.v0_0.output";
inline constexpr const char* kInputId = "go.pylora.protocolhandler.http.proxy.v0_0.input";

inline constexpr const char* kDeviceObject = "protocolhandler.http.proxy.v0_0.device";
inline constexpr const char* kScreenObject = "protocolhandler.http.proxy.v0_0.screen";
inline constexpr const char* kOutputObject = "protocolhandler.http.proxy.v0_0.output";
inline constexpr const char* kInputObject = "protocolhandler.http.proxy.v0_0.input";

vyx::Creator DeviceCreator();
vyx::Creator ScreenCreator();
vyx::Creator OutputCreator();
vyx::Creator InputCreator();

}  // namespace pylora::proxy::v0_0
