#include "common/model/opdItem/value_forms.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pylora::opditem::forms {

namespace {

// Products can leave the finite range; they are written as signed words.
std::string NonFinite(double v) { return std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf"); }

template <class F>
std::string ShortestOf(F v) {
  if (!std::isfinite(v)) return NonFinite(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int a = std::abs(exp);
    if (a < 10) out.push_back('0');
    out.append(std::to_string(a));
    return out;
  }
  if (exp < 0) {
    out.append("0.").append(static_cast<size_t>(-exp - 1), '0').append(digits);
    return out;
  }
  const size_t whole = static_cast<size_t>(exp) + 1;
  if (digits.size() <= whole) {
    out.append(digits).append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole).append(".").append(digits, whole);
  }
  return out;
}

}  // namespace

std::string Shortest(float v) { return ShortestOf(v); }
std::string Shortest(double v) { return ShortestOf(v); }

std::string Fixed(double v, int decimals) {
  if (!std::isfinite(v)) return NonFinite(v);
  const int n = std::snprintf(nullptr, 0, "%.*f", decimals, v);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, v);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string percentTransfer(double ratio) {
  // Two multiplications in this order, each rounded: the display depends on it.
  double scaled = ratio * 100;
  scaled = scaled * 10;
  return Fixed(std::round(scaled) / 10, 5) + "%";
}

}  // namespace pylora::opditem::forms
