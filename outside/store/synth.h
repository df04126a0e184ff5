// Synthetic coefficient bytes: each byte follows from a seed and its pixel's
// absolute position, so fixtures of any size need no stored bytes and every
// rectangle of an area reads the same whichever rectangle it is read through.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace coefvault {

inline uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline uint64_t HashText(std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// The seed of one kind of content of one screen or object.
inline uint64_t ContentSeed(uint64_t seed, int family, std::string_view owner) {
  return Mix(seed ^ Mix(static_cast<uint64_t>(family) ^ Mix(HashText(owner))));
}

// count pixels of row y from column x, bpp bytes each.
inline void SynthesizeRow(uint64_t seed, int x, int y, int count, int bpp, char* out) {
  uint64_t rowKey = Mix(seed ^ (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32));
  for (int i = 0; i < count; ++i) {
    uint64_t pixel = Mix(rowKey ^ static_cast<uint32_t>(x + i));
    int b = 0;
    for (; b + 8 <= bpp; b += 8, out += 8) {
      uint64_t block = Mix(pixel + static_cast<uint64_t>(b));
      std::memcpy(out, &block, 8);
    }
    if (b < bpp) {
      uint64_t block = Mix(pixel + static_cast<uint64_t>(b));
      std::memcpy(out, &block, static_cast<size_t>(bpp - b));
      out += bpp - b;
    }
  }
}

}  // namespace coefvault
