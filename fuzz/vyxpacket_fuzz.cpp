// A vyx packet file as the import reads it (both encrypted layers, the
// manifest, every cabinet configuration and its mode archive) and as the
// packing opens it.
#include <cstdint>
#include <string_view>

#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_packer.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_reader.h"

namespace {

class NoLogger final : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return false; }
  void Write(vyx::Level, const vyx::SourceLocation&, std::string) override {}
};

// The seeds (fuzz/corpus/vyxpacket) are made with these passwords; small
// caps keep every input quick.
const pylora::cabinetpacket::PacketSettings& Settings() {
  static const pylora::cabinetpacket::PacketSettings settings = [] {
    pylora::cabinetpacket::PacketSettings s;
    s.outerPassword = pylora::cabinetpacket::Secret("test-Outer#1");
    s.innerPassword = pylora::cabinetpacket::Secret("test-Inner%2");
    s.limits = {256, 16 << 20, 64 << 20};
    return s;
  }();
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoLogger log;
  pylora::cabinetpacket::VyxPacketReader reader(Settings(), log, log, "/fuzz/vyx");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)reader.getVyxInfoFromBytes("fuzz.vyx", bytes);
  (void)pylora::cabinetpacket::VyxPacker(Settings(), log).parseVYXFile(bytes);
  return 0;
}
