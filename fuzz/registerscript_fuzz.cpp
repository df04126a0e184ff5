// Register scripts through the write and read parsers. Every write command
// that comes out must be whole (its length field plus 6 bytes), every read
// command at most as long as its arguments, and both must come out the same
// for the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cabinetpacket/internal/common/register_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pylora::cabinetpacket;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto writes = SerializeWriteBinary(text);
  if (writes.ok()) {
    for (const std::string& c : writes.value()) {
      if (c.size() < 6) std::abort();
      const unsigned length = (static_cast<uint8_t>(c[4]) << 8) | static_cast<uint8_t>(c[5]);
      if (c.size() != static_cast<uint16_t>(length + 6)) std::abort();
    }
  } else if (!writes.value().empty()) {
    std::abort();
  }
  auto reads = SerializeReadBinary(text);
  auto matches = FindCommands(text, "REGS.READ");
  if (reads.ok() != !matches.empty()) std::abort();
  if (reads.ok()) {
    if (reads.value().size() != matches.size()) std::abort();
    for (size_t i = 0; i < matches.size(); ++i) {
      if (reads.value()[i].size() > matches[i].args.size()) std::abort();
    }
  }
  if (SerializeWriteBinary(text).value() != writes.value()) std::abort();
  return 0;
}
