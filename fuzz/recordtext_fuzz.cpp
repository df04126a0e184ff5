// Texts of a cabinet configuration record turned into receiving-card
// records: lines of the input are the RGB order, the point table, the
// cabinet name, the cabinet width and height and the module width and
// height. Every builder must give whole records and never write a name
// field past its 32 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/record_codings.h"

namespace {

using namespace pylora::cabinetpacket;

uint32_t ReadLE(std::string_view b, size_t offset, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[offset + i])) << (8 * i);
  return v;
}

// Whole records back to back, each TotalLen = DataLen + 32.
void CheckRecords(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 32) std::abort();
    const uint32_t total = ReadLE(bytes, pos, 4);
    if (total != ReadLE(bytes, pos + 10, 4) + 32 || total > bytes.size() - pos) std::abort();
    pos += total;
  }
}

void Check(const nerror::Result<Bytes>& r) {
  if (r.error() && !r.value().empty()) std::abort();
  CheckRecords(r.value());
}

std::vector<std::string> Lines(std::string_view input) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < 7) {
    const size_t end = input.find('\n', start);
    out.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out.resize(7);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CabinetContext ctx;
  VYXManager& v = ctx.Vyx();
  const std::vector<std::string> f = Lines(std::string_view(reinterpret_cast<const char*>(data), size));

  if (NameField(f[2]).size() != kNameFieldLen) std::abort();
  const std::string points = PointTableData(f[1]);
  size_t dashes = 0;
  for (char c : f[1]) dashes += c == '-';
  if (points.size() != dashes + 1) std::abort();

  ModuleBaseInfo module;
  module.ModuleSize = Size{f[5], f[6]};
  module.RgbCode = f[0];
  module.PointTableData = f[1];
  CabinetStructureInfo structure;
  structure.CabinetBaseInfo.CabinetSize = Size{f[3], f[4]};
  structure.ModuleBaseInfo = {module, module};
  BaseInfo base;
  base.Name = f[2];
  base.Manufacture = f[2];

  Check(v.GenerateRgbCodeInfoBin(f[0]));
  Check(v.GeneratePonitTableInfoBin(f[1]));
  Check(v.GenerateCabinetBaseInfoBin(base));
  Check(v.GenerateCabinetWidthBin(f[3]));
  Check(v.GenerateCabinetHeightBin(f[4]));
  Check(v.GenerateModuleStructureInfoBin(module));
  Check(v.GenerateCabinetStructureInfoBin(structure));
  return 0;
}
