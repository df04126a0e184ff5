// The request of the packing of vyx files: split the chosen cabinet
// configurations into packets of their own, or merge them into one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cabinetpacket/api/model/vyx_info.h"
#include "common/json/json.h"

namespace pylora::cabinetpacket {

enum PackVYXType : int64_t { SplitType = 1, MergeType = 2 };
enum VYXSourceType : int64_t { LocalLibrary = 1, DeviceLibrary = 2 };

// One source packet and the configurations chosen from it.
struct VyxPackInfo {
  int64_t Source = 0;  // VYXSourceType; the caller's business
  std::string LocalPath;
  std::string DeviceKey;
  std::string PackName;
  std::string CreateTime;
  std::vector<CabinetFileParam> Cfgs;  // only the cabinet name is used

  bool operator==(const VyxPackInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using V = VyxPackInfo;
    return json::Fields(Field("source", &V::Source), Field("localPath", &V::LocalPath),
                        Field("deviceKey", &V::DeviceKey), Field("packName", &V::PackName),
                        Field("createTime", &V::CreateTime), Field("cfgs", &V::Cfgs));
  }
};

struct PackVyxReq {
  int64_t PackType = 0;    // PackVYXType
  std::string ExportName;  // the merged packet's name
  std::string ExportPath;  // the caller's export folder
  std::vector<VyxPackInfo> VyxInfos;

  bool operator==(const PackVyxReq&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using P = PackVyxReq;
    return json::Fields(Field("packType", &P::PackType), Field("exportName", &P::ExportName),
                        Field("exportPath", &P::ExportPath), Field("vyxInfos", &P::VyxInfos));
  }
};

}  // namespace pylora::cabinetpacket
