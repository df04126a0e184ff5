// A simulated cloud for the MQTT bridge on 127.0.0.1: the node key list and
// the MQTT authorisation of each node, with RSA key pairs made by the test.
// A node decrypts the identity text with its private key and answers the
// broker credentials produced with that key, signed with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/protocolhandler/http/web/web_server.h"

namespace mqtttest {

// An RSA key pair (or, for the non-RSA case, an EC key).
class TestKey {
 public:
  static std::shared_ptr<TestKey> Rsa(int bits = 1024);
  static std::shared_ptr<TestKey> Ec();
  ~TestKey();

  // The public key as base64 DER: SubjectPublicKeyInfo, or PKCS#1 RSAPublicKey.
  std::string PkixBase64() const;
  std::string Pkcs1Base64() const;
  // The modulus length in bytes.
  size_t Size() const;
  // The PKCS#1 v1.5 decryption of a base64 ciphertext; empty on failure.
  std::string Decrypt(const std::string& base64) const;
  // `text` cut into blocks of at most k-11 bytes, each padded as type 1 and
  // raised with the private key, joined; the whole in base64.
  std::string PrivateEncrypt(const std::string& text) const;
  // RSASSA-PKCS1-v1_5 with SHA-256 over `text`, in base64.
  std::string Sign(const std::string& text) const;
  // k bytes whose number is one above the modulus.
  std::vector<uint8_t> AboveModulus() const;

 private:
  struct Impl;
  explicit TestKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::string Base64(const std::vector<uint8_t>& bytes);

// How a node answers its authorisation request.
enum class AuthMode {
  kGood,
  kWrongSignature,    // signed over another text
  kInfoNotMultiple,   // "info" one byte longer than whole blocks
  kBlockAboveModulus, // "info" one block above the modulus
  kHold,              // waits until Release()
};

struct SimNode {
  std::string identity;
  std::shared_ptr<TestKey> key;          // decrypts and produces
  std::string publicKeyText;             // what the key list shows; the key's PKIX by default
  AuthMode mode = AuthMode::kGood;
  std::string username, password, url;   // the broker credentials it hands out
  std::string authUrl;                   // what the key list shows as its authorisation; its own by default
};

class CloudSim {
 public:
  CloudSim();
  ~CloudSim();
  CloudSim(const CloudSim&) = delete;
  CloudSim& operator=(const CloudSim&) = delete;

  bool Started() const { return port_ != 0; }
  // The node key list address.
  std::string KeysUrl() const;
  // Sets the main node and the slaves the key list shows.
  void SetNodes(SimNode main, std::vector<SimNode> slaves = {});
  // Node authorisation requests seen so far: (identity of the node asked, decrypted identity text).
  std::vector<std::pair<std::string, std::string>> AuthRequests() const;
  // Lets a held authorisation answer.
  void Release();
  // Waits until an authorisation request is held.
  bool WaitHeld(std::chrono::milliseconds timeout);

 private:
  vyx::Error Auth(pylora::web::Ctx& c, size_t index);

  std::unique_ptr<pylora::web::HttpServer> server_;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SimNode> nodes_;  // main first
  std::vector<std::pair<std::string, std::string>> requests_;
  bool released_ = false;
  int held_ = 0;
};

}  // namespace mqtttest
