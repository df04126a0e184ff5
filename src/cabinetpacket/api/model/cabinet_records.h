// Records that the receiving-card parameter builders read. Their fields come
// with the builders.
#pragma once

namespace pylora::cabinetpacket {

struct Bus {
  bool operator==(const Bus&) const = default;
};
struct ModuleBaseInfo {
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
