// A server that finds devices and tells its web clients, as tests start it:
// discovery's object and the timings that keep it on this host and quick.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "plugin/servicehandler/devicediscovery/device_discovery.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/server_config.h"

namespace testsupport {

// Discovery on this host only, reading a device after `probe`.
inline pylora::DiscoveryTimings LoopbackDiscoveryTimings(std::chrono::milliseconds probe) {
  pylora::DiscoveryTimings d;
  d.loopbackOnly = true;
  d.probe = probe;
  d.hwProbe = probe;
  return d;
}

// Discovery's parameter in tests: its monitor looks every second.
inline constexpr const char* kDiscoveryParm =
    R"({"deviceDiscoveryMonitorTimeout":1,"udpBufLen":1024,"deviceDiscoverPort":1,)"
    R"("maxDeviceDiscoveryLimit":100,"deviceDiscoverNetWork":"x"})";

// Device discovery's object.
inline std::string DiscoveryObject(std::string_view parm = kDiscoveryParm) {
  return ObjectTable(pylora::kDeviceDiscoveryId, pylora::kDeviceDiscoveryObject, parm);
}

// A device channel without a ping for a second is dropped.
inline void ShortenChannelTimings() {
  pylora::TransportTimings t;
  t.pingWindow = std::chrono::seconds(1);
  pylora::SetTransportTimings(t);
}

}  // namespace testsupport
