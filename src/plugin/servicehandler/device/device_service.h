// The device service: answers the device service commands and, when it gets
// ready, makes this server's application id, which every device request and
// every device channel carries.
#pragma once

namespace pylora {

inline constexpr const char* kDeviceServiceId = "go.pylora.servicehandler.device.device";
inline constexpr const char* kDeviceServicePluginId = "go.pylora.servicehandler.device";
inline constexpr const char* kDeviceServiceObject = "servicehandler.device.device";
// The application id is this prefix and a random version-4 UUID.
inline constexpr const char* kAppIdPrefix = "Launcher_";

void RegisterDeviceServicePlugin();

}  // namespace pylora
