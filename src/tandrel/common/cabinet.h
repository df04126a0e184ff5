// Cabinet records of the device-side model: per-cabinet correction
// coefficients and where a receiving card sits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/util/rect.h"
#include "tandrel/common/list.h"

namespace pylora::tandrel::cabinet {

// The coefficients of one rectangular region of a cabinet.
struct RegionCoefficient {
  rectu32::Rectangle Region;  // where the region lies in its cabinet
  std::string CoefficientBase64;
  bool operator==(const RegionCoefficient&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("area", &RegionCoefficient::Region),
                        json::Field("coefficient", &RegionCoefficient::CoefficientBase64));
  }
};
PYLORA_JSON_CODEC(RegionCoefficient);

struct CabinetCoefficient {
  uint64_t CabinetID = 0;
  List<RegionCoefficient> CoefficientList;
  bool operator==(const CabinetCoefficient&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("cid", &CabinetCoefficient::CabinetID),
                        json::Field("coefficientList", &CabinetCoefficient::CoefficientList));
  }
};
PYLORA_JSON_CODEC(CabinetCoefficient);

using CabinetsCoefficient = std::vector<CabinetCoefficient>;

// The distinct cabinet ids, in order of first appearance.
std::vector<uint64_t> GetCabinetIDs(const CabinetsCoefficient& list);

struct RvCardLocation {
  uint64_t CabinetID = 0;
  uint8_t OutputCardIndex = 0;
  int64_t OutputIndex = 0;
  uint32_t CabinetIndex = 0;
  bool operator==(const RvCardLocation&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("cabinetID", &RvCardLocation::CabinetID),
                        json::Field("outputCardIndex", &RvCardLocation::OutputCardIndex),
                        json::Field("outputIndex", &RvCardLocation::OutputIndex),
                        json::Field("cabinetIndex", &RvCardLocation::CabinetIndex));
  }
};
PYLORA_JSON_CODEC(RvCardLocation);

struct OnlineRvCard {
  uint64_t CabinetID = 0;
  uint64_t RvCardID = 0;
  uint16_t OutPutID = 0;
  uint8_t OutputCardId = 0;
  uint16_t CanvasID = 0;
  uint32_t Index = 0;
  bool LowDelayEnable = false;
  bool operator==(const OnlineRvCard&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("cabinetID", &OnlineRvCard::CabinetID),
                        json::Field("rvCardID", &OnlineRvCard::RvCardID),
                        json::Field("outPutID", &OnlineRvCard::OutPutID),
                        json::Field("outputCardID", &OnlineRvCard::OutputCardId),
                        json::Field("canvasID", &OnlineRvCard::CanvasID), json::Field("index", &OnlineRvCard::Index));
  }
};
PYLORA_JSON_CODEC(OnlineRvCard);

}  // namespace pylora::tandrel::cabinet
