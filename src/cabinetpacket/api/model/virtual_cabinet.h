// The record of one user-defined virtual cabinet.
#pragma once

#include <cstdint>
#include <string>

#include "cabinetpacket/api/model/rcfgx.h"

namespace pylora::cabinetpacket {

struct VirtualCabinetData {
  int64_t Id = 0;
  int64_t PixelRows = 0;
  int64_t PixelCols = 0;
  std::string Producer;
  std::string Model;
  std::string Pitch;
  cabinetpacket::Size Size;
  std::string Weight;
  std::string Power;
  int64_t CreateTime = 0;  // ms since 1970-01-01 UTC
  std::string Name;
  bool operator==(const VirtualCabinetData&) const = default;
};

}  // namespace pylora::cabinetpacket
