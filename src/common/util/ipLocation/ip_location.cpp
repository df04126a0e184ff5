#include "common/util/ipLocation/ip_location.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/model/text_form.h"

namespace pylora::iplocation {

namespace {

struct SecondLocation {
  std::string Continent;
  std::string Country;
  std::string CountryCode;
  std::string State;
  std::string City;
  double Latitude = 0;
  double Longitude = 0;
  std::string Zip;
  std::string Timezone;
  std::optional<std::string> LocalTime;  // RFC 3339
  int64_t LocalTimeUnix = 0;
  bool IsDst = false;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("continent", &SecondLocation::Continent),
                        json::Field("country", &SecondLocation::Country),
                        json::Field("country_code", &SecondLocation::CountryCode),
                        json::Field("state", &SecondLocation::State), json::Field("city", &SecondLocation::City),
                        json::Field("latitude", &SecondLocation::Latitude),
                        json::Field("longitude", &SecondLocation::Longitude), json::Field("zip", &SecondLocation::Zip),
                        json::Field("timezone", &SecondLocation::Timezone),
                        json::Field("local_time", &SecondLocation::LocalTime),
                        json::Field("local_time_unix", &SecondLocation::LocalTimeUnix),
                        json::Field("is_dst", &SecondLocation::IsDst));
  }
};

struct SecondAnswer {
  std::string Ip;
  SecondLocation Location;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ip", &SecondAnswer::Ip), json::Field("location", &SecondAnswer::Location));
  }
};

struct ThirdAnswer {
  std::string Ip, City, Region, Country, Loc, Org, Postal, Timezone, Readme;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ip", &ThirdAnswer::Ip), json::Field("city", &ThirdAnswer::City),
                        json::Field("region", &ThirdAnswer::Region), json::Field("country", &ThirdAnswer::Country),
                        json::Field("loc", &ThirdAnswer::Loc), json::Field("org", &ThirdAnswer::Org),
                        json::Field("postal", &ThirdAnswer::Postal), json::Field("timezone", &ThirdAnswer::Timezone),
                        json::Field("readme", &ThirdAnswer::Readme));
  }
};

// A decimal number, or 0 when the text is none (nor a finite number).
double NumberOrZero(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return 0;
  return v;
}

bool Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

int Number(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The lookups a race runs, in order.
using Decoder = vyx::Result<IPInfo> (*)(std::string_view);
constexpr std::array<Decoder, 3> kDecoders{&DecodeFirstAnswer, &DecodeSecondAnswer, &DecodeThirdAnswer};

// The line each lookup leaves on standard output.
void PrintOutcome(const vyx::Result<IPInfo>& r) {
  std::string line = fmt::format("{} {}\n", ToText(r.value()), r.error());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool IsRfc3339(std::string_view s) {
  // 2006-01-02T15:04:05[.frac](Z|+07:00)
  if (!Digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2) ||
      s[10] != 'T' || !Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2)) {
    return false;
  }
  int month = Number(s, 5, 2), day = Number(s, 8, 2), hour = Number(s, 11, 2), minute = Number(s, 14, 2),
      second = Number(s, 17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    size_t digits = 0;
    while (pos + 1 + digits < s.size() && Digits(s, pos + 1 + digits, 1)) ++digits;
    if (digits == 0) return false;
    pos += 1 + digits;
  }
  if (pos < s.size() && s[pos] == 'Z') return pos + 1 == s.size();
  if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') || !Digits(s, pos + 1, 2) || s[pos + 3] != ':' ||
      !Digits(s, pos + 4, 2)) {
    return false;
  }
  return Number(s, pos + 1, 2) <= 23 && Number(s, pos + 4, 2) <= 59;
}

vyx::Result<IPInfo> DecodeFirstAnswer(std::string_view body) {
  IPInfo info;
  if (vyx::Error e = json::Decode(body, &info)) return e;
  return info;
}

vyx::Result<IPInfo> DecodeSecondAnswer(std::string_view body) {
  SecondAnswer a;
  if (vyx::Error e = json::Decode(body, &a)) return e;
  if (a.Location.LocalTime && !IsRfc3339(*a.Location.LocalTime)) {
    return vyx::Error::New(fmt::format("parsing time {:?}: not an RFC 3339 time", *a.Location.LocalTime));
  }
  IPInfo info;
  info.Ip = a.Ip;
  info.CountryCode = a.Location.CountryCode;
  info.CountryName = a.Location.Country;
  info.RegionName = a.Location.State;
  info.CityName = a.Location.City;
  info.Latitude = a.Location.Latitude;
  info.Longitude = a.Location.Longitude;
  return info;
}

vyx::Result<IPInfo> DecodeThirdAnswer(std::string_view body) {
  ThirdAnswer a;
  if (vyx::Error e = json::Decode(body, &a)) return e;
  IPInfo info;
  info.Ip = a.Ip;
  info.CountryCode = a.Country;
  info.CountryName = a.Country;
  info.RegionName = a.Region;
  info.CityName = a.City;
  size_t comma = a.Loc.find(',');
  if (comma != std::string::npos) {
    std::string_view rest = std::string_view(a.Loc).substr(comma + 1);
    info.Latitude = NumberOrZero(std::string_view(a.Loc).substr(0, comma));
    info.Longitude = NumberOrZero(rest.substr(0, rest.find(',')));
  }
  return info;
}

vyx::Result<IPInfo> OnlineIpInfo(const ServiceAddresses& services, std::chrono::nanoseconds timeout) {
  Context ctx = Context::WithTimeout(timeout);
  // The lookups run side by side; the first usable answer ends the others.
  std::vector<HTTPRequest> requests;
  std::vector<size_t> serviceOf;
  for (size_t i = 0; i < services.size(); ++i) {
    std::string base = services[i];
    if (base.empty()) {
      PrintOutcome(vyx::Error::New(fmt::format("no address set for IP location service {}", i + 1)));
      continue;
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    requests.push_back(HTTPRequest{base + std::string(kServicePaths[i]), "GET", {}, std::nullopt, std::chrono::nanoseconds(0)});
    serviceOf.push_back(i);
  }
  std::optional<IPInfo> result;
  DoRequests(ctx, requests, [&](size_t index, HTTPResponse answer) {
    vyx::Result<IPInfo> r = answer.Error ? vyx::Result<IPInfo>(answer.Error) : kDecoders[serviceOf[index]](answer.Body);
    PrintOutcome(r);
    if (!result && r.ok() && r.value().Latitude != 0 && r.value().Longitude != 0) result = std::move(r.value());
    return result.has_value();
  });
  if (result) return std::move(*result);
  // Failing fast is no reason to answer early.
  std::this_thread::sleep_until(ctx.Deadline());
  return vyx::Error::New(kLocationTimeoutText);
}

}  // namespace pylora::iplocation
