// A mode archive ("Mode.zip") as the mode data lookup reads it: its entries,
// its mode descriptions, each mode looked up by name or by frame rate, with
// names read as GB18030 and as they are.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "cabinetpacket/internal/cabinetpacketmanager/vyx/mode_data.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "common/json/json.h"

namespace {

class NoLogger final : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return false; }
  void Write(vyx::Level, const vyx::SourceLocation&, std::string) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cp = pylora::cabinetpacket;
  static NoLogger log;
  // Small caps keep every input quick.
  cp::ZipHelper zip(cp::ZipLimits{256, 16 << 20, 64 << 20});
  auto entries = zip.Uncompress(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries.ok()) return 0;
  cp::ModeFileInfo info;
  auto config = entries.value().find("config.json");
  if (config == entries.value().end() || pylora::json::Decode(config->second, &info)) return 0;
  if (!info.ModeFiles) return 0;
  size_t modes = 0;
  for (const cp::ModeFile& mode : *info.ModeFiles) {
    if (++modes > 16) break;
    for (int64_t version : {int64_t{1}, int64_t{3}}) {
      for (const char* type : {"WZ", "RV"}) {
        cp::ModeDataFinder finder(log, version, type);
        for (float frame : {60.0f, 55.5f, std::nanf("")}) (void)finder.Find(entries.value(), mode, frame);
      }
    }
  }
  return 0;
}
