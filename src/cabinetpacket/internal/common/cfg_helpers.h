// Helpers shared by the library queries and the record builders: the
// identity match of cabinet configurations, the bus order of modules and
// the number readers whose error texts reach callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cabinetpacket/api/model/cabinet_records.h"
#include "cabinetpacket/api/model/vyx_info.h"

namespace pylora::cabinetpacket {

// The position of the first configuration whose identity equals cfgParam in
// all six fields (texts byte for byte); -1 when none.
int GetCfgIndex(const std::vector<CabinetConfigInfo>& cfgFiles, const CabinetFileParam& cfgParam);

// Modules in bus order: ascending XCoordinate, then ascending YCoordinate
// (unsigned). Modules at the same place keep no defined order.
class ModelBaseInfoList {
 public:
  explicit ModelBaseInfoList(std::vector<ModuleBaseInfo>& modules) : modules_(modules) {}

  size_t Len() const { return modules_.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j);
  // Sorts the modules in place (not stable).
  void Sort();

 private:
  std::vector<ModuleBaseInfo>& modules_;
};

// A decimal integer: an optional "+" or "-", then digits, within 64 bits.
// On failure *error holds `strconv.ParseInt: parsing "<text>": <reason>`.
bool ParseInt64(std::string_view text, int64_t* out, std::string* error);

// A decimal floating-point number: an optional "+" or "-", digits with an
// optional ".", an optional exponent; correctly rounded to 64 bits. On
// failure *error holds `strconv.ParseFloat: parsing "<text>": <reason>`.
bool ParseFloat64(std::string_view text, double* out, std::string* error);

}  // namespace pylora::cabinetpacket
