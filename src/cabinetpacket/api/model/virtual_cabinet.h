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
  static constexpr auto JsonFields() {
    using V = VirtualCabinetData;
    return json::Fields(json::Field("id", &V::Id), json::Field("pixelRows", &V::PixelRows),
                        json::Field("pixelCols", &V::PixelCols), json::Field("producer", &V::Producer),
                        json::Field("model", &V::Model), json::Field("pitch", &V::Pitch), json::Field("size", &V::Size),
                        json::Field("weight", &V::Weight), json::Field("power", &V::Power),
                        json::Field("createTime", &V::CreateTime), json::Field("name", &V::Name));
  }
};

}  // namespace pylora::cabinetpacket
