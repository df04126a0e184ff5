#include "common/model/device_record.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "common/model/orvik_error.h"

namespace pylora::model {

vyx::Error ValidateDeviceIP(std::string_view ip) {
  in_addr addr{};
  // inet_pton takes only four decimal parts of 0-255 without leading zeros.
  // A NUL would end the text early for inet_pton.
  if (ip.empty() || ip.size() > 15 || ip.find('\0') != std::string_view::npos ||
      ::inet_pton(AF_INET, std::string(ip).c_str(), &addr) != 1) {
    return OrvikErr(InvalidParam, fmt::format("invalid device address {:?}: not an IPv4 address", ip));
  }
  return {};
}

vyx::Error ValidateDevicePort(std::string_view port) {
  bool ok = !port.empty() && port.size() <= 5 && port.front() != '0';
  uint32_t value = 0;
  for (char c : port) {
    if (!ok) break;
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!ok || value < 1 || value > 65535) {
    return OrvikErr(InvalidParam,
                    fmt::format("invalid device port {:?}: not a decimal number from 1 to 65535", port));
  }
  return {};
}

vyx::Error ValidateDeviceAddress(std::string_view ip, std::string_view port) {
  if (vyx::Error err = ValidateDeviceIP(ip)) return err;
  return ValidateDevicePort(port);
}

vyx::Result<DeviceAddress> ParseDeviceKey(std::string_view key) {
  size_t colon = key.rfind(':');
  if (colon == std::string_view::npos) {
    return OrvikErr(InvalidParam, fmt::format("invalid device key {:?}: no port", key));
  }
  std::string_view ip = key.substr(0, colon);
  std::string_view port = key.substr(colon + 1);
  if (vyx::Error err = ValidateDeviceAddress(ip, port)) return err;
  return DeviceAddress{std::string(ip), std::string(port)};
}

}  // namespace pylora::model
