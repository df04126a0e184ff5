// Helpers of the coefficient library tests: owners of handles and library
// buffers, test bytes, and fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "coefvaultV4.h"
#include "fixture/coefvault_fixture.h"
#include "support/temp_dir.h"

namespace coefvault_test {

// An open V4 database, closed when it goes out of scope.
struct Db {
  DBHandle h = nullptr;
  Db() = default;
  explicit Db(const std::string& path) { EXPECT_EQ(openDB(path.c_str(), "", &h), 0) << path; }
  ~Db() {
    if (h) closeDB(&h);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
};

// A library buffer, released with freeMemory when it goes out of scope.
template <class T>
struct Lib {
  T* p = nullptr;
  int n = 0;
  ~Lib() { freeMemory(&p); }
  Lib() = default;
  Lib(const Lib&) = delete;
  Lib& operator=(const Lib&) = delete;
  std::string Str() const { return p ? std::string(reinterpret_cast<const char*>(p), n * sizeof(T)) : std::string(); }
};
using Bytes = Lib<char>;

// n test bytes that follow from a seed.
inline std::string TestBytes(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// The region (x1, y1)-(x2, y2) of a row-major buffer `width` pixels wide.
inline std::string Region(const std::string& whole, int width, int bpp, int x1, int y1, int x2, int y2) {
  std::string out;
  for (int y = y1; y <= y2; ++y) {
    out.append(whole, (static_cast<size_t>(y) * width + x1) * bpp, static_cast<size_t>(x2 - x1 + 1) * bpp);
  }
  return out;
}

inline std::string MakeFixture(const coefvault::fixture::Plan& plan, const std::string& path) {
  std::string error = coefvault::fixture::Make(plan, path);
  EXPECT_EQ(error, "") << path;
  return path;
}

inline void WriteFile(const std::string& path, const std::string& bytes) { testsupport::WriteText(path, bytes); }

inline std::string ReadFile(const std::string& path) { return testsupport::ReadText(path); }

inline constexpr const char* kPassword = "qwertyuiopasdfg";

}  // namespace coefvault_test
