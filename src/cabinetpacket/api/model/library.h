// Records of the packet library's listing and folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cabinetpacket/api/model/vyx_info.h"
#include "common/json/json.h"

namespace pylora::cabinetpacket {

struct MultiModeInfoForShow {
  uint8_t ModeId = 0;
  std::string ModeName;
  bool operator==(const MultiModeInfoForShow&) const = default;
  static constexpr auto JsonFields() {
    using M = MultiModeInfoForShow;
    return json::Fields(json::Field("modeId", &M::ModeId), json::Field("modeName", &M::ModeName));
  }
};

struct CabinetConfigInfoForShow {
  CabinetFileParam FileParam;  // key "cabinetFileParam"
  int64_t Width = 0;
  int64_t Height = 0;
  std::string PointInterval;
  std::string MaxFrameRate;
  std::vector<MultiModeInfoForShow> ModeInfo;  // key "modeInfo"
  bool operator==(const CabinetConfigInfoForShow&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using C = CabinetConfigInfoForShow;
    return json::Fields(Field("cabinetFileParam", &C::FileParam), Field("width", &C::Width),
                        Field("height", &C::Height), Field("pointInterval", &C::PointInterval),
                        Field("maxFrameRate", &C::MaxFrameRate), Field("modeInfo", &C::ModeInfo));
  }
};

// The display record of one stored packet.
struct VyxInfoForShow {
  std::string PackName;
  std::string CreatTime;
  std::vector<CabinetConfigInfoForShow> CabinetConfigInfo;  // key "cabinetConfigInfo"
  bool operator==(const VyxInfoForShow&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using V = VyxInfoForShow;
    return json::Fields(Field("packName", &V::PackName), Field("creatTime", &V::CreatTime),
                        Field("cabinetConfigInfo", &V::CabinetConfigInfo));
  }
};

// Which folder of the library a path query names.
enum VyxFileType : uint8_t { OriginFile = 0, UnZipFile = 1 };

}  // namespace pylora::cabinetpacket
