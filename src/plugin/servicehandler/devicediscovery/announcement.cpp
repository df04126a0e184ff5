#include "plugin/servicehandler/devicediscovery/announcement.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/json/json.h"

namespace pylora::discovery {

namespace {

bool IsNumberText(std::string_view raw) {
  return !raw.empty() && (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9'));
}

bool IsStringText(std::string_view raw) { return !raw.empty() && raw.front() == '"'; }

}  // namespace

vyx::Result<Announcement> DecodeAnnouncement(std::string_view datagram) {
  using Members = std::map<std::string, std::optional<std::vector<json::RawMessage>>>;
  Members top;
  if (vyx::Error e = json::Decode(datagram, &top)) {
    return vyx::Error::Wrap(e, fmt::format("json Unmarshal failed, err: {}", e));
  }
  if (top.empty()) return vyx::Error::New(fmt::format("empty data, data: {}", datagram));
  auto data = top.find("data");
  if (data == top.end()) return vyx::Error::New(fmt::format("invalid udp data, data: {}", datagram));
  if (!data->second.has_value() || data->second->empty()) {
    return vyx::Error::New(fmt::format("empty udp data, data: {}", json::Encode(data->second)));
  }
  const std::string& first = data->second->front().text;
  std::map<std::string, json::RawMessage> element;
  if (first.empty() || first.front() != '{' || json::Decode(first, &element)) {
    return vyx::Error::New(fmt::format("invalid udp data type, data: {}", first.empty() ? "null" : first));
  }

  Announcement a;
  auto member = [&](const char* key) -> std::string_view {
    auto it = element.find(key);
    return it == element.end() ? std::string_view() : std::string_view(it->second.text);
  };
  std::string_view apiPort = member("apiPort");
  if (!IsStringText(apiPort) || json::Decode(apiPort, &a.apiPort)) {
    return vyx::Error::New(fmt::format("invalid apiPort data, data: {}", first));
  }
  std::string_view mac = member("mac");
  if (!IsStringText(mac) || json::Decode(mac, &a.mac)) {
    return vyx::Error::New(fmt::format("invalid mac data, data: {}", first));
  }
  std::string_view authType = member("authType");
  if (!IsNumberText(authType) || json::Decode(authType, &a.authType)) {
    return vyx::Error::New(fmt::format("invalid authType data, data: {}", first));
  }
  if (std::string_view https = member("https"); IsStringText(https)) {
    if (json::Decode(https, &a.https)) a.https.clear();
  }
  return a;
}

std::vector<InterfaceAddress> GroupInterfaces(const std::vector<InterfaceAddress>& all, bool loopbackOnly) {
  std::vector<InterfaceAddress> out;
  std::set<std::string> seen;
  for (const InterfaceAddress& a : all) {
    if (!a.up) continue;
    if (loopbackOnly ? !a.loopback : !(a.multicast || a.loopback)) continue;
    if (!seen.insert(a.name).second) continue;  // one membership per interface
    out.push_back(a);
  }
  return out;
}

std::vector<InterfaceAddress> ListInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) continue;
    InterfaceAddress a;
    a.name = i->ifa_name;
    a.ip = text;
    a.up = (i->ifa_flags & IFF_UP) != 0;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    a.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace pylora::discovery
