#include "cabinetpacket/internal/cabinetpacketmanager/vyx/module_file.h"

#include <cstdint>

#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "common/util/file.h"

namespace pylora::cabinetpacket {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one UTF-8 character at text[i]; false (one byte consumed) for an
// invalid sequence: overlong forms, surrogates and values past U+10FFFF.
bool DecodeUtf8(std::string_view text, size_t i, char32_t* rune, size_t* width) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  auto cont = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return i + k < text.size() && b(k) >= lo && b(k) <= hi;
  };
  uint8_t c = b(0);
  *width = 1;
  if (c < 0x80) {
    *rune = c;
    return true;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    *rune = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    *width = 2;
    return true;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    uint8_t lo = c == 0xE0 ? 0xA0 : 0x80;
    uint8_t hi = c == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      *rune = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      *width = 3;
      return true;
    }
    return false;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    uint8_t lo = c == 0xF0 ? 0x90 : 0x80;
    uint8_t hi = c == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      *rune = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      *width = 4;
      return true;
    }
  }
  return false;
}

bool IsXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

void Element(std::string& out, std::string_view name, std::string_view text) {
  out += "        <";
  out += name;
  out += '>';
  AppendXmlEscaped(out, text);
  out += "</";
  out += name;
  out += ">\n";
}

void Element(std::string& out, std::string_view name, uint32_t value) { Element(out, name, std::to_string(value)); }

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    size_t width = 1;
    bool valid = DecodeUtf8(text, i, &rune, &width);
    std::string_view piece = text.substr(i, width);
    i += width;
    if (!valid || !IsXmlChar(rune)) {
      out += kReplacement;
      continue;
    }
    switch (rune) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        out += piece;
    }
  }
}

std::string RenderModuleFile(const ModuleFileBody& m) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n    <Module>\n";
  Element(out, "Name", m.Name);
  Element(out, "ModuleType", m.ModuleType);
  Element(out, "PixelCols", m.PixelCols);
  Element(out, "PixelRows", m.PixelRows);
  Element(out, "DriverChipType", m.DriverChipType);
  Element(out, "DataDirectType", m.DataDirectType);
  Element(out, "DriverChipNum", m.DriverChipNum);
  Element(out, "ScanType", m.ScanType);
  Element(out, "ProtocolType", m.ProtocolType);
  Element(out, "InterfaceType", m.InterfaceType);
  Element(out, "InterfaceSpeed", m.InterfaceSpeed);
  Element(out, "InterfaceNum", m.InterfaceNum);
  Element(out, "RGBCode", m.RgbCode);
  Element(out, "MUXType", m.MuxType);
  Element(out, "MUXSelected", m.MuxSelected);
  Element(out, "PointTableData", m.PointTableData);
  Element(out, "Describe", m.Describe);
  out += "    </Module>\n</Config>";
  return out;
}

// The new content goes to a temporary file beside the target, renamed over
// it only once complete, so a failed write leaves an existing file as it was.
bool VYXManager::EditCabinetModuleFile(const ModuleFileData& data) {
  const std::string& path = data.Module.SavePath;
  if (path.empty()) return false;
  AtomicFile file;
  if (file.Open(path)) return false;
  if (file.Write(RenderModuleFile(data.Module))) return false;
  return !file.Commit();
}

}  // namespace pylora::cabinetpacket
