// Packing of vyx packet files: a split makes one new packet per chosen
// cabinet configuration, a merge one packet holding all of them. Works on
// packet files held in memory only; needs the packet passwords and nothing
// of the component's configuration. A plain class: the manager gives it the
// settings, its logger and a clock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cabinetpacket/api/model/nerror/nerror.h"
#include "cabinetpacket/api/model/pack.h"
#include "cabinetpacket/api/model/vyx_info.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

// Entry bytes that the new packets of a split share with their source.
using SharedBytes = std::shared_ptr<const std::string>;

// One opened packet.
struct VYXFile {
  ManifestS Manifest;
  std::shared_ptr<const ManufacturerFile> Manufacturer;
  std::map<std::string, SharedBytes> Firmwares;  // entry name -> bytes
  std::map<std::string, SharedBytes> CfgFiles;   // ".cfg" entry name -> bytes
};

// Packet id -> the ".cfg" entry names chosen from it, in request order.
using TargetVYXParam = std::map<std::string, std::vector<std::string>>;
// Packet id -> the opened packet.
using AllVYXFile = std::map<std::string, VYXFile>;

// "<packName>@<time>", the time without ":", " " and "/".
std::string vyxId(std::string_view packName, std::string_view createTime);

// A compact JSON text indented by `width` blanks per level, a blank after
// each colon, empty objects and arrays kept as {} and [], no final line break.
std::string IndentJson(std::string_view compact, int width = 4);

// The local time as YYYYMMDDhhmmss.
std::string LocalStamp(std::chrono::system_clock::time_point t);

// A new packet's name as a file name: "/", "\" and NUL become "_", so that
// the file the caller writes stays in its folder.
std::string SafePackName(std::string_view name);

class VyxPacker {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  VyxPacker(const PacketSettings& settings, vyx::ILogger& log, Clock clock = std::chrono::system_clock::now)
      : settings_(settings), log_(log), clock_(std::move(clock)) {}

  // New packet name -> file bytes. Either may come alone, or both: the
  // packets of a split that missed a packet or a configuration come with the
  // last "not found" error, and the packets finished before a writer failure
  // with that failure. With a request's budget, what the sources unpack to
  // and the new packets are taken of it; past it the call fails, split or
  // merge, with no packets.
  nerror::Result<std::map<std::string, std::string>> PackVyxFiles(const PackVyxReq& packParam,
                                                                  const std::vector<std::string>& vyxFileList,
                                                                  PackBudget* budget = nullptr) const;

  nerror::Result<std::pair<TargetVYXParam, AllVYXFile>> parseVYXList(const PackVyxReq& packParam,
                                                                     const std::vector<std::string>& files,
                                                                     PackBudget* budget = nullptr) const;
  // No packet and no error: the file has no entry "package".
  vyx::Result<std::optional<VYXFile>> parseVYXFile(std::string_view zipData, PackBudget* budget = nullptr) const;
  std::pair<std::map<std::string, VYXFile>, vyx::Error> genSplitVYXs(const TargetVYXParam& target,
                                                                     const AllVYXFile& all) const;
  vyx::Result<VYXFile> genMergeVYX(const TargetVYXParam& target, const AllVYXFile& all) const;
  nerror::Result<std::map<std::string, std::string>> compressVYX(const std::map<std::string, VYXFile>& newVYXs,
                                                                 PackBudget* budget = nullptr) const;

 private:
  const PacketSettings& settings_;
  vyx::ILogger& log_;
  Clock clock_;
};

}  // namespace pylora::cabinetpacket
