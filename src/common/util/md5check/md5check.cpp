#include "common/util/md5check/md5check.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace pylora {

struct Md5::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(impl_->ctx);
    throw std::runtime_error("MD5 is not available");
  }
}

Md5::~Md5() { EVP_MD_CTX_free(impl_->ctx); }

void Md5::Reset() { EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr); }

void Md5::Update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

std::string Md5::HexDigest() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, impl_->ctx) != 1 || EVP_DigestFinal_ex(copy, digest, &len) != 1) {
    EVP_MD_CTX_free(copy);
    throw std::runtime_error("MD5 digest failed");
  }
  EVP_MD_CTX_free(copy);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string CalculateMD5(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes);
  return md5.HexDigest();
}

}  // namespace pylora
