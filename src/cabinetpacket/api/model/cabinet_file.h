// The cabinet configuration record from which receiving-card configuration
// binaries and ".cfg" archives are made.
#pragma once

#include "cabinetpacket/api/model/cabinet_records.h"
#include "cabinetpacket/api/model/vyx_info.h"

namespace pylora::cabinetpacket {

// Its fields come with the configuration binary.
struct CabinetFileInfo {
  bool operator==(const CabinetFileInfo&) const = default;
};

}  // namespace pylora::cabinetpacket
