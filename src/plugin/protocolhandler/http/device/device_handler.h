// The device request handler: the web client's device-management routes
// under "/api/pylora/device/" and "/api/v1/pylora/device/". Most forward one
// command to the device service or the cloud service; the IP detector and
// manual discovery routes hand the request to device discovery, close-udp
// stops its listener, the push test broadcasts its body to every web client
// and the profiling route opens the status listener.
//
// Object parameter: {"pushTestClients": "local" | "any" | "none"}; who may
// use the push test ("local", loopback peers only, by default).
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
