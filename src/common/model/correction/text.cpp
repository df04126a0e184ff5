#include "common/model/correction/text.h"

#include <openssl/evp.h>

#include "vyxcbb/vyxcore/duration_text.h"

namespace pylora::correction {

std::string ElapsedText(std::chrono::nanoseconds d) { return d.count() <= 0 ? "0s" : vyx::DurationText(d); }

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

}  // namespace pylora::correction
