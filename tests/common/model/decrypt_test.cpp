#include "common/model/decrypt.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::model {
namespace {

// Seals plain as the binding client does: AES-256-GCM under SHA-256 of the
// key text, a random 12-byte nonce in front, the tag at the end, base64.
std::string Seal(const std::string& plain, const std::string& keyText) {
  unsigned char key[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(keyText.data()), keyText.size(), key);
  std::vector<uint8_t> out(12 + plain.size() + 16);
  EXPECT_EQ(RAND_bytes(out.data(), 12), 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, out.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data() + 12, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  int finalLen = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + 12 + len, &finalLen), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return json::detail::Base64Encode(out);
}

std::string Base64OfBytes(size_t n) { return json::detail::Base64Encode(std::vector<uint8_t>(n, 7)); }

const std::string kOpenFailed = "解密失败 (可能是密钥错误或密文损坏): cipher: message authentication failed";

TEST(DecryptTest, SealedTextsComeBack) {
  for (const std::string& plain : std::vector<std::string>{"Secret-42", "", "密码 with ümlauts", std::string(100000, 'p')}) {
    auto got = Decrypt(Seal(plain, "user@example.com"), "user@example.com");
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got.value(), plain);
  }
}

TEST(DecryptTest, TextSealedByAnotherImplementation) {
  // Made once with Python's cryptography package: AESGCM(sha256(key)),
  // nonce 00 01 .. 0b.
  auto got = Decrypt("AAECAwQFBgcICQoLFQIar5TXonSs1bbmTGZyBmkEyYH9RkROU1ZLp3EvUvc=", "operator@example.com");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got.value(), "Secret-密码-42");
}

TEST(DecryptTest, FailuresAndTheirTexts) {
  std::string sealed = Seal("Secret-42", "right");
  std::vector<uint8_t> raw;
  ASSERT_TRUE(json::detail::Base64Decode(sealed, &raw).empty());
  auto tamper = [&](size_t at) {
    auto copy = raw;
    copy[at] ^= 0x01;
    return json::detail::Base64Encode(copy);
  };
  struct Case {
    const char* name;
    std::string ciphertext;
    std::string key;
    std::string text;
  };
  const Case cases[] = {
      {"not base64", "%%%%", "right", "Base64解码失败: illegal base64 data at input byte 0"},
      {"missing padding", "QUJD", "right", ""},  // valid: 3 bytes, then too short
      {"11 bytes", Base64OfBytes(11), "right", "密文过短，无法提取Nonce"},
      {"empty", "", "right", "密文过短，无法提取Nonce"},
      {"12 bytes: no tag", Base64OfBytes(12), "right", kOpenFailed},
      {"27 bytes: tag cut short", Base64OfBytes(27), "right", kOpenFailed},
      {"wrong key", sealed, "wrong", kOpenFailed},
      {"changed nonce", tamper(0), "right", kOpenFailed},
      {"changed data", tamper(13), "right", kOpenFailed},
      {"changed tag", tamper(raw.size() - 1), "right", kOpenFailed},
  };
  for (const auto& c : cases) {
    auto got = Decrypt(c.ciphertext, c.key);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.value(), "") << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().Text(), c.text) << c.name;
    }
  }
  EXPECT_EQ(Decrypt("QUJD", "right").error().Text(), "密文过短，无法提取Nonce");
  // The wrapped cause stays reachable.
  EXPECT_EQ(Decrypt("%%%%", "k").error().Cause().Text(), "illegal base64 data at input byte 0");
  EXPECT_EQ(Decrypt(sealed, "wrong").error().Cause().Text(), "cipher: message authentication failed");
}

}  // namespace
}  // namespace pylora::model
