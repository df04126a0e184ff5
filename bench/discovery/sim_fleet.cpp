#include "sim_fleet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/devicesim/project_api.h"

namespace benchfleet {

std::vector<std::unique_ptr<devicesim::SimDevice>> StartFleet(const FleetOptions& options, std::string* error) {
  std::vector<std::unique_ptr<devicesim::SimDevice>> fleet;
  in_addr a{};
  if (::inet_pton(AF_INET, options.firstIp.c_str(), &a) != 1) {
    *error = "invalid first address " + options.firstIp;
    return fleet;
  }
  uint32_t ip = ntohl(a.s_addr);
  for (int i = 0; i < options.count; ++i) {
    while ((ip & 0xff) == 0 || (ip & 0xff) == 255) ++ip;
    if ((ip >> 24) != 127) {
      *error = "out of 127.0.0.0/8";
      return fleet;
    }
    std::string text = fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
    ++ip;
    auto d = std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{text, 0});
    if (vyx::Error e = d->Start()) {
      *error = e.Text();
      return fleet;
    }
    devicesim::Identity id;
    id.sn = fmt::format("SIM{:06}", i + 1);
    id.mac = fmt::format("02:00:00:{:02x}:{:02x}:{:02x}", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
    id.screenName = fmt::format("Screen-{}", i + 1);
    id.screenUUID = fmt::format("{{00000000-0000-4000-8000-{:012x}}}", i + 1);
    d->ServeDiscovery(id);
    if (options.projects) devicesim::ServeProject(*d, devicesim::SiteProject(i + 1));
    d->SetChannel({.pingInterval = options.pingInterval});
    fleet.push_back(std::move(d));
  }
  return fleet;
}

int AnnounceAll(const std::vector<std::unique_ptr<devicesim::SimDevice>>& fleet, uint16_t port, bool multicast,
                std::chrono::steady_clock::time_point* sendStart) {
  // Every socket is ready before the first datagram leaves: one tight burst.
  struct Sender {
    int fd = -1;
    std::string text;
  };
  std::vector<Sender> senders;
  int failed = 0;
  for (const auto& d : fleet) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, d->Ip().c_str(), &from.sin_addr);
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char loop = 1, ttl = 0;  // a TTL of 0 keeps the datagram on this host
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
              ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) == 0 &&
              ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
              ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
    if (!ok) {
      if (fd >= 0) ::close(fd);
      ++failed;
      continue;
    }
    senders.push_back({fd, d->AnnouncementText()});
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, multicast ? devicesim::kDiscoveryGroup : "127.0.0.1", &to.sin_addr);
  if (sendStart != nullptr) *sendStart = std::chrono::steady_clock::now();
  for (const Sender& s : senders) {
    if (::sendto(s.fd, s.text.data(), s.text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) ++failed;
  }
  for (const Sender& s : senders) ::close(s.fd);
  return failed;
}

int Greeted(const std::vector<std::unique_ptr<devicesim::SimDevice>>& fleet) {
  int n = 0;
  for (const auto& d : fleet) n += d->Frames().empty() ? 0 : 1;
  return n;
}

}  // namespace benchfleet
