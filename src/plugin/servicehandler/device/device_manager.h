// The optional manager of second-family devices (object
// "protocolhandler.http.k6proxy.devicemanager"); the device list shows its
// devices after the discovered ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {

inline constexpr const char* kDeviceManagerObject = "protocolhandler.http.k6proxy.devicemanager";

struct K6Device {
  std::string ID;
  std::string Name;
  std::string SN;
  std::string IP;
  uint16_t ModeID = 0;
  std::string Port;
  std::string MAC;
  std::string Version;
  std::string Addr;
};

class DeviceManager {
 public:
  virtual ~DeviceManager() = default;
  virtual vyx::Result<std::vector<K6Device>> GetK6Devices() = 0;
};

}  // namespace pylora
