// The reading of an rcfgx file: its XML entry, the document's cabinet and
// module description, the driver chip's name and the names an imported file
// is given. Plain functions, free of the component.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "cabinetpacket/api/model/rcfgx.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::cabinetpacket {

// The driver chip codes of rcfgx files.
inline constexpr uint32_t ChipMBI5153 = 33;
inline constexpr uint32_t ChipICN2053 = 81;
inline constexpr uint32_t ChipICND2055 = 107;
inline constexpr uint32_t ChipICN2065 = 118;
inline constexpr uint32_t ChipMBI5253B = 119;
inline constexpr uint32_t ChipSM16259 = 122;
inline constexpr uint32_t ChipMBI5759 = 148;
inline constexpr uint32_t ChipICND2153 = 158;
inline constexpr uint32_t ChipICND2076 = 167;
inline constexpr uint32_t ChipXM11920G = 174;
inline constexpr uint32_t ChipSCL8081 = 176;
inline constexpr uint32_t ChipMBI5754 = 177;
inline constexpr uint32_t ChipMBI5254 = 179;
inline constexpr uint32_t ChipXM11201G = 193;
inline constexpr uint32_t ChipXM11202G = 194;
inline constexpr uint32_t ChipSM16389 = 221;
inline constexpr uint32_t ChipXM10480G = 247;

// The XML document of an rcfgx file.
struct XmlInfo {
  XMLModuleInfo Module;  // StandardLedModuleProp
  std::string Width;  // cabinet pixel columns
  std::string Height;  // cabinet pixel rows
  std::string Weight;  // CabinetInfo/Weight
  std::string Power;  // CabinetInfo/Power
  std::string ProgramVersion;  // ConfigFileVersion/HWProgramVersionList/ScanBoardVersionInfo/ProgramVersion
  bool operator==(const XmlInfo&) const = default;
};

// The record with its field names, for log lines.
std::string FormatXmlInfo(const XmlInfo& info);

// The bytes of an entry whose name is longer than 3 characters and ends in
// ".xml" (exact case). "illegal file, not found any xml file" without one.
vyx::Result<std::string> GetXmlEntry(const std::map<std::string, std::string>& entries);

// Reads the document as UTF-8: one that declares another encoding, is not
// valid UTF-8, or is larger than maxBytes fails. The root may have any name;
// element names match exactly; texts stand as they are (no trimming); of
// repeated elements the last one counts. No entity beyond the predefined
// ones and character references is expanded.
vyx::Result<XmlInfo> ReadRcfgxXml(std::string_view xml, uint64_t maxBytes);

// The text directly inside StandardLedModuleProp/DriverChipType (older
// files name the chip there), read under the same rules.
vyx::Result<std::string> ReadDriverChipType(std::string_view xml, uint64_t maxBytes);

// The chip name of a non-empty chip code: an unsigned decimal number of at
// most 32 bits, else "ParseUint chipCode failed: <reading error>"; unknown
// numbers name the MBI5153.
vyx::Result<std::string> ChipNameOfCode(std::string_view chipCode);

// The record's name: the file name up to its first ".".
std::string RcfgxRecordName(std::string_view fileName);
// What follows the time in a stored file's name: the file name's last
// "_"-separated part, of that its last path element ("/" or "\").
std::string RcfgxStoredPart(std::string_view fileName);

}  // namespace pylora::cabinetpacket
