#include "plugin/protocolhandler/http/proxy/mirroring.h"

#include <arpa/inet.h>

#include <mutex>
#include <set>

#include "common/json/json.h"
#include "tandrel/common/list.h"

namespace pylora::proxy {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <size_t N>
bool OneOf(std::string_view s, const std::string_view (&list)[N]) {
  for (std::string_view item : list) {
    if (s == item) return true;
  }
  return false;
}

constexpr std::string_view kNeverMirrored[] = {
    "/api/v1/device/hw/lock",          "/api/v1/device/picture",       "/api/v1/device/input/picture",
    "/api/v1/device/hw/reboot",        "/api/v1/device/hw/userdata",   "/api/v1/device/hw/standby",
    "/api/v1/device/hw/firmware",      "/api/v1/device/hw/colorBeacon", "/api/v1/device/projectdoc",
    "/api/v1/device/projectdoc/update",
};
constexpr std::string_view kMirroredAnyway[] = {"/api/v1/device/cabinet/vyxfile", "/api/v1/device/cabinet/custom/params"};

struct MethodUrl {
  std::string_view method;
  std::string_view url;
};
constexpr MethodUrl kNeverMirroredFor[] = {
    {"PUT", "/api/v1/device/backup"},
    {"PUT", "/api/v1/device/backupdata"},
    {"PUT", "/api/v1/device/hw/customname"},
    {"POST", "/api/v1/device/position/update"},
};

constexpr std::string_view kNotScreenWide[] = {
    "/api/v1/screen/ordinal/update", "/api/v1/screen/hierarchy/update", "/api/v1/screen/page/cabinet/update",
    "/api/v1/screen/rotation",       "/api/v1/screen/quickscreen",
};
constexpr std::string_view kScreenWide[] = {"/api/v1/device/hw/mapping", "/api/v1/preset/current"};

// The three ways a body names screens, read one after the other.
struct ScreenIdListBody {
  tandrel::List<std::string> ScreenIdList;
  static constexpr auto JsonFields() { return json::Fields(json::Field("ScreenIdList", &ScreenIdListBody::ScreenIdList)); }
};
struct ScreenIdBody {
  std::string ScreenId;
  static constexpr auto JsonFields() { return json::Fields(json::Field("ScreenId", &ScreenIdBody::ScreenId)); }
};
struct ScreenIdsBody {
  tandrel::List<std::string> ScreenIds;
  static constexpr auto JsonFields() { return json::Fields(json::Field("ScreenIds", &ScreenIdsBody::ScreenIds)); }
};

std::mutex gLoopbackMu;
std::function<bool(std::string_view)> gLoopbackCheck;

}  // namespace

bool IsLoopbackAddress(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool IsTransparentUrls(std::string_view url) {
  if (OneOf(url, kNeverMirrored)) return true;
  if (StartsWith(url, "/api/v1/device/cabinet") || StartsWith(url, "/api/v1/device/correctionop")) {
    return !OneOf(url, kMirroredAnyway);
  }
  return false;
}

bool AllowTransparentRule(std::string_view method, std::string_view url) {
  if (method != "PUT" && method != "POST" && method != "DELETE") return false;
  if (IsTransparentUrls(url)) return false;
  for (const MethodUrl& m : kNeverMirroredFor) {
    if (m.method == method && m.url == url) return false;
  }
  return true;
}

bool IsInclude(std::string_view url) {
  if (StartsWith(url, "/api/v1/screen/canvas") || StartsWith(url, "/api/v1/screen/layer") ||
      StartsWith(url, "/api/v1/screen/cabinet")) {
    return false;
  }
  if (OneOf(url, kNotScreenWide)) return false;
  if (OneOf(url, kScreenWide)) return true;
  return StartsWith(url, "/api/v1/screen");
}

vyx::Result<NamedScreens> ScreensInBody(std::string_view body) {
  NamedScreens out;
  ScreenIdListBody list;
  if (vyx::Error e = json::Decode(body, &list)) return e;
  if (!tandrel::Items(list.ScreenIdList).empty()) {
    out.list = *list.ScreenIdList;
    return out;
  }
  ScreenIdBody single;
  if (vyx::Error e = json::Decode(body, &single)) return e;
  if (!single.ScreenId.empty()) {
    out.single = single.ScreenId;
    return out;
  }
  ScreenIdsBody ids;
  if (vyx::Error e = json::Decode(body, &ids)) return e;
  if (ids.ScreenIds) out.list = *ids.ScreenIds;
  return out;
}

std::vector<std::string> DevicesOfScreens(const NamedScreens& screens,
                                          const std::function<std::vector<std::string>(const std::string&)>& devicesOf) {
  if (screens.list.empty() && !screens.single.empty()) return devicesOf(screens.single);
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& screen : screens.list) {
    for (std::string& key : devicesOf(screen)) {
      if (seen.insert(key).second) out.push_back(std::move(key));
    }
  }
  return out;
}

bool IsLcdApp(std::string_view deviceType, std::string_view peerIp) {
  return deviceType == "LCDAPP" && IsLoopbackPeer(peerIp);
}

bool IsLcdRequest(std::string_view deviceKey, std::string_view deviceType, std::string_view peerIp) {
  return deviceKey.substr(0, deviceKey.find(':')) == "127.0.0.1" && IsLcdApp(deviceType, peerIp);
}

bool IsLoopbackPeer(std::string_view ip) {
  std::function<bool(std::string_view)> check;
  {
    std::lock_guard lock(gLoopbackMu);
    check = gLoopbackCheck;
  }
  return check ? check(ip) : IsLoopbackAddress(ip);
}

void SetLoopbackPeerCheck(std::function<bool(std::string_view)> check) {
  std::lock_guard lock(gLoopbackMu);
  gLoopbackCheck = std::move(check);
}

}  // namespace pylora::proxy
