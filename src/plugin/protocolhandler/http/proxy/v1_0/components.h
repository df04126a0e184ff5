// The proxy components that serve devices of protocol "V1.1"; the proxy
// plug-in registers them.
#pragma once

#include "vyxcbb/vyxapi/object.h"

namespace pylora::proxy::v1_0 {

inline constexpr const char* kDeviceId = "go.pylora.protocolhandler.http.proxy.v1_0.device";
inline constexpr const char* kScreenId = "go.pylora.protocolhandler.http.proxy.v1_0.screen";
inline constexpr const char* kCabinetId = "go.pylora.protocolhandler.http.proxy.v1_0.cabinet";
inline constexpr const char* kPresetId = "go.pylora.protocolhandler.http.proxy.v1_0.preset";

inline constexpr const char* kDeviceObject = "protocolhandler.http.proxy.v1_0.device";
inline constexpr const char* kScreenObject = "protocolhandler.http.proxy.v1_0.screen";
inline constexpr const char* kCabinetObject = "protocolhandler.http.proxy.v1_0.cabinet";
inline constexpr const char* kPresetObject = "protocolhandler.http.proxy.v1_0.preset";

vyx::Creator DeviceCreator();
vyx::Creator ScreenCreator();
vyx::Creator CabinetCreator();
vyx::Creator PresetCreator();

}  // namespace pylora::proxy::v1_0
