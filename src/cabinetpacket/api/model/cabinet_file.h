// The cabinet configuration record from which receiving-card configuration
// binaries and ".cfg" archives are made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cabinetpacket/api/model/cabinet_records.h"
#include "cabinetpacket/api/model/module_file.h"
#include "cabinetpacket/api/model/vyx_info.h"
#include "common/json/json.h"

namespace pylora::cabinetpacket {

// The three register scripts of a configuration; only Rcvparameter goes
// into the configuration binary.
struct ParameterAdjust {
  std::string Rcvparameter;
  std::string Registerreadparameter;
  std::string Registerwriteparameter;

  bool operator==(const ParameterAdjust&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("rcvparameter", &ParameterAdjust::Rcvparameter),
                        json::Field("registerreadparameter", &ParameterAdjust::Registerreadparameter),
                        json::Field("registerwriteparameter", &ParameterAdjust::Registerwriteparameter));
  }
};

struct ProgramBinding {
  std::string ProgramPath;

  bool operator==(const ProgramBinding&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("programPath", &ProgramBinding::ProgramPath)); }
};

struct CabinetFileInfo {
  std::optional<std::vector<ConfigFile>> ConfigFiles;  // key "files"
  pylora::cabinetpacket::BaseInfo BaseInfo;
  pylora::cabinetpacket::CabinetStructureInfo CabinetStructureInfo;
  pylora::cabinetpacket::CabinetFuncCfgInfo CabinetFuncCfgInfo;
  pylora::cabinetpacket::ParameterAdjust ParameterAdjust;
  pylora::cabinetpacket::ProgramBinding ProgramBinding;
  std::optional<std::vector<ModuleFileBody>> Modules;
  std::vector<uint32_t> Gamma8BitTable;
  std::vector<uint32_t> Gamma10BitTable;

  bool operator==(const CabinetFileInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using C = CabinetFileInfo;
    return json::Fields(Field("files", &C::ConfigFiles), Field("baseInfo", &C::BaseInfo),
                        Field("cabinetStructureInfo", &C::CabinetStructureInfo),
                        Field("cabinetFuncCfgInfo", &C::CabinetFuncCfgInfo),
                        Field("parameterAdjust", &C::ParameterAdjust), Field("programBinding", &C::ProgramBinding),
                        Field("modules", &C::Modules), Field("Gamma8BitTable", &C::Gamma8BitTable),
                        Field("Gamma10BitTable", &C::Gamma10BitTable));
  }
};

// The ".rcfgx2" entry of a configuration archive: the record without its
// file list and gamma tables.
struct Rcfgx2Record {
  pylora::cabinetpacket::BaseInfo BaseInfo;
  pylora::cabinetpacket::CabinetStructureInfo CabinetStructureInfo;
  pylora::cabinetpacket::CabinetFuncCfgInfo CabinetFuncCfgInfo;
  pylora::cabinetpacket::ParameterAdjust ParameterAdjust;
  pylora::cabinetpacket::ProgramBinding ProgramBinding;
  std::optional<std::vector<ModuleFileBody>> Modules;

  static constexpr auto JsonFields() {
    using json::Field;
    using R = Rcfgx2Record;
    return json::Fields(Field("baseInfo", &R::BaseInfo), Field("cabinetStructureInfo", &R::CabinetStructureInfo),
                        Field("cabinetFuncCfgInfo", &R::CabinetFuncCfgInfo),
                        Field("parameterAdjust", &R::ParameterAdjust), Field("programBinding", &R::ProgramBinding),
                        Field("modules", &R::Modules));
  }
};

}  // namespace pylora::cabinetpacket
