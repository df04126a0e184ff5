#include "common/model/decrypt.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/json/json.h"

namespace pylora::model {

namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

vyx::Error Wrapped(const char* prefix, const vyx::Error& cause) {
  return vyx::Error::Wrap(cause, std::string(prefix) + cause.Text());
}

}  // namespace

vyx::Result<std::string> Decrypt(std::string_view ciphertext, std::string_view keyText) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> key{};
  SHA256(reinterpret_cast<const unsigned char*>(keyText.data()), keyText.size(), key.data());

  std::vector<uint8_t> data;
  std::string b64err = json::detail::Base64Decode(ciphertext, &data);
  if (!b64err.empty()) return Wrapped("Base64解码失败: ", vyx::Error::New(b64err));

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    return Wrapped("创建AES密码块失败: ", vyx::Error::New("crypto/aes: cipher context unavailable"));
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1) {
    return Wrapped("创建GCM模式失败: ", vyx::Error::New("crypto/cipher: nonce size unavailable"));
  }
  if (data.size() < kNonceSize) return vyx::Error::New("密文过短，无法提取Nonce");

  const vyx::Error authFailed = vyx::Error::New("cipher: message authentication failed");
  const char* openPrefix = "解密失败 (可能是密钥错误或密文损坏): ";
  if (data.size() < kNonceSize + kTagSize || data.size() - kNonceSize - kTagSize > INT32_MAX) {
    return Wrapped(openPrefix, authFailed);
  }

  const uint8_t* nonce = data.data();
  const uint8_t* sealed = data.data() + kNonceSize;
  const size_t sealedSize = data.size() - kNonceSize - kTagSize;
  const uint8_t* tag = sealed + sealedSize;

  std::string plain(sealedSize, '\0');
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed,
                              static_cast<int>(sealedSize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                const_cast<uint8_t*>(tag)) == 1;
  int finalLen = 0;
  // The tag is checked here; nothing of an unauthenticated text is handed out.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) == 1;
  if (!ok) return Wrapped(openPrefix, authFailed);
  plain.resize(static_cast<size_t>(len + finalLen));
  return plain;
}

}  // namespace pylora::model
