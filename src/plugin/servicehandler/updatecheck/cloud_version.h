// The upgrade descriptions the cloud publishes, the local list of them with
// the records of downloaded packages ("cloudVersion.json"), and the bodies
// of the update check's routes and pushes. The JSON codecs are compiled in
// cloud_version.cpp only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/model/device_hw.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::updatecheck {

struct UpgradeDescription {
  std::string Zh, En, Jp, Es, Kp, Fr;
  bool operator==(const UpgradeDescription&) const = default;
  static constexpr auto JsonFields() {
    using U = UpgradeDescription;
    return json::Fields(json::Field("zh", &U::Zh), json::Field("en", &U::En), json::Field("jp", &U::Jp),
                        json::Field("es", &U::Es), json::Field("kp", &U::Kp), json::Field("fr", &U::Fr));
  }
};

struct Documentation {
  std::string Language;
  std::string ProductInformation;
  std::string UserManual;
  bool operator==(const Documentation&) const = default;
  static constexpr auto JsonFields() {
    using D = Documentation;
    return json::Fields(json::Field("language", &D::Language),
                        json::Field("productInformation", &D::ProductInformation),
                        json::Field("userManual", &D::UserManual));
  }
};

// The annex of a description.
struct ExtendDescription {
  std::string MinHwVersion;  // lowest installed version it may be installed over; empty: none
  bool ForceUpgrade = false;
  std::optional<std::vector<Documentation>> Documents;
  std::string ExtendDesVersion;
  uint8_t PublishStatus = 0;  // 0 release, 1 test
  bool operator==(const ExtendDescription&) const = default;
  static constexpr auto JsonFields() {
    using E = ExtendDescription;
    return json::Fields(json::Field("minHwVersion", &E::MinHwVersion), json::Field("forceUpgrade", &E::ForceUpgrade),
                        json::Field("documentation", &E::Documents),
                        json::Field("extendDesVersion", &E::ExtendDesVersion),
                        json::Field("publishStatus", &E::PublishStatus));
  }
};

// One product's upgrade description.
struct CloudVersion {
  std::string ProductTypeUnique;
  std::string ProductType;
  std::string ProductUnique;
  std::string ProductModel;
  std::string ProductVersion;
  UpgradeDescription Description;
  std::string Md5;
  std::string Size;  // decimal digits
  std::string DownloadAddress;
  ExtendDescription AnnexesDescription;
  bool IsDownload = false;   // answers only
  std::string DownloadPath;  // answers only
  bool operator==(const CloudVersion&) const = default;
  static constexpr auto JsonFields() {
    using C = CloudVersion;
    return json::Fields(json::Field("productTypeUnique", &C::ProductTypeUnique),
                        json::Field("productType", &C::ProductType), json::Field("productUnique", &C::ProductUnique),
                        json::Field("productModel", &C::ProductModel),
                        json::Field("productVersion", &C::ProductVersion),
                        json::Field("upgradeDescription", &C::Description), json::Field("md5", &C::Md5),
                        json::Field("size", &C::Size), json::Field("downloadAddress", &C::DownloadAddress),
                        json::Field("annexesDescription", &C::AnnexesDescription),
                        json::Field("isDownload", &C::IsDownload), json::Field("downloadPath", &C::DownloadPath));
  }
};

// A verified package in the download folder.
struct DownloadPacket {
  std::string Name;
  std::string Md5;  // 32 lower-case hexadecimal digits
  bool operator==(const DownloadPacket&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("name", &DownloadPacket::Name), json::Field("md5", &DownloadPacket::Md5));
  }
};

// The stored descriptions (one per address) with the package records, and
// the answer of the cloud-version-info route.
struct CloudVersionInfo {
  std::optional<std::vector<CloudVersion>> CloudVersionList;
  uint8_t ZqkUpdateState = model::Newest;
  std::optional<std::vector<DownloadPacket>> DownloadPackets;
  bool operator==(const CloudVersionInfo&) const = default;
  static constexpr auto JsonFields() {
    using I = CloudVersionInfo;
    return json::Fields(json::Field("cloudVersionList", &I::CloudVersionList),
                        json::Field("zqkUpdateState", &I::ZqkUpdateState),
                        json::Field("downloadPackets", &I::DownloadPackets));
  }
};

// ---- route bodies ----

struct CloudVersionInfoRequest {
  std::string ZqkVersion;
  static constexpr auto JsonFields() { return json::Fields(json::Field("zqkVersion", &CloudVersionInfoRequest::ZqkVersion)); }
};

struct DownloadRequest {
  std::string DownloadAddr;
  static constexpr auto JsonFields() { return json::Fields(json::Field("downloadAddr", &DownloadRequest::DownloadAddr)); }
};

struct NetConnectCheckRequest {
  bool Enable = false;
  static constexpr auto JsonFields() { return json::Fields(json::Field("enable", &NetConnectCheckRequest::Enable)); }
};

// ---- push bodies ----

struct DeviceUpdateState {
  std::string DeviceKey;
  uint8_t UpdateState = model::Newest;
  bool operator==(const DeviceUpdateState&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceKey", &DeviceUpdateState::DeviceKey),
                        json::Field("updateState", &DeviceUpdateState::UpdateState));
  }
};

struct DevicesUpdateStateChange {
  std::vector<DeviceUpdateState> DeviceList;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceList", &DevicesUpdateStateChange::DeviceList));
  }
};

// Download states as pushed.
enum DownloadState : uint8_t {
  StateStart = 0,
  StateNetDisConnect = 1,
  StateTooSlow = 2,
  StateUserStop = 3,
  StateClientDisConnect = 4,
  StateMD5CheckFail = 5,
  StateFinish = 255,
};

struct DownloadProgressChange {
  std::string ProductUnique;
  uint8_t State = StateStart;
  double Progress = 0;
  bool operator==(const DownloadProgressChange&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("productUnique", &DownloadProgressChange::ProductUnique),
                        json::Field("state", &DownloadProgressChange::State),
                        json::Field("progress", &DownloadProgressChange::Progress));
  }
};

struct NetworkStateChange {
  bool ConnectState = false;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("connectState", &NetworkStateChange::ConnectState));
  }
};

// ---- codecs ----

vyx::Error DecodeCloudVersion(std::string_view text, CloudVersion* out);
vyx::Error DecodeCloudVersionInfo(std::string_view text, CloudVersionInfo* out);
vyx::Result<std::string> EncodeCloudVersionInfo(const CloudVersionInfo& info);
vyx::Error DecodeRequest(std::string_view text, CloudVersionInfoRequest* out);
vyx::Error DecodeRequest(std::string_view text, DownloadRequest* out);
vyx::Error DecodeRequest(std::string_view text, NetConnectCheckRequest* out);
vyx::Result<std::string> EncodePushData(const DevicesUpdateStateChange& data);
vyx::Result<std::string> EncodePushData(const DownloadProgressChange& data);
vyx::Result<std::string> EncodePushData(const NetworkStateChange& data);

// Go's %+v of the records, for log lines.
std::string PlusV(const DownloadProgressChange& p);

}  // namespace pylora::updatecheck
