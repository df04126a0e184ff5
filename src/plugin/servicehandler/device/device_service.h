// The device service: answers the device service commands and, when it gets
// ready, makes this server's application id, which every device request and
// every device channel carries. Its plug-in also holds the watchdog feeder.
#pragma once

#include "plugin/servicehandler/device/device_commands.h"

namespace pylora {

inline constexpr const char* kDeviceServiceId = "go.pylora.servicehandler.device.device";
inline constexpr const char* kDeviceServicePluginId = "go.pylora.servicehandler.device";
inline constexpr const char* kDeviceServiceObject = "servicehandler.device.device";
// The application id is this prefix and a random version-4 UUID.
inline constexpr const char* kAppIdPrefix = "Launcher_";

// For objects made after the call (tests shorten the durations).
void SetDeviceServiceTimings(DeviceServiceTimings timings);

// Registers the device service and the watchdog feeder.
void RegisterDeviceServicePlugin();

}  // namespace pylora
