#include "plugin/servicehandler/mqtt/bridge/cloud_auth.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include <fmt/format.h>

namespace pylora::mqtt {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

const vyx::Error& ErrKeyType = vyx::Error::Sentinel("public key type err");

// OpenSSL's reason for the last failure, its queue emptied.
std::string SslReason() {
  const unsigned long code = ERR_get_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown error";
}

// The key text as a PEM body: its base64 with line breaks and blanks
// dropped; nothing when it is not base64 (no PEM block).
std::optional<std::vector<uint8_t>> PemBody(const std::string& publicKey) {
  std::string b64;
  for (char c : publicKey) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.push_back(c);
  }
  std::vector<uint8_t> der;
  if (b64.empty() || !json::detail::Base64Decode(b64, &der).empty()) return std::nullopt;
  return der;
}

vyx::Result<Pkey> ParsePkix(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) return vyx::Error::New(fmt::format("x509: failed to parse public key: {}", SslReason()));
  if (p != der.data() + der.size()) return vyx::Error::New("x509: trailing data after ASN.1 of public-key");
  return key;
}

// The key for encryption: PKIX only.
vyx::Result<Pkey> ParsePubKey(const std::string& publicKey) {
  auto der = PemBody(publicKey);
  if (!der) return ErrKeyType;
  auto key = ParsePkix(*der);
  if (!key.ok()) return key.error();
  if (EVP_PKEY_get_base_id(key.value().get()) != EVP_PKEY_RSA) return ErrKeyType;
  return std::move(key.value());
}

// The key for recovery: PKIX, else a PKCS#1 RSA public key.
vyx::Result<Pkey> SetPublicKey(const std::string& publicKey) {
  auto der = PemBody(publicKey);
  if (!der) return vyx::Error::New("public key error");
  auto key = ParsePkix(*der);
  if (!key.ok()) {
    ERR_clear_error();
    const unsigned char* p = der->data();
    Pkey rsa(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der->size())));
    if (!rsa) return vyx::Error::New(fmt::format("{}; not a PKCS#1 key either: {}", key.error(), SslReason()));
    return rsa;
  }
  if (EVP_PKEY_get_base_id(key.value().get()) != EVP_PKEY_RSA) return vyx::Error::New("public key is not RSA");
  return std::move(key.value());
}

const vyx::Error& ErrDecryption = vyx::Error::Sentinel("crypto/rsa: decryption error");

// Each block of k bytes raised to the public exponent, then its type-0 or
// type-1 padding removed: 0x00, 0x00|0x01, padding, 0x00, data.
vyx::Result<std::string> PublicKeyRecover(EVP_PKEY* key, const std::vector<uint8_t>& data) {
  BIGNUM* rawN = nullptr;
  BIGNUM* rawE = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &rawN) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &rawE) != 1) {
    BN_free(rawN);
    BN_free(rawE);
    return vyx::Error::New(fmt::format("rsa key: {}", SslReason()));
  }
  Bn n(rawN), e(rawE);
  const size_t k = static_cast<size_t>(BN_num_bytes(n.get()));
  if (k == 0 || data.size() % k != 0) return ErrDecryption;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn c(BN_new()), m(BN_new());
  if (!ctx || !c || !m) return vyx::Error::New("out of memory");
  std::string out;
  std::vector<uint8_t> em(k);
  for (size_t at = 0; at < data.size(); at += k) {
    if (!BN_bin2bn(data.data() + at, static_cast<int>(k), c.get())) return ErrDecryption;
    if (BN_cmp(c.get(), n.get()) > 0) return ErrDecryption;
    if (BN_mod_exp(m.get(), c.get(), e.get(), n.get(), ctx.get()) != 1) return ErrDecryption;
    if (BN_bn2binpad(m.get(), em.data(), static_cast<int>(k)) != static_cast<int>(k)) return ErrDecryption;
    if (em[0] != 0 || (em[1] != 0 && em[1] != 1)) return ErrDecryption;
    size_t zero = 2;
    while (zero < k && em[zero] != 0) ++zero;
    if (zero >= k) return ErrDecryption;
    out.append(reinterpret_cast<const char*>(em.data()) + zero + 1, k - zero - 1);
  }
  return out;
}

bool VerifySha256(EVP_PKEY* key, const std::string& text, const std::vector<uint8_t>& signature) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = md && EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace

vyx::Result<AuthPublicKeyInfo> ChooseNode(const AuthRsp& keys, const std::string& node) {
  if (node.empty() || node == keys.Data.Main.CurrentNodeIdentity) return keys.Data.Main;
  if (keys.Data.Slave) {
    for (const auto& slave : *keys.Data.Slave) {
      if (slave.CurrentNodeIdentity == node) return slave;
    }
  }
  return vyx::Error::New(fmt::format("not found node {}", node));
}

std::string IdentityText(int64_t modelId, const std::string& sn, int64_t unixMillis) {
  return fmt::format("{}||{}||{}", modelId, sn, unixMillis);
}

vyx::Result<std::string> EncryptIdentity(const std::string& publicKey, const std::string& text, vyx::ILogger& log) {
  auto key = ParsePubKey(publicKey);
  if (!key.ok()) {
    log.Error("ParsePKCS1PublicKey err {}", key.error());
    return key.error();
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.value().get(), nullptr));
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.value().get()));
  vyx::Error failure;
  std::vector<uint8_t> out(k);
  size_t outLen = out.size();
  if (k < 11 || text.size() > k - 11) {
    failure = vyx::Error::New("crypto/rsa: message too long for RSA key size");
  } else if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
             EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, reinterpret_cast<const unsigned char*>(text.data()),
                              text.size()) != 1) {
    failure = vyx::Error::New(fmt::format("crypto/rsa: {}", SslReason()));
  }
  if (failure) {
    log.Error("EncryptOAEP err {}", failure);
    return failure;
  }
  out.resize(outLen);
  return json::detail::Base64Encode(out);
}

vyx::Result<std::string> RecoverCredentials(const std::string& publicKey, const AuthInfo& info, vyx::ILogger& log) {
  std::vector<uint8_t> data;
  if (std::string err = json::detail::Base64Decode(info.Info, &data); !err.empty()) {
    log.Error("DecodeString err {}", err);
    return vyx::Error::New(err);
  }
  auto key = SetPublicKey(publicKey);
  if (!key.ok()) {
    log.Error("SetPublicKey err {}", key.error());
    return key.error();
  }
  auto recovered = PublicKeyRecover(key.value().get(), data);
  if (!recovered.ok()) {
    log.Error("PubKeyDECRYPT err {}", recovered.error());
    return recovered.error();
  }
  std::vector<uint8_t> plain;
  if (std::string err = json::detail::Base64Decode(recovered.value(), &plain); !err.empty()) {
    log.Error("DecodeString err {}", err);
    return vyx::Error::New("DecodeString  err");
  }
  std::vector<uint8_t> signature;
  (void)json::detail::Base64Decode(info.Signature, &signature);  // what does not decode fails the check
  if (!VerifySha256(key.value().get(), recovered.value(), signature)) {
    const vyx::Error why = vyx::Error::New("crypto/rsa: verification error");
    log.Error("VerifyPKCS1v15 err {}", why);
    log.Error("VerifyPKCS1v15 err {}", why);
    return vyx::Error::New("VerifyPKCS1v15  err");
  }
  return std::string(plain.begin(), plain.end());
}

}  // namespace pylora::mqtt
