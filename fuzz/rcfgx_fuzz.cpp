// An rcfgx file as the import reads it: the plain archive, its XML entry,
// the document and the chip name. Inputs that are no zip archive go to the
// XML reader directly, so that the fuzzer reaches it without building one.
#include <cstdint>
#include <string>
#include <string_view>

#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_xml.h"
#include "cabinetpacket/internal/common/zip_helper.h"

namespace {

namespace cp = pylora::cabinetpacket;

// Small caps keep every input quick.
constexpr cp::ZipLimits kLimits{64, 4 << 20, 8 << 20};
constexpr uint64_t kMaxXml = 1 << 20;

void ReadDocument(std::string_view xml) {
  vyx::Result<cp::XmlInfo> info = cp::ReadRcfgxXml(xml, kMaxXml);
  if (!info.ok()) return;
  (void)cp::FormatXmlInfo(info.value());
  const std::string& code = info.value().Module.DriverChipType.ChipCode;
  if (code.empty()) {
    (void)cp::ReadDriverChipType(xml, kMaxXml);
  } else {
    (void)cp::ChipNameOfCode(code);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.starts_with("PK")) {
    ReadDocument(bytes);
    return 0;
  }
  cp::InflateBudget budget(kLimits.maxTotalBytes);
  auto entries = cp::EncryptZip(bytes, "", kLimits, budget);
  if (!entries.ok()) return 0;
  auto xml = cp::GetXmlEntry(entries.value());
  if (xml.ok()) ReadDocument(xml.value());
  return 0;
}
