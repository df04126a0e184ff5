// The module description record: one LED module of a cabinet, written as a
// small XML file and listed in a cabinet's configuration.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"

namespace pylora::cabinetpacket {

struct ModuleFileBody {
  std::string SavePath;  // the file to write; not part of the XML
  std::string Name;
  std::string ModuleType;
  uint32_t PixelCols = 0;
  uint32_t PixelRows = 0;
  std::string DriverChipType;
  std::string DataDirectType;
  uint8_t DriverChipNum = 0;
  std::string ScanType;
  std::string ProtocolType;
  std::string InterfaceType;
  uint32_t InterfaceSpeed = 0;
  uint8_t InterfaceNum = 0;
  std::string RgbCode;
  std::string MuxType;
  uint8_t MuxSelected = 0;
  std::string PointTableData;
  std::string Describe;

  bool operator==(const ModuleFileBody&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using M = ModuleFileBody;
    return json::Fields(Field("savePath", &M::SavePath), Field("Name", &M::Name), Field("ModuleType", &M::ModuleType),
                        Field("PixelCols", &M::PixelCols), Field("PixelRows", &M::PixelRows),
                        Field("DriverChipType", &M::DriverChipType), Field("DataDirectType", &M::DataDirectType),
                        Field("DriverChipNum", &M::DriverChipNum), Field("ScanType", &M::ScanType),
                        Field("ProtocolType", &M::ProtocolType), Field("InterfaceType", &M::InterfaceType),
                        Field("InterfaceSpeed", &M::InterfaceSpeed), Field("InterfaceNum", &M::InterfaceNum),
                        Field("RGBCode", &M::RgbCode), Field("MUXType", &M::MuxType),
                        Field("MUXSelected", &M::MuxSelected), Field("PointTableData", &M::PointTableData),
                        Field("Describe", &M::Describe));
  }
};

// The document: root element Config holding the module as element Module.
struct ModuleFileData {
  ModuleFileBody Module;
  bool operator==(const ModuleFileData&) const = default;
};

}  // namespace pylora::cabinetpacket
