// The geographic location of this server's public address: three public
// IP-geolocation services are asked at once and the first usable answer wins.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "common/util/ipLocation/http_request.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::iplocation {

struct IPInfo {
  std::string Ip;
  std::string CountryCode;
  std::string CountryName;
  std::string RegionName;
  std::string CityName;
  double Latitude = 0;
  double Longitude = 0;
  std::string ZipCode;
  std::string TimeZone;
  std::string Asn;
  std::string As;
  bool IsProxy = false;
  std::string Message;
  bool operator==(const IPInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ip", &IPInfo::Ip), json::Field("country_code", &IPInfo::CountryCode),
                        json::Field("country_name", &IPInfo::CountryName),
                        json::Field("region_name", &IPInfo::RegionName), json::Field("city_name", &IPInfo::CityName),
                        json::Field("latitude", &IPInfo::Latitude), json::Field("longitude", &IPInfo::Longitude),
                        json::Field("zip_code", &IPInfo::ZipCode), json::Field("time_zone", &IPInfo::TimeZone),
                        json::Field("asn", &IPInfo::Asn), json::Field("as", &IPInfo::As),
                        json::Field("is_proxy", &IPInfo::IsProxy), json::Field("message", &IPInfo::Message));
  }
};

// The base addresses (scheme and host, such as "https://host:port") of the
// three services, in the order their lookups start; a deployment setting.
// An empty address is a service that is not asked (its lookup fails at once).
using ServiceAddresses = std::array<std::string, 3>;
// The paths the services answer on.
inline constexpr std::array<std::string_view, 3> kServicePaths{"/", "/", "/json"};

inline constexpr std::chrono::seconds kLocationTimeout{3};
inline constexpr const char* kLocationTimeoutText = "http request timeout";

// The answer forms of the three services, mapped onto IPInfo.
vyx::Result<IPInfo> DecodeFirstAnswer(std::string_view body);
vyx::Result<IPInfo> DecodeSecondAnswer(std::string_view body);
vyx::Result<IPInfo> DecodeThirdAnswer(std::string_view body);

// Whether a text is an RFC 3339 time ("2006-01-02T15:04:05Z", "...+08:00").
bool IsRfc3339(std::string_view text);

// The record of the first lookup that answers with both coordinates other
// than 0, or "http request timeout" when none did within `timeout`. The
// call always lasts until then when no lookup succeeds, and leaves no
// lookup running when it returns; each lookup's outcome is written as one
// line to standard output.
vyx::Result<IPInfo> OnlineIpInfo(const ServiceAddresses& services, std::chrono::nanoseconds timeout = kLocationTimeout);

}  // namespace pylora::iplocation
