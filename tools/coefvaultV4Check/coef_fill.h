// Coefficient buffers of pseudo-random bytes.
#pragma once

#include <cstdlib>
#include <string>

namespace coefcheck {

// Byte i is the generator's next value modulo 255, so no byte is 255. The
// generator is never seeded: every run writes the same bytes.
inline std::string FillCoef(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(std::rand() % 255);
  return bytes;
}

}  // namespace coefcheck
