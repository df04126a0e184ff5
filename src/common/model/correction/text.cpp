#include "common/model/correction/text.h"

#include <openssl/evp.h>

#include <array>

#include <fmt/format.h>

namespace pylora::correction {

namespace {

// n / unit with up to `digits` decimals, trailing zeros dropped.
std::string Fraction(uint64_t n, uint64_t unit, int digits) {
  std::string out = std::to_string(n / unit);
  uint64_t rest = n % unit;
  if (rest == 0) return out;
  std::string frac = fmt::format("{:0{}}", rest, digits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

}  // namespace

std::string ElapsedText(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n <= 0) return "0s";
  auto u = static_cast<uint64_t>(n);
  if (u < 1000) return fmt::format("{}ns", u);
  if (u < 1000000) return Fraction(u, 1000, 3) + "µs";
  if (u < 1000000000) return Fraction(u, 1000000, 6) + "ms";
  uint64_t secs = u / 1000000000;
  std::string out;
  uint64_t h = secs / 3600, m = (secs / 60) % 60;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  return out + Fraction(u % 60000000000ULL, 1000000000, 9) + "s";
}

int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string Md5Text(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) len = 0;
  std::string out = "[";
  for (unsigned int i = 0; i < len; ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(digest[i]);
  }
  return out + "]";
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> DecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = DecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 63];
    out[o + 2] = kAlphabet[(v >> 6) & 63];
    out[o + 3] = kAlphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (i + 1 < n) v |= uint32_t{in[i + 1]} << 8;
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 63];
    if (i + 1 < n) out[o + 2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string* out) {
  out->resize(text.size() / 4 * 3 + 3);
  char* dst = out->data();
  size_t o = 0;
  uint32_t quad[4];
  int got = 0, pad = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Whole quanta without line ends or padding, the common case.
    if (got == 0 && pad == 0 && end - p >= 4) {
      int8_t a = kDecode[static_cast<unsigned char>(p[0])], b = kDecode[static_cast<unsigned char>(p[1])],
             c = kDecode[static_cast<unsigned char>(p[2])], d = kDecode[static_cast<unsigned char>(p[3])];
      if ((a | b | c | d) >= 0) {
        uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        dst[o] = static_cast<char>(v >> 16);
        dst[o + 1] = static_cast<char>(v >> 8);
        dst[o + 2] = static_cast<char>(v);
        o += 3;
        p += 4;
        continue;
      }
    }
    char ch = *p++;
    if (ch == '\r' || ch == '\n') continue;
    if (pad > 0 || ch == '=') {
      // Padding ends the last quantum, after at least two symbols.
      if (ch != '=' || got < 2 || got + ++pad > 4) return false;
      continue;
    }
    int8_t d = kDecode[static_cast<unsigned char>(ch)];
    if (d < 0) return false;
    quad[got++] = static_cast<uint32_t>(d);
    if (got == 4) {
      uint32_t v = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      dst[o] = static_cast<char>(v >> 16);
      dst[o + 1] = static_cast<char>(v >> 8);
      dst[o + 2] = static_cast<char>(v);
      o += 3;
      got = 0;
    }
  }
  if (pad > 0 ? got + pad != 4 : got != 0) return false;
  if (got >= 2) {
    uint32_t v = (quad[0] << 18) | (quad[1] << 12) | (got > 2 ? quad[2] << 6 : 0);
    dst[o++] = static_cast<char>(v >> 16);
    if (got == 3) dst[o++] = static_cast<char>(v >> 8);
  }
  out->resize(o);
  return true;
}

}  // namespace pylora::correction
