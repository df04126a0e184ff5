#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_xml.h"

#include <array>
#include <cctype>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

namespace pylora::cabinetpacket {

namespace {

// Length of the valid UTF-8 text at the start of s.
size_t ValidUtf8Prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return i;
    }
    if (i + n >= s.size()) return i;  // cut short
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return i;
    }
    i += n + 1;
  }
  return i;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

vyx::Error Load(std::string_view xml, uint64_t maxBytes, pugi::xml_document* doc) {
  if (xml.size() > maxBytes) {
    return vyx::Error::New(fmt::format("xml: document of {} bytes is above the cap of {} bytes", xml.size(), maxBytes));
  }
  if (size_t valid = ValidUtf8Prefix(xml); valid != xml.size()) {
    return vyx::Error::New(fmt::format("xml: invalid UTF-8 at offset {}", valid));
  }
  // Whitespace-only texts are kept: texts are taken as they stand. Without
  // parse_doctype the document type, with any entity it declares, is skipped.
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;
  pugi::xml_parse_result parsed = doc->load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return vyx::Error::New(fmt::format("xml: {} at offset {}", parsed.description(), parsed.offset));
  }
  for (pugi::xml_node node : doc->children()) {
    if (node.type() != pugi::node_declaration) continue;
    std::string_view encoding = node.attribute("encoding").value();
    if (!encoding.empty() && !EqualFoldAscii(encoding, "utf-8")) {
      return vyx::Error::New(fmt::format("xml: encoding \"{}\" declared, only UTF-8 is read", encoding));
    }
  }
  if (!doc->document_element()) return vyx::Error::New("xml: no root element");
  return {};
}

// The character data directly inside the element.
std::string Text(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

// Every element at the path below node, in document order.
void Visit(const pugi::xml_node& node, const std::vector<std::string_view>& path, size_t depth,
           const std::function<void(const pugi::xml_node&)>& found) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element || path[depth] != child.name()) continue;
    if (depth + 1 == path.size()) {
      found(child);
    } else {
      Visit(child, path, depth + 1, found);
    }
  }
}

// Sets out to the text of the last element at the path; untouched without one.
void ReadPath(const pugi::xml_node& root, std::initializer_list<std::string_view> path, std::string* out) {
  std::vector<std::string_view> parts(path);
  Visit(root, parts, 0, [out](const pugi::xml_node& element) { *out = Text(element); });
}

// An unsigned decimal number of at most 32 bits, digits only.
vyx::Result<uint32_t> ParseChipCode(std::string_view text) {
  auto syntax = [&] { return vyx::Error::New(fmt::format("parsing \"{}\": invalid syntax", text)); };
  if (text.empty()) return syntax();
  uint64_t value = 0;
  bool tooLarge = false;
  for (char c : text) {
    if (c < '0' || c > '9') return syntax();
    if (!tooLarge) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > 0xFFFFFFFFull) tooLarge = true;
    }
  }
  if (tooLarge) return vyx::Error::New(fmt::format("parsing \"{}\": value out of range", text));
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string FormatXmlInfo(const XmlInfo& info) {
  const XMLModuleInfo& m = info.Module;
  return fmt::format(
      "{{Module:{{DriverChipType:{{ChipCode:{}}} PixCols:{} PixRows:{} DecodeType:{} DataGroup:{} DataDirectType:{} "
      "OEPolarity:{} ScanType:{}}} Width:{} Height:{} Weight:{} Power:{} ProgramVersion:{}}}",
      m.DriverChipType.ChipCode, m.PixCols, m.PixRows, m.DecodeType, m.DataGroup, m.DataDirectType, m.OEPolarity,
      m.ScanType, info.Width, info.Height, info.Weight, info.Power, info.ProgramVersion);
}

vyx::Result<std::string> GetXmlEntry(const std::map<std::string, std::string>& entries) {
  for (const auto& [name, bytes] : entries) {
    if (name.size() > 3 && name.ends_with(".xml")) return bytes;
  }
  return vyx::Error::New("illegal file, not found any xml file");
}

vyx::Result<XmlInfo> ReadRcfgxXml(std::string_view xml, uint64_t maxBytes) {
  pugi::xml_document doc;
  if (vyx::Error err = Load(xml, maxBytes, &doc)) return err;
  pugi::xml_node root = doc.document_element();
  XmlInfo info;
  XMLModuleInfo& m = info.Module;
  ReadPath(root, {"StandardLedModuleProp", "DriverChipType", "ChipCode"}, &m.DriverChipType.ChipCode);
  ReadPath(root, {"StandardLedModuleProp", "ModulePixelCols"}, &m.PixCols);
  ReadPath(root, {"StandardLedModuleProp", "ModulePixelRows"}, &m.PixRows);
  ReadPath(root, {"StandardLedModuleProp", "DecType"}, &m.DecodeType);
  ReadPath(root, {"StandardLedModuleProp", "DataGroup"}, &m.DataGroup);
  ReadPath(root, {"StandardLedModuleProp", "DataDirectType"}, &m.DataDirectType);
  ReadPath(root, {"StandardLedModuleProp", "OEPolarity"}, &m.OEPolarity);
  ReadPath(root, {"StandardLedModuleProp", "ScanType"}, &m.ScanType);
  ReadPath(root, {"Width"}, &info.Width);
  ReadPath(root, {"Height"}, &info.Height);
  ReadPath(root, {"CabinetInfo", "Weight"}, &info.Weight);
  ReadPath(root, {"CabinetInfo", "Power"}, &info.Power);
  ReadPath(root, {"ConfigFileVersion", "HWProgramVersionList", "ScanBoardVersionInfo", "ProgramVersion"},
           &info.ProgramVersion);
  return info;
}

vyx::Result<std::string> ReadDriverChipType(std::string_view xml, uint64_t maxBytes) {
  pugi::xml_document doc;
  if (vyx::Error err = Load(xml, maxBytes, &doc)) return err;
  std::string chip;
  ReadPath(doc.document_element(), {"StandardLedModuleProp", "DriverChipType"}, &chip);
  return chip;
}

vyx::Result<std::string> ChipNameOfCode(std::string_view chipCode) {
  vyx::Result<uint32_t> code = ParseChipCode(chipCode);
  if (!code.ok()) return vyx::Error::New(fmt::format("ParseUint chipCode failed: {}", code.error().Text()));
  // Some codes share a name on purpose: the newer chips are driven as the
  // older ones they replace.
  static constexpr std::array<std::pair<uint32_t, std::string_view>, 17> kNames{{
      {ChipMBI5153, "MBI5153"},   {ChipICN2053, "ICN2053"},   {ChipICND2055, "ICND2055"}, {ChipICN2065, "ICND2065"},
      {ChipMBI5253B, "MBI5253B"}, {ChipSM16259, "SM16259"},   {ChipMBI5759, "MBI5759"},   {ChipICND2153, "ICN2053"},
      {ChipICND2076, "ICND2076"}, {ChipXM11920G, "XM11202"},  {ChipSCL8081, "SCL8081"},   {ChipMBI5754, "MBI5754"},
      {ChipMBI5254, "MBI5254"},   {ChipXM11201G, "XM11202"},  {ChipXM11202G, "XM11202"},  {ChipSM16389, "SM16389"},
      {ChipXM10480G, "XM11202"},
  }};
  for (const auto& [number, name] : kNames) {
    if (number == code.value()) return std::string(name);
  }
  return std::string("MBI5153");
}

std::string RcfgxRecordName(std::string_view fileName) {
  return std::string(fileName.substr(0, fileName.find('.')));
}

std::string RcfgxStoredPart(std::string_view fileName) {
  std::string_view part = fileName;
  if (size_t underscore = part.rfind('_'); underscore != std::string_view::npos) part = part.substr(underscore + 1);
  if (size_t slash = part.find_last_of("/\\"); slash != std::string_view::npos) part = part.substr(slash + 1);
  return std::string(part);
}

}  // namespace pylora::cabinetpacket
