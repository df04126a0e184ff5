// Device discovery (object "servicehandler.devicediscovery"): devices that
// announce themselves on the discovery port are probed over their HTTP API,
// get a channel, enter the device table (data tag 1) and are pushed to the
// web clients; a device whose channel falls silent is taken offline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

namespace web {
class Ctx;
}

inline constexpr const char* kDeviceDiscoveryPluginId = "go.pylora.servicehandler.devicediscovery";
inline constexpr const char* kDeviceDiscoveryId = "go.pylora.servicehandler.devicediscovery.devicediscovery";
inline constexpr const char* kDeviceDiscoveryObject = "servicehandler.devicediscovery";
inline constexpr const char* kDiscoveryGroup = "224.0.0.123";
// Tag 11 as this host writes it: no announced mac ever equals it.
inline constexpr const char* kNoMacAddr = "windows_no_mac_addr";

// The object's initialisation parameter.
struct DeviceDiscoveryConfig {
  int64_t MaxDeviceDiscoveryLimit = 0;  // accepted, no effect
  int64_t DeviceDiscoverPort = 0;       // the old folder layout's port
  std::string DeviceDiscoverNetWork;    // accepted, no effect
  int64_t DeviceDiscoveryMonitorTimeout = 0;  // seconds between liveness checks
  int64_t UDPBufLen = 0;                      // bytes read per datagram
  bool operator==(const DeviceDiscoveryConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("maxDeviceDiscoveryLimit", &DeviceDiscoveryConfig::MaxDeviceDiscoveryLimit),
                        json::Field("deviceDiscoverPort", &DeviceDiscoveryConfig::DeviceDiscoverPort),
                        json::Field("deviceDiscoverNetWork", &DeviceDiscoveryConfig::DeviceDiscoverNetWork),
                        json::Field("deviceDiscoveryMonitorTimeout",
                                    &DeviceDiscoveryConfig::DeviceDiscoveryMonitorTimeout),
                        json::Field("udpBufLen", &DeviceDiscoveryConfig::UDPBufLen));
  }
};

// Values taken when the parameter gives none (or a non-positive one).
inline constexpr int64_t kDefaultMonitorTimeout = 2;  // seconds
inline constexpr int64_t kDefaultUDPBufLen = 1024;

// Addresses the manual discovery set holds at most: each is probed every round.
inline constexpr size_t kMaxManualAddresses = 4096;

// Durations and knobs of discovery; tests shorten them.
struct DiscoveryTimings {
  std::chrono::milliseconds hwProbe{2000};  // hardware information
  std::chrono::milliseconds probe{3000};    // vendor check, versions, screen
  // Overrides "deviceDiscoveryMonitorTimeout" when not zero.
  std::chrono::milliseconds monitorPeriod{0};
  // Receive buffer asked for the listener: room for a burst of announcements.
  int receiveBuffer = 4 * 1024 * 1024;
  // Join the group on loopback interfaces only (tests stay on this host).
  bool loopbackOnly = false;
  // IP detectors and manual addresses are probed this often, at most this
  // many at once per round.
  std::chrono::milliseconds detectorPeriod{1000};
  std::chrono::milliseconds manualPeriod{1000};
  int detectorProbes = 10;
  int manualProbes = 100;
  // Devices brought online at once (each an exchange on the event loop, no
  // thread); the others wait their turn, in arrival order, one entry per
  // device address, up to bringOnlineQueue of them. A device in the table
  // whose services still read it holds no slot.
  int bringOnlines = 64;
  size_t bringOnlineQueue = 8192;
};
// Applies to discovery objects that run afterwards.
void SetDiscoveryTimings(const DiscoveryTimings& timings);

// Bodies of the operator's requests.
struct IPAddData {
  std::string IP;
  static constexpr auto JsonFields() { return json::Fields(json::Field("ip", &IPAddData::IP)); }
};
struct IPModifyData {
  std::string OldIp;
  std::string NewIp;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("oldIp", &IPModifyData::OldIp), json::Field("newIp", &IPModifyData::NewIp));
  }
};
struct IPListData {
  std::vector<std::string> IPList;
  static constexpr auto JsonFields() { return json::Fields(json::Field("ipList", &IPListData::IPList)); }
};

// What the HTTP device routes call. Every operation but CloseUdp reads the
// request's JSON body and answers in the envelope itself (status 200); the
// returned error is only that of writing the answer. Addresses must be
// IPv4 addresses: anything else is answered code 1 and not kept.
class IDeviceDiscovery {
 public:
  virtual ~IDeviceDiscovery() = default;
  // Stops the announcement listener for good; online devices stay online.
  // Gives no error.
  virtual vyx::Error CloseUdp() = 0;
  // {"ip"}: watches the address; answers the detector after one probe.
  virtual vyx::Error IPDetectAdd(web::Ctx& ctx) = 0;
  // {"ip"}: stops watching; an unknown address is no error.
  virtual vyx::Error IPDetectDelete(web::Ctx& ctx) = 0;
  // {"oldIp", "newIp"}: watches the new address in place of the old.
  virtual vyx::Error IPDetectModify(web::Ctx& ctx) = 0;
  // {"ipList"}: adds the addresses to the persisted manual list and removes
  // every detector.
  virtual vyx::Error IPManualDiscovery(web::Ctx& ctx) = 0;
};

void RegisterDeviceDiscoveryPlugin();

}  // namespace pylora
