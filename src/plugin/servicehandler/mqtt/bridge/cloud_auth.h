// Broker credentials from the cloud: the node key list, the choice of the
// node, the encrypted identity and the recovery and check of the credentials
// that the node produced with its private key. Plain rules, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::mqtt {

struct AuthPublicKeyInfo {
  std::string PublicKey;  // base64 body of a DER key, without PEM armour
  std::string CurrentNodeIdentity;
  std::string MqttAuthUrl;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("publicKey", &AuthPublicKeyInfo::PublicKey),
                        json::Field("currentNodeIdentity", &AuthPublicKeyInfo::CurrentNodeIdentity),
                        json::Field("mqttAuthUrl", &AuthPublicKeyInfo::MqttAuthUrl));
  }
};

struct AuthPublicKeyInfos {
  AuthPublicKeyInfo Main;
  std::optional<std::vector<AuthPublicKeyInfo>> Slave;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("main", &AuthPublicKeyInfos::Main), json::Field("slave", &AuthPublicKeyInfos::Slave));
  }
};

// The node key list reply.
struct AuthRsp {
  int64_t Status = 0;  // read, not examined
  AuthPublicKeyInfos Data;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("status", &AuthRsp::Status), json::Field("data", &AuthRsp::Data));
  }
};

// The authorisation request.
struct AuthReq {
  std::string AuthCiphertext;
  static constexpr auto JsonFields() { return json::Fields(json::Field("authCiphertext", &AuthReq::AuthCiphertext)); }
};

// The authorisation reply.
struct AuthInfo {
  std::string Info;
  std::string Signature;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("info", &AuthInfo::Info), json::Field("signature", &AuthInfo::Signature));
  }
};

// The broker login and address.
struct ConnectInfo {
  std::string Username;
  std::string Password;
  std::string Url;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("username", &ConnectInfo::Username), json::Field("password", &ConnectInfo::Password),
                        json::Field("url", &ConnectInfo::Url));
  }
};

// The main entry when `node` is empty or its identity, else the first slave
// of that identity; "not found node %s" when there is none.
vyx::Result<AuthPublicKeyInfo> ChooseNode(const AuthRsp& keys, const std::string& node);

// "%d||%s||%d": model id, serial number, Unix time in milliseconds.
std::string IdentityText(int64_t modelId, const std::string& sn, int64_t unixMillis);

// The text encrypted with RSA PKCS#1 v1.5 under the node key, in base64.
// Logs "ParsePKCS1PublicKey err %s" or "EncryptOAEP err %s" on failure.
vyx::Result<std::string> EncryptIdentity(const std::string& publicKey, const std::string& text, vyx::ILogger& log);

// The credentials text recovered from "info" with the node key and checked
// against "signature"; logs each failure as it happens.
vyx::Result<std::string> RecoverCredentials(const std::string& publicKey, const AuthInfo& info, vyx::ILogger& log);

}  // namespace pylora::mqtt
