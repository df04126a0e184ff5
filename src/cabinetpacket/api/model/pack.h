// The request of the packing of vyx files.
#pragma once

namespace pylora::cabinetpacket {

// Its fields come with the packing.
struct PackVyxReq {
  bool operator==(const PackVyxReq&) const = default;
};

}  // namespace pylora::cabinetpacket
