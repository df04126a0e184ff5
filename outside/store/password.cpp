#include "store/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>
#include <string>
#include <vector>

namespace coefvault {
namespace {

constexpr int kIterations = 20000;
constexpr size_t kDigestLen = 32;

std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::optional<std::vector<unsigned char>> Unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = text[j];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

bool Derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char (&out)[kDigestLen]) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), kDigestLen, out) == 1;
}

}  // namespace

bool IsV2Password(std::string_view password) {
  if (password.size() != 15) return false;
  for (char c : password) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

int SetPassword(Store& store, std::string_view password) {
  if (!IsV2Password(password)) return COEFVAULT_EARGUMENT;
  std::vector<unsigned char> salt(16);
  unsigned char digest[kDigestLen];
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !Derive(password, salt, kIterations, digest)) {
    return COEFVAULT_ESTORAGE;
  }
  int rc = store.SetMeta("passwordSalt", Hex(salt.data(), salt.size()));
  if (rc == COEFVAULT_OK) rc = store.SetMetaInt("passwordRounds", kIterations);
  if (rc == COEFVAULT_OK) rc = store.SetMeta("passwordDigest", Hex(digest, kDigestLen));
  return rc;
}

bool CheckPassword(const Store& store, std::string_view password) {
  if (!IsV2Password(password)) return false;
  auto salt = Unhex(store.Meta("passwordSalt").value_or(""));
  auto stored = Unhex(store.Meta("passwordDigest").value_or(""));
  int64_t rounds = store.MetaInt("passwordRounds").value_or(0);
  if (!salt || salt->empty() || !stored || stored->size() != kDigestLen || rounds <= 0 || rounds > 10000000) {
    return false;
  }
  unsigned char digest[kDigestLen];
  if (!Derive(password, *salt, static_cast<int>(rounds), digest)) return false;
  return CRYPTO_memcmp(digest, stored->data(), kDigestLen) == 0;
}

}  // namespace coefvault
