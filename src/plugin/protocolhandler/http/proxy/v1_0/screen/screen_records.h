// The records of the protocol "V1.1" screen handler: display parameters and
// the hierarchy move request, and how a paired device's display parameters
// join the own ones.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/json/json.h"
#include "tandrel/common/list.h"
#include "tandrel/common/screen.h"

namespace pylora::proxy::v1_0 {

struct DisplayParam {
  std::string ScreenId;
  float Brightness = 0;
  uint32_t ColorTemperature = 0;
  float Gamma = 0;
  bool operator==(const DisplayParam&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &DisplayParam::ScreenId),
                        json::Field("brightness", &DisplayParam::Brightness),
                        json::Field("colorTemperature", &DisplayParam::ColorTemperature),
                        json::Field("gamma", &DisplayParam::Gamma));
  }
};

struct DisplayParamList {
  tandrel::List<DisplayParam> List;
  bool operator==(const DisplayParamList&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("list", &DisplayParamList::List)); }
};

enum MoveType : uint8_t { MoveCanvas = 0, MoveScreen = 1, MoveScreenGroup = 2, MoveProject = 3 };

// A hierarchy move: what moves where, and the device that owns the target.
struct MoveStruct {
  v1_0::MoveType MoveType = MoveCanvas;
  tandrel::screen::MoveOperands Operands;
  tandrel::screen::MoveDestination Destination;
  std::string DeviceKey;
  bool operator==(const MoveStruct&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("moveType", &MoveStruct::MoveType), json::Field("operands", &MoveStruct::Operands),
                        json::Field("destination", &MoveStruct::Destination),
                        json::Field("deviceKey", &MoveStruct::DeviceKey));
  }
};

// The own list followed by the peer's entries of screens the own list lacks
// (all of them, a screen the peer lists twice twice); on a screen both know,
// the own entry wins.
inline tandrel::List<DisplayParam> CombineDisplayParams(const tandrel::List<DisplayParam>& own,
                                                        const tandrel::List<DisplayParam>& peer) {
  std::set<std::string, std::less<>> known;
  for (const DisplayParam& p : tandrel::Items(own)) known.insert(p.ScreenId);
  tandrel::List<DisplayParam> out = own;
  for (const DisplayParam& p : tandrel::Items(peer)) {
    if (known.count(p.ScreenId) != 0) continue;
    if (!out) out.emplace();
    out->push_back(p);
  }
  return out;
}

}  // namespace pylora::proxy::v1_0
