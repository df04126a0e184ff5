#include "common/util/uuid.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace pylora {

namespace {

// getrandom only fails when interrupted before the pool is ready or on a
// kernel without it; a UUID must never be predictable, so there is no
// weaker fallback.
void FillRandom(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    done += static_cast<size_t>(n);
  }
}

// Random bytes taken from the kernel a few kilobytes at a time, per thread:
// a request id each request costs no system call.
class RandomPool {
 public:
  void Take(uint8_t* out, size_t size) {
    if (left_ < size) {
      FillRandom(bytes_.data(), bytes_.size());
      left_ = bytes_.size();
    }
    const size_t at = bytes_.size() - left_;
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(at), size, out);
    // Handed out once: what was given is not kept.
    std::fill_n(bytes_.begin() + static_cast<ptrdiff_t>(at), size, uint8_t{0});
    left_ -= size;
  }

 private:
  std::array<uint8_t, 4096> bytes_{};
  size_t left_ = 0;
};

}  // namespace

std::string NewUuidV4() {
  std::array<uint8_t, 16> b{};
  thread_local RandomPool pool;
  pool.Take(b.data(), b.size());
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string CreateUUID() {
  std::string out;
  out.reserve(38);
  out.push_back('{');
  out += NewUuidV4();
  out.push_back('}');
  return out;
}

}  // namespace pylora
