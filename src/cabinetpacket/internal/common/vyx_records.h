// The record builders of the vyx packet format: how a packet's manifest and
// cabinet configurations become library records, the name rule, the date
// forms and the name helpers. They log through the logger they are given
// (the component-wide one).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cabinetpacket/api/model/nerror/nerror.h"
#include "cabinetpacket/api/model/vyx_info.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

// Cabinet name -> the mode description of its configuration (only
// configurations with at least one mode).
using ModeInfoMap = std::map<std::string, ModeFileInfo>;

// One cabinet configuration as read from its ".cfg" archive.
struct CfgConfig {
  CabinetConfig config;
  ModeFileInfo modes;
};

// The extension of a name: from its last ".", none when a "/" or "\"
// follows that point.
std::string_view FileExtension(std::string_view name);

// A stored entry name as UTF-8: format 1 packets store GB18030 names.
std::string DecodeEntryName(int64_t formatVersion, const std::string& name);

// True when the name breaks the name rule: a first byte that is a blank,
// or one of < > : " / \ | ? * and NUL anywhere.
bool IsIncludeSpecialChar(vyx::ILogger& log, std::string_view name);

// A version 1 date ("2021/3/5 9:07:3", UTC) as a creation time
// ("20210305090703"); 00010101000000 when it does not read.
std::string formatVYXV1Date(vyx::ILogger& log, std::string_view date);

// A version 1 date as a creation time; none when it does not read.
std::optional<std::string> V1DateToCreationTime(std::string_view date);

// "moduleID": hexadecimal digits into 16 bits; 0 for text that is no such
// number, 65535 past 16 bits, each logged as a warning.
uint16_t ParseModuleID(vyx::ILogger& log, std::string_view text);

// The configuration ("config.json") and its modes ("Mode.zip") of one
// ".cfg" archive's entries.
nerror::Result<CfgConfig> parseCfgConfig(vyx::ILogger& log, const std::map<std::string, std::string>& cfgFile,
                                         const ZipHelper& zip);

// The default mode id (that of the last selected mode, 0 when none is) and
// the modes.
std::pair<uint8_t, std::vector<MultiModeInfo>> getMultiModeInfo(const ModeFileInfo& modeInfo);

// Cabinet name -> its firmware file, a later cabinet of a name winning.
std::map<std::string, std::string> makeFirmwareFileMap(const VyxInfo& vyxInfo);

nerror::Result<VyxBaseInfo> GenerateBaseInfo(vyx::ILogger& log, const VyxInfo& vyxInfo,
                                             const std::vector<CabinetConfig>& cfgInfo, const ModeInfoMap& modeInfoMap);

// The paths of a packet's files under the library root.
nerror::Result<VyxFileInfo> GenerateFileInfo(vyx::ILogger& log, const std::string& root, const VyxInfo& vyxInfo,
                                             const std::vector<CabinetConfig>& cfgInfo, const ModeInfoMap& modeInfoMap);

}  // namespace pylora::cabinetpacket
