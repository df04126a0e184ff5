// The server's record of one online device, kept in the data center's
// device table under its device key, and the checks that every address or
// port from outside passes before it becomes part of a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "tandrel/common/device.h"
#include "tandrel/common/report.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::model {

// Online status of a device.
inline constexpr uint8_t Offline = 0, Online = 1;
// Detection status of a watched address.
inline constexpr uint8_t DeviceNotFound = 0, DeviceOnline = 1, DeviceOffline = 2;
// The port every address under IP detection is probed and keyed on.
inline constexpr std::string_view kIPDetectPort = "8001";

struct Device {
  std::string IP;         // IPv4 address as text
  std::string APIPort;    // port of the HTTP API, as text
  std::string HTTPSPort;  // may be empty
  std::string Mac;
  double AuthType = 0;    // carried as announced
  uint8_t OnlineStatus = Offline;
  std::string SN;
  uint16_t ModelID = 0;
  int64_t LastUpdate = 0;  // last online or offline change, Unix seconds
  std::string DeviceKey;
  std::string ProtocolVersion;  // "V1.0" or "V1.1"
  std::string CapabilityVersion;
  tandrel::report::DeviceGroupInfoChangeMsg DeviceGroupInfo;
  tandrel::device::EDeviceWorkMode WorkMode = tandrel::device::EDeviceWorkModeOnline;
  std::string HwVersion;

  // IP + ":" + APIPort, unchecked: whoever filled the record has already
  // passed both through ValidateDeviceAddress.
  std::string ConstructDeviceKey() const { return IP + ":" + APIPort; }

  bool operator==(const Device&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ip", &Device::IP), json::Field("apiPort", &Device::APIPort),
                        json::Field("httpsPort", &Device::HTTPSPort), json::Field("mac", &Device::Mac),
                        json::Field("authType", &Device::AuthType), json::Field("onlineStatus", &Device::OnlineStatus),
                        json::Field("sn", &Device::SN), json::Field("modelID", &Device::ModelID),
                        json::Field("workMode", &Device::WorkMode));
  }
};
PYLORA_JSON_CODEC(Device);

// An address that the operator asked to watch.
struct IPDetectInfo {
  std::string IP;
  uint8_t DetectStatus = DeviceNotFound;
  std::string ControllerName;
  std::string ControllerType;
  bool Flag = false;
  bool IsReport = false;

  // IP + ":8001".
  std::string ConstructIPDetectKey() const { return IP + ":" + std::string(kIPDetectPort); }

  bool operator==(const IPDetectInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ip", &IPDetectInfo::IP), json::Field("detectStatus", &IPDetectInfo::DetectStatus),
                        json::Field("controllerName", &IPDetectInfo::ControllerName),
                        json::Field("controllerType", &IPDetectInfo::ControllerType),
                        json::Field("flag", &IPDetectInfo::Flag));
  }
};
PYLORA_JSON_CODEC(IPDetectInfo);

// A device key is later the host part of device URLs, so only a dotted
// IPv4 address and a decimal port 1-65535 (no sign, no leading zero) may
// go into one: "80@elsewhere" would aim requests at another host.
// Failure: InvalidParam with the reason.
vyx::Error ValidateDeviceIP(std::string_view ip);
vyx::Error ValidateDevicePort(std::string_view port);
vyx::Error ValidateDeviceAddress(std::string_view ip, std::string_view port);

struct DeviceAddress {
  std::string IP;
  std::string Port;
  bool operator==(const DeviceAddress&) const = default;
};

// Splits a device key from outside (a Device-Key header, say) at its last
// ":" and checks both parts.
vyx::Result<DeviceAddress> ParseDeviceKey(std::string_view key);

}  // namespace pylora::model
