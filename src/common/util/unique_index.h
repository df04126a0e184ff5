// The lowest free index below a maximum.
#pragma once

#include <cstdint>
#include <vector>

namespace pylora {

// The smallest of 0 .. maximum-1 that is not in used. When all are taken
// (always so for maximum 0) a warning "existNum length [<size of used>]
// equal maxNum" goes to the device-side log facade and maximum itself is
// the answer. Duplicates and values of maximum or above in used do no harm.
uint16_t CreatUniqueIndex(uint16_t maximum, const std::vector<uint16_t>& used);

}  // namespace pylora
