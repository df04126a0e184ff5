// The record of one imported rcfgx file.
#pragma once

#include <cstdint>
#include <string>

#include "cabinetpacket/api/model/cabinet_records.h"
#include "common/json/json.h"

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
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("name", &CabinetInfo::Name), json::Field("size", &CabinetInfo::Size),
                        json::Field("producer", &CabinetInfo::Producer), json::Field("model", &CabinetInfo::Model),
                        json::Field("pitch", &CabinetInfo::Pitch), json::Field("power", &CabinetInfo::Power),
                        json::Field("weight", &CabinetInfo::Weight), json::Field("pixelCols", &CabinetInfo::Width),
                        json::Field("pixelRows", &CabinetInfo::Height));
  }
};

struct DriverChipType {
  std::string ChipCode;
  bool operator==(const DriverChipType&) const = default;
};

// The module description as the rcfgx XML holds it (the chip code is not
// written in JSON).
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
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("pixelCols", &XMLModuleInfo::PixCols), json::Field("pixelRows", &XMLModuleInfo::PixRows),
                        json::Field("decodeType", &XMLModuleInfo::DecodeType),
                        json::Field("dataGroup", &XMLModuleInfo::DataGroup),
                        json::Field("layout", &XMLModuleInfo::DataDirectType),
                        json::Field("OEPolarity", &XMLModuleInfo::OEPolarity),
                        json::Field("scanType", &XMLModuleInfo::ScanType));
  }
};

struct ModuleInfo : XMLModuleInfo {
  std::string Chip;
  bool operator==(const ModuleInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("chip", &ModuleInfo::Chip), json::EmbedBase<XMLModuleInfo>());
  }
};

struct RcfgxFileInfo {
  int64_t ID = 0;
  int64_t CreateTime = 0;  // ms since 1970-01-01 UTC
  std::string Version;
  std::string FilePath;  // not in JSON
  cabinetpacket::CabinetInfo CabinetInfo;
  cabinetpacket::ModuleInfo ModuleInfo;
  bool operator==(const RcfgxFileInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &RcfgxFileInfo::ID), json::Field("createTime", &RcfgxFileInfo::CreateTime),
                        json::Field("version", &RcfgxFileInfo::Version),
                        json::Field("cabinetInfo", &RcfgxFileInfo::CabinetInfo),
                        json::Field("moduleInfo", &RcfgxFileInfo::ModuleInfo));
  }
};

}  // namespace pylora::cabinetpacket
