// The device request handler: the web client's device-management routes
// under "/api/pylora/device/" and "/api/v1/pylora/device/", each forwarding
// one command to the device service or the cloud service.
#pragma once

#include <cstdint>

namespace pylora::httphandler {

inline constexpr const char* kDeviceHandlerId = "go.pylora.protocolhandler.http.device.device";
inline constexpr const char* kDeviceHandlerPluginId = "go.pylora.protocolhandler.devicediscovery";

// Commands of the cloud service.
inline constexpr uint32_t CmdCodePostCloudBind = 107;
inline constexpr uint32_t CmdCodeGetCloudNodeInfo = 108;
inline constexpr uint32_t CmdCodeGetCloudUrlInfo = 109;

void RegisterDeviceHandlerPlugin();

}  // namespace pylora::httphandler
