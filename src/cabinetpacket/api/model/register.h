// Records of the register scripts, OTP blocks and register checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::cabinetpacket {

// The OTP programming request: one register content per slot, standard
// base64; bit i of RegisterCheckId selects slot i.
struct IcData {
  int64_t IcCheckId = 0;
  int64_t RegisterCheckId = 0;
  std::vector<std::string> RegisterContent;

  bool operator==(const IcData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("icCheckId", &IcData::IcCheckId),
                        json::Field("registerCheckId", &IcData::RegisterCheckId),
                        json::Field("registerContent", &IcData::RegisterContent));
  }
};

// The result of a register check: per slot the writes left (0 to 3), -1 for
// a slot not asked for, -2 for one asked for but not reported.
struct RegisterAckData {
  std::string RegisterName;
  std::vector<int> RestNum;

  bool operator==(const RegisterAckData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("registerName", &RegisterAckData::RegisterName),
                        json::Field("restNum", &RegisterAckData::RestNum));
  }
};

}  // namespace pylora::cabinetpacket
