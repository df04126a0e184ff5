// The record of one user-defined virtual cabinet.
#pragma once

namespace pylora::cabinetpacket {

// Its fields come with the virtual cabinets.
struct VirtualCabinetData {
  bool operator==(const VirtualCabinetData&) const = default;
};

}  // namespace pylora::cabinetpacket
