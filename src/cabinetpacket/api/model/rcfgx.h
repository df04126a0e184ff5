// The record of one imported rcfgx file.
#pragma once

#include <cstdint>
#include <string>

#include "cabinetpacket/api/model/cabinet_records.h"

namespace pylora::cabinetpacket {

// The cabinet description of an rcfgx file.
struct CabinetInfo {
  std::string Name;
  cabinetpacket::Size Size;
  std::string Producer;
  std::string Model;
  std::string Pitch;
  std::string Power;
  std::string Weight;
  std::string Width;  // pixel columns
  std::string Height;  // pixel rows
  bool operator==(const CabinetInfo&) const = default;
};

struct DriverChipType {
  std::string ChipCode;
  bool operator==(const DriverChipType&) const = default;
};

// The module description as the rcfgx XML holds it.
struct XMLModuleInfo {
  cabinetpacket::DriverChipType DriverChipType;
  std::string PixCols;
  std::string PixRows;
  std::string DecodeType;
  std::string DataGroup;
  std::string DataDirectType;
  std::string OEPolarity;
  std::string ScanType;
  bool operator==(const XMLModuleInfo&) const = default;
};

struct ModuleInfo : XMLModuleInfo {
  std::string Chip;
  bool operator==(const ModuleInfo&) const = default;
};

struct RcfgxFileInfo {
  int64_t ID = 0;
  int64_t CreateTime = 0;  // ms since 1970-01-01 UTC
  std::string Version;
  std::string FilePath;
  cabinetpacket::CabinetInfo CabinetInfo;
  cabinetpacket::ModuleInfo ModuleInfo;
  bool operator==(const RcfgxFileInfo&) const = default;
};

}  // namespace pylora::cabinetpacket
