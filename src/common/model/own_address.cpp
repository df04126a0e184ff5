#include "common/model/own_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::model {

namespace {

constexpr const char* kFallback = "127.0.0.1";

std::mutex gMu;
std::string gInterface = "eth1";
std::function<std::string()> gProvider;

bool IsLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

vyx::Result<std::string> InterfaceIPv4(const std::string& name) {
  if (::if_nametoindex(name.c_str()) == 0) {
    return vyx::Error::New("network interface " + name + ": " + std::strerror(errno));
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return vyx::Error::New(std::string("list interface addresses: ") + std::strerror(errno));
  std::string found;
  for (ifaddrs* ifa = list; ifa != nullptr && found.empty(); ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || name != ifa->ifa_name) continue;
    in_addr v4{};
    if (ifa->ifa_addr->sa_family == AF_INET) {
      v4 = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&a6)) continue;
      std::memcpy(&v4, a6.s6_addr + 12, 4);
    } else {
      continue;
    }
    if (IsLoopback(v4)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) found = text;
  }
  ::freeifaddrs(list);
  if (found.empty()) return vyx::Error::New("未找到 IPv4 地址");
  return found;
}

}  // namespace

void SetOwnAddressInterface(std::string name) {
  std::lock_guard lock(gMu);
  gInterface = std::move(name);
}

void SetOwnAddressProvider(std::function<std::string()> provider) {
  std::lock_guard lock(gMu);
  gProvider = std::move(provider);
}

std::string GetSelpIp() {
  std::function<std::string()> provider;
  std::string name;
  {
    std::lock_guard lock(gMu);
    provider = gProvider;
    name = gInterface;
  }
  if (provider) return provider();
  auto ip = InterfaceIPv4(name);
  if (!ip.ok()) {
    std::printf("%s\n", ip.error().Text().c_str());
    std::fflush(stdout);
    return kFallback;
  }
  return ip.value();
}

vyx::Result<std::vector<std::string>> GetLocalIPv4s() {
  std::function<std::string()> provider;
  {
    std::lock_guard lock(gMu);
    provider = gProvider;
  }
  if (provider) return std::vector<std::string>{provider()};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return vyx::Error::New(std::string("list interface addresses: ") + std::strerror(errno));
  std::vector<std::string> out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr) continue;
    in_addr v4{};
    if (ifa->ifa_addr->sa_family == AF_INET) {
      v4 = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&a6)) continue;
      std::memcpy(&v4, a6.s6_addr + 12, 4);
    } else {
      continue;
    }
    if (IsLoopback(v4)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace pylora::model
