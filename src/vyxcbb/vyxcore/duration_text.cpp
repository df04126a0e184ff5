#include "vyxcbb/vyxcore/duration_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace vyx {

namespace {

// whole.fraction with trailing zeros of the fraction dropped.
std::string Fraction(uint64_t value, uint64_t scale, int digits) {
  uint64_t whole = value / scale;
  uint64_t frac = value % scale;
  if (frac == 0) return std::to_string(whole);
  std::string f = fmt::format("{:0{}}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return fmt::format("{}.{}", whole, f);
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign = n < 0 ? "-" : "";
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  if (u < 1000) return fmt::format("{}{}ns", sign, u);
  if (u < 1000000) return fmt::format("{}{}µs", sign, Fraction(u, 1000, 3));
  if (u < 1000000000) return fmt::format("{}{}ms", sign, Fraction(u, 1000000, 6));
  uint64_t secs = u / 1000000000;
  std::string out = sign;
  uint64_t h = secs / 3600, m = (secs / 60) % 60;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += Fraction(u % 60000000000ULL, 1000000000, 9) + "s";
  return out;
}

}  // namespace vyx
