#include "plugin/servicehandler/mqtt/bridge/cloud_sim.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "common/json/json.h"

namespace mqtttest {

namespace {

std::vector<uint8_t> FromBase64(const std::string& text) {
  std::vector<uint8_t> out;
  (void)pylora::json::detail::Base64Decode(text, &out);
  return out;
}

constexpr size_t kRoutes = 8;

}  // namespace

std::string Base64(const std::vector<uint8_t>& bytes) { return pylora::json::detail::Base64Encode(bytes); }

struct TestKey::Impl {
  EVP_PKEY* key = nullptr;
};

TestKey::TestKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestKey::~TestKey() { EVP_PKEY_free(impl_->key); }

std::shared_ptr<TestKey> TestKey::Rsa(int bits) {
  auto impl = std::make_unique<Impl>();
  impl->key = EVP_RSA_gen(static_cast<unsigned>(bits));
  return std::shared_ptr<TestKey>(new TestKey(std::move(impl)));
}

std::shared_ptr<TestKey> TestKey::Ec() {
  auto impl = std::make_unique<Impl>();
  impl->key = EVP_EC_gen("P-256");
  return std::shared_ptr<TestKey>(new TestKey(std::move(impl)));
}

std::string TestKey::PkixBase64() const {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(impl_->key, &der);
  std::vector<uint8_t> bytes(der, der + std::max(n, 0));
  OPENSSL_free(der);
  return Base64(bytes);
}

std::string TestKey::Pkcs1Base64() const {
  unsigned char* der = nullptr;
  int n = i2d_PublicKey(impl_->key, &der);
  std::vector<uint8_t> bytes(der, der + std::max(n, 0));
  OPENSSL_free(der);
  return Base64(bytes);
}

size_t TestKey::Size() const { return static_cast<size_t>(EVP_PKEY_get_size(impl_->key)); }

std::string TestKey::Decrypt(const std::string& base64) const {
  std::vector<uint8_t> in = FromBase64(base64);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(impl_->key, nullptr);
  std::vector<uint8_t> out(Size());
  size_t len = out.size();
  bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok ? std::string(out.begin(), out.begin() + static_cast<long>(len)) : std::string();
}

std::string TestKey::PrivateEncrypt(const std::string& text) const {
  const size_t k = Size();
  std::vector<uint8_t> all;
  for (size_t at = 0; at < text.size(); at += k - 11) {
    const size_t n = std::min(k - 11, text.size() - at);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(impl_->key, nullptr);
    std::vector<uint8_t> out(k);
    size_t len = out.size();
    // Without a digest the signature is the type-1 padded block raised with the private key.
    (void)EVP_PKEY_sign_init(ctx);
    (void)EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    (void)EVP_PKEY_sign(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(text.data()) + at, n);
    EVP_PKEY_CTX_free(ctx);
    all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(len));
  }
  return Base64(all);
}

std::string TestKey::Sign(const std::string& text) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::vector<uint8_t> sig(Size());
  size_t len = sig.size();
  (void)EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, impl_->key);
  (void)EVP_DigestSign(md, sig.data(), &len, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MD_CTX_free(md);
  sig.resize(len);
  return Base64(sig);
}

std::vector<uint8_t> TestKey::AboveModulus() const {
  BIGNUM* n = nullptr;
  (void)EVP_PKEY_get_bn_param(impl_->key, OSSL_PKEY_PARAM_RSA_N, &n);
  (void)BN_add_word(n, 1);
  std::vector<uint8_t> out(Size());
  (void)BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
  BN_free(n);
  return out;
}

CloudSim::CloudSim() {
  server_ = pylora::web::NewHttpServer();
  server_->AddRouter("GET", "/mqtt/control/v2/", [this](pylora::web::Ctx& c) -> vyx::Error {
    nlohmann::json list;
    std::lock_guard lock(mu_);
    list["status"] = 200;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const SimNode& n = nodes_[i];
      nlohmann::json entry = {{"publicKey", n.publicKeyText.empty() ? n.key->PkixBase64() : n.publicKeyText},
                              {"currentNodeIdentity", n.identity},
                              {"mqttAuthUrl", !n.authUrl.empty() ? n.authUrl
                                                               : "http://127.0.0.1:" + std::to_string(port_) +
                                                                     "/auth/" + std::to_string(i)}};
      if (i == 0) {
        list["data"]["main"] = entry;
      } else {
        list["data"]["slave"].push_back(entry);
      }
    }
    return c.SendJson(list.dump());
  });
  for (size_t i = 0; i < kRoutes; ++i) {
    server_->AddRouter("POST", "/auth/" + std::to_string(i), [this, i](pylora::web::Ctx& c) { return Auth(c, i); });
  }
  if (!server_->Listen("127.0.0.1:0")) port_ = server_->BoundPort();
}

CloudSim::~CloudSim() {
  Release();
  (void)server_->ShutdownWithTimeout(std::chrono::seconds(3));
}

std::string CloudSim::KeysUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mqtt/control/v2/"; }

void CloudSim::SetNodes(SimNode main, std::vector<SimNode> slaves) {
  std::lock_guard lock(mu_);
  nodes_.clear();
  nodes_.push_back(std::move(main));
  for (auto& s : slaves) nodes_.push_back(std::move(s));
}

std::vector<std::pair<std::string, std::string>> CloudSim::AuthRequests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void CloudSim::Release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool CloudSim::WaitHeld(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return held_ > 0; });
}

vyx::Error CloudSim::Auth(pylora::web::Ctx& c, size_t index) {
  SimNode node;
  {
    std::lock_guard lock(mu_);
    if (index >= nodes_.size()) return c.SendStatus(404);
    node = nodes_[index];
  }
  auto body = c.Body();
  nlohmann::json req = nlohmann::json::parse(body.ok() ? body.value() : std::string_view("{}"), nullptr, false);
  const std::string cipher = req.is_object() && req.contains("authCiphertext") ? req["authCiphertext"].get<std::string>() : "";
  {
    std::unique_lock lock(mu_);
    requests_.emplace_back(node.identity, node.key->Decrypt(cipher));
    if (node.mode == AuthMode::kHold) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
  }
  const std::string credentials =
      nlohmann::json{{"username", node.username}, {"password", node.password}, {"url", node.url}}.dump();
  const std::string text = Base64(std::vector<uint8_t>(credentials.begin(), credentials.end()));
  std::string info = node.key->PrivateEncrypt(text);
  std::string signature = node.key->Sign(text);
  switch (node.mode) {
    case AuthMode::kWrongSignature: signature = node.key->Sign(text + "x"); break;
    case AuthMode::kInfoNotMultiple: {
      std::vector<uint8_t> bytes = FromBase64(info);
      bytes.push_back(0);
      info = Base64(bytes);
      break;
    }
    case AuthMode::kBlockAboveModulus: info = Base64(node.key->AboveModulus()); break;
    default: break;
  }
  return c.SendJson(nlohmann::json{{"info", info}, {"signature", signature}}.dump());
}

}  // namespace mqtttest
