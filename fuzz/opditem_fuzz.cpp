// Raw item values as devices report them and snapshots keep them: every
// formatter of the item catalogue, in both languages, must give valid UTF-8
// text or the input itself, and never throw.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/opdItem/opd_item.h"

namespace {

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += n;
  }
  return true;
}

const std::vector<pylora::opditem::ValueTransfer>& Formatters() {
  static const std::vector<pylora::opditem::ValueTransfer> all = [] {
    std::set<pylora::opditem::ValueTransfer> seen;
    for (const auto& row : pylora::opditem::itemMap) {
      if (row.item.valueTransfer != nullptr) seen.insert(row.item.valueTransfer);
    }
    return std::vector<pylora::opditem::ValueTransfer>(seen.begin(), seen.end());
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (pylora::opditem::LanguageType lang : {pylora::opditem::English, pylora::opditem::Chinese}) {
    pylora::opditem::SetLanguage(lang);
    for (pylora::opditem::ValueTransfer f : Formatters()) {
      try {
        std::string text = f(raw);
        if (text != raw && !ValidUtf8(text)) std::abort();
      } catch (...) {
        std::abort();
      }
    }
  }
  pylora::opditem::SetLanguage(pylora::opditem::English);
  return 0;
}
