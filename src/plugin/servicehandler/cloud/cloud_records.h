// What the cloud account binding reads and writes: its settings, the web
// client's bind request, the bodies sent to the login interface and to the
// devices, and the cloud's replies (login, node list, node URL list). The
// login reply is decoded strictly: a member of the wrong kind fails it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/model/cloud_records.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::cloud {

struct CloudConfig {
  std::string NodeUrl;
  std::string RegisterUrl;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("nodeUrl", &CloudConfig::NodeUrl), json::Field("registerUrl", &CloudConfig::RegisterUrl));
  }
};

struct CloudBindData {
  std::string UserName;
  std::string Password;  // sealed by the web client
  std::string Node;
  std::optional<std::vector<std::string>> DeviceKeyList;
  std::string SessionId;
  std::string Sig;
  std::string Token;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("username", &CloudBindData::UserName), json::Field("password", &CloudBindData::Password),
                        json::Field("node", &CloudBindData::Node),
                        json::Field("deviceKeyList", &CloudBindData::DeviceKeyList),
                        json::Field("sessionId", &CloudBindData::SessionId), json::Field("sig", &CloudBindData::Sig),
                        json::Field("token", &CloudBindData::Token));
  }
};

struct IdentityAuthRequest {
  std::string Identify;
  std::string Password;  // in the clear: never logged
  std::string SessionId;
  std::string OauthConfiguration;
  std::string Sig;
  std::string Token;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("identify", &IdentityAuthRequest::Identify),
                        json::Field("password", &IdentityAuthRequest::Password),
                        json::Field("sessionId", &IdentityAuthRequest::SessionId),
                        json::Field("oauthConfiguration", &IdentityAuthRequest::OauthConfiguration),
                        json::Field("sig", &IdentityAuthRequest::Sig), json::Field("token", &IdentityAuthRequest::Token));
  }
};

struct CloudBindRequest {
  std::string UserName;
  std::string Password;  // still sealed
  std::string Node;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("username", &CloudBindRequest::UserName),
                        json::Field("password", &CloudBindRequest::Password), json::Field("node", &CloudBindRequest::Node));
  }
};

// ---- the login reply

struct EnterpriseInfo {
  int64_t ApplicationId = 0;
  std::string BusinessIdentity;
  int64_t BusinessScenario = 0;
  std::string Country;
  int64_t CreateTime = 0;
  int64_t CustomerClassification = 0;
  std::string EnterpriseAddressCode;
  std::string EnterpriseAddressName;
  std::string EnterpriseContact;
  std::string EnterpriseCountryCode;
  std::string EnterpriseEmail;
  std::string EnterpriseName;
  int64_t EnterpriseSize = 0;
  std::string EnterpriseType;
  std::string EnterpriseUserName;
  int64_t Id = 0;
  int64_t InformationSources = 0;
  std::string SalesId;
  std::string Scene;
  std::string SceneUse;
  std::string SupplierName;
  int64_t UpdateTime = 0;
  std::string UserName;
  int64_t GlemtOid = 0;
  static constexpr auto JsonFields() {
    using E = EnterpriseInfo;
    return json::Fields(
        json::Field("application_id", &E::ApplicationId), json::Field("business_identity", &E::BusinessIdentity),
        json::Field("business_scenario", &E::BusinessScenario), json::Field("country", &E::Country),
        json::Field("create_time", &E::CreateTime), json::Field("customer_classification", &E::CustomerClassification),
        json::Field("enterprise_address_code", &E::EnterpriseAddressCode),
        json::Field("enterprise_address_name", &E::EnterpriseAddressName),
        json::Field("enterprise_contact", &E::EnterpriseContact),
        json::Field("enterprise_country_code", &E::EnterpriseCountryCode),
        json::Field("enterprise_email", &E::EnterpriseEmail), json::Field("enterprise_name", &E::EnterpriseName),
        json::Field("enterprise_size", &E::EnterpriseSize), json::Field("enterprise_type", &E::EnterpriseType),
        json::Field("enterprise_user_name", &E::EnterpriseUserName), json::Field("id", &E::Id),
        json::Field("information_sources", &E::InformationSources), json::Field("sales_id", &E::SalesId),
        json::Field("scene", &E::Scene), json::Field("scene_use", &E::SceneUse),
        json::Field("supplier_name", &E::SupplierName), json::Field("update_time", &E::UpdateTime),
        json::Field("user_name", &E::UserName), json::Field("glemt_oid", &E::GlemtOid));
  }
};

struct EnterpriseOEM {
  std::string Copyright;
  int64_t CreateTime = 0;
  std::string Domain;
  int64_t DomainType = 0;
  int64_t Enable = 0;
  std::string IconLogo;
  int64_t Id = 0;
  int64_t SourceUid = 0;
  std::string SystemLogo;
  std::string SystemName;
  int64_t UpdateTime = 0;
  static constexpr auto JsonFields() {
    using E = EnterpriseOEM;
    return json::Fields(json::Field("copyright", &E::Copyright), json::Field("create_time", &E::CreateTime),
                        json::Field("domain", &E::Domain), json::Field("domain_type", &E::DomainType),
                        json::Field("enable", &E::Enable), json::Field("icon_logo", &E::IconLogo),
                        json::Field("id", &E::Id), json::Field("source_uid", &E::SourceUid),
                        json::Field("system_logo", &E::SystemLogo), json::Field("system_name", &E::SystemName),
                        json::Field("update_time", &E::UpdateTime));
  }
};

struct GlemtUser {
  int64_t Oid = 0;
  int64_t Uid = 0;
  std::string Username;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("oid", &GlemtUser::Oid), json::Field("uid", &GlemtUser::Uid),
                        json::Field("username", &GlemtUser::Username));
  }
};

// An object whose members are not read.
struct LockUntil {
  static constexpr auto JsonFields() { return json::Fields(); }
};
// Read as any object (or null), written as {}.
bool PyloraJsonRead(json::CodecOf<LockUntil>, json::detail::Parser& p, LockUntil* out);
void PyloraJsonWrite(json::CodecOf<LockUntil>, json::detail::Writer& w, const LockUntil& v);

struct LoginDetails {
  LockUntil LockUntilAt;
  bool Expired = false;
  int64_t LoginLockDuration = 0;
  int64_t LoginRetryTimes = 0;
  std::string LoginRecordKey;
  std::string Now;
  bool Lock = false;
  int64_t LoginRetryRemainTimes = 0;
  std::string ExpiredTime;
  int64_t LoginRetryTimesLimit = 0;
  static constexpr auto JsonFields() {
    using L = LoginDetails;
    return json::Fields(json::Field("lockUntil", &L::LockUntilAt), json::Field("expired", &L::Expired),
                        json::Field("loginLockDuration", &L::LoginLockDuration),
                        json::Field("loginRetryTimes", &L::LoginRetryTimes),
                        json::Field("loginRecordKey", &L::LoginRecordKey), json::Field("now", &L::Now),
                        json::Field("lock", &L::Lock), json::Field("loginRetryRemainTimes", &L::LoginRetryRemainTimes),
                        json::Field("expiredTime", &L::ExpiredTime),
                        json::Field("loginRetryTimesLimit", &L::LoginRetryTimesLimit));
  }
};

struct SecurityArgs {
  std::optional<std::vector<LoginDetails>> Args;
  std::string Code;
  std::string Message;
  std::string Target;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("args", &SecurityArgs::Args), json::Field("code", &SecurityArgs::Code),
                        json::Field("message", &SecurityArgs::Message), json::Field("target", &SecurityArgs::Target));
  }
};

struct Details {
  SecurityArgs Security;
  static constexpr auto JsonFields() { return json::Fields(json::Field("security", &Details::Security)); }
};

struct IdentityAuthErr {
  int64_t Code = 0;
  Details Detail;
  std::string Message;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("code", &IdentityAuthErr::Code), json::Field("details", &IdentityAuthErr::Detail),
                        json::Field("message", &IdentityAuthErr::Message));
  }
};

struct IdentityRespInfos {
  int64_t CustomProduct = 0;
  std::string EnterSource;
  EnterpriseInfo Enterprise;
  EnterpriseOEM EnterpriseOem;
  std::string FactoryCode;
  json::RawMessage FactorySalesInfo;
  std::string HipaUserId;
  int64_t Muid = 0;
  std::string Node;
  int64_t ParentRole = 0;
  int64_t PlatformType = 0;
  int64_t ScreenFactoryRole = 0;
  bool Testable = false;
  std::string Token;  // never logged
  std::string Uid;
  std::string UserName;
  int64_t UserType = 0;
  GlemtUser Glemt;
  IdentityAuthErr Error;
  static constexpr auto JsonFields() {
    using I = IdentityRespInfos;
    return json::Fields(
        json::Field("custom_product", &I::CustomProduct), json::Field("enter_source", &I::EnterSource),
        json::Field("enterprise_info", &I::Enterprise), json::Field("enterprise_oem", &I::EnterpriseOem),
        json::Field("factory_code", &I::FactoryCode), json::Field("factory_sales_info", &I::FactorySalesInfo),
        json::Field("hipa_user_id", &I::HipaUserId), json::Field("muid", &I::Muid), json::Field("node", &I::Node),
        json::Field("parent_role", &I::ParentRole), json::Field("platform_type", &I::PlatformType),
        json::Field("screen_factory_role", &I::ScreenFactoryRole), json::Field("testable", &I::Testable),
        json::Field("token", &I::Token), json::Field("uid", &I::Uid), json::Field("user_name", &I::UserName),
        json::Field("user_type", &I::UserType), json::Field("glemt_user", &I::Glemt), json::Field("error", &I::Error));
  }
};

// ---- the node list and the node URL list

struct NodeInfo {
  std::string PublicKey;
  std::string CurrentNodeIdentity;
  std::string MqttAuthUrl;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("publicKey", &NodeInfo::PublicKey),
                        json::Field("currentNodeIdentity", &NodeInfo::CurrentNodeIdentity),
                        json::Field("mqttAuthUrl", &NodeInfo::MqttAuthUrl));
  }
};

struct MainNodeInfo {
  std::string PublicKey;
  std::string CurrentNodeIdentity;
  std::string MqttAuthUrl;
  std::string IsHongKongHacau;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("publicKey", &MainNodeInfo::PublicKey),
                        json::Field("currentNodeIdentity", &MainNodeInfo::CurrentNodeIdentity),
                        json::Field("mqttAuthUrl", &MainNodeInfo::MqttAuthUrl),
                        json::Field("isHongKongHacau", &MainNodeInfo::IsHongKongHacau));
  }
};

struct NodeInfos {
  MainNodeInfo Main;
  std::optional<std::vector<NodeInfo>> Slave;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("main", &NodeInfos::Main), json::Field("slave", &NodeInfos::Slave));
  }
};

struct CloudNodeInfoRes {
  uint16_t Code = 0;
  NodeInfos Data;
  std::string Message;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("code", &CloudNodeInfoRes::Code), json::Field("data", &CloudNodeInfoRes::Data),
                        json::Field("message", &CloudNodeInfoRes::Message));
  }
};

struct CloudUrlInfoRes {
  int64_t Status = 0;
  model::CloudUrlList Data;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("status", &CloudUrlInfoRes::Status), json::Field("data", &CloudUrlInfoRes::Data));
  }
};

// The codecs, one unit for all.
vyx::Error DecodeConfig(std::string_view text, CloudConfig* out);
vyx::Error DecodeBindData(std::string_view text, CloudBindData* out);
vyx::Error DecodeIdentityResp(std::string_view text, IdentityRespInfos* out);
vyx::Error DecodeNodeInfo(std::string_view text, CloudNodeInfoRes* out);
vyx::Error DecodeUrlInfo(std::string_view text, CloudUrlInfoRes* out);
vyx::Result<std::string> EncodeIdentityAuth(const IdentityAuthRequest& request);
vyx::Result<std::string> EncodeBindRequest(const CloudBindRequest& request);
// The login reply for the log: its token left out.
std::string IdentityRespText(const IdentityRespInfos& reply);
// The node list as the web client gets it: identities only.
model::CloudNodeInfos NodeIdentities(const CloudNodeInfoRes& reply);

}  // namespace pylora::cloud
