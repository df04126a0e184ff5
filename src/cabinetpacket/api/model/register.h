// Records of the register scripts, OTP blocks and register checks.
#pragma once

namespace pylora::cabinetpacket {

// The OTP programming request; its fields come with the OTP blocks.
struct IcData {
  bool operator==(const IcData&) const = default;
};

// The result of a register check; its fields come with the check.
struct RegisterAckData {
  bool operator==(const RegisterAckData&) const = default;
};

}  // namespace pylora::cabinetpacket
