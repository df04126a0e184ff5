#include "common/util/unique_index.h"

#include <algorithm>

#include "tandrel/common/logfacade.h"

namespace pylora {

uint16_t CreatUniqueIndex(uint16_t maximum, const std::vector<uint16_t>& used) {
  for (uint32_t n = 0; n < maximum; ++n) {
    if (std::find(used.begin(), used.end(), n) == used.end()) return static_cast<uint16_t>(n);
  }
  logfacade::Warnf("existNum length [%d] equal maxNum", used.size());
  return maximum;
}

}  // namespace pylora
