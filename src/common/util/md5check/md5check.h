// MD5 digests as 32 lower-case hexadecimal digits, of a whole text or of
// bytes fed piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pylora {

std::string CalculateMD5(std::string_view bytes);

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(std::string_view bytes);
  // Back to the digest of nothing.
  void Reset();
  // The digest of everything fed so far; the feed may go on afterwards.
  std::string HexDigest() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pylora
