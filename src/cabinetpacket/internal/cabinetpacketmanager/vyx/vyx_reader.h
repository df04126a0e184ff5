// The import reader of vyx packet files: both encrypted layers, the
// manifest, every cabinet configuration, and the library records made of
// them. A plain class: the manager gives it the settings, its loggers and
// the library root.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cabinetpacket/api/model/nerror/nerror.h"
#include "cabinetpacket/api/model/vyx_info.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "cabinetpacket/internal/common/zip_archive.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

// A packet as read: its inner entries under their stored names, and the two
// library records.
struct VyxPacket {
  std::map<std::string, std::string> files;
  VyxBaseInfo baseInfo;
  VyxFileInfo fileInfo;
};

class VyxPacketReader {
 public:
  // log: the manager's logger; commonLog: the component-wide one, for the
  // record builders; libraryRoot: the folder "vyx" under vyxSavePath.
  VyxPacketReader(const PacketSettings& settings, vyx::ILogger& log, vyx::ILogger& commonLog, std::string libraryRoot)
      : settings_(settings), log_(log), commonLog_(commonLog), root_(std::move(libraryRoot)) {}

  // fileName only names the packet in log lines. Every archive of the packet
  // unpacks within one budget of the settings' caps.
  nerror::Result<VyxPacket> getVyxInfoFromBytes(const std::string& fileName, std::string_view fileBytes) const;

  nerror::Result<std::map<std::string, std::string>> unZipVyxFile(std::string_view fileBytes,
                                                                  InflateBudget& budget) const;
  nerror::Result<std::pair<VyxBaseInfo, VyxFileInfo>> parseVyxInfo(const std::map<std::string, std::string>& files,
                                                                   InflateBudget& budget) const;

 private:
  const PacketSettings& settings_;
  vyx::ILogger& log_;
  vyx::ILogger& commonLog_;
  std::string root_;
};

}  // namespace pylora::cabinetpacket
