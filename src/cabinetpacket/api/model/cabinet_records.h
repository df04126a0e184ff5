// Records that the receiving-card parameter builders read. Their fields come
// with the builders.
#pragma once

#include <cstdint>

namespace pylora::cabinetpacket {

// Where a module sits on its bus ("xCoordinate", "yCoordinate").
struct Coordinate {
  uint16_t XCoordinate = 0;
  uint16_t YCoordinate = 0;
  bool operator==(const Coordinate&) const = default;
};
struct Bus {
  pylora::cabinetpacket::Coordinate Coordinate;
  bool operator==(const Bus&) const = default;
};
struct ModuleBaseInfo {
  pylora::cabinetpacket::Bus Bus;
  bool operator==(const ModuleBaseInfo&) const = default;
};
struct CabinetStructureInfo {
  bool operator==(const CabinetStructureInfo&) const = default;
};
struct CorrectionSwitchInfo {
  bool operator==(const CorrectionSwitchInfo&) const = default;
};
struct FunctionSwitchInfo {
  bool operator==(const FunctionSwitchInfo&) const = default;
};
struct ThresholdInfo {
  bool operator==(const ThresholdInfo&) const = default;
};
struct CabinetFuncCfgInfo {
  bool operator==(const CabinetFuncCfgInfo&) const = default;
};

}  // namespace pylora::cabinetpacket
