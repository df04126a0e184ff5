// The announcement datagram a device sends to the discovery group, and the
// choice of interfaces the listener joins the group on. Plain functions:
// no framework, no sockets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::discovery {

// What one announcement says; the device's address is the datagram's source.
struct Announcement {
  std::string apiPort;
  std::string mac;
  double authType = 0;
  std::string https;  // empty when absent or not a text
  bool operator==(const Announcement&) const = default;
};

// Decodes {"data":[{"apiPort":"8001","mac":"..","authType":0,"https":".."}]}.
// Every top-level member must be an array or null; only the first element of
// "data" is read. The error texts are the ones the discovery log shows
// ("empty udp data, data: [...]", ...).
vyx::Result<Announcement> DecodeAnnouncement(std::string_view datagram);

// One IPv4 address of a network interface.
struct InterfaceAddress {
  std::string name;
  std::string ip;
  bool up = false;
  bool loopback = false;
  bool multicast = false;
  bool operator==(const InterfaceAddress&) const = default;
};

// The interfaces to join the group on: every one that is up and
// multicast-capable or loopback (lo carries multicast without the flag),
// each once, by its first address. With loopbackOnly, loopback interfaces
// alone.
std::vector<InterfaceAddress> GroupInterfaces(const std::vector<InterfaceAddress>& all, bool loopbackOnly);

// This host's IPv4 interface addresses, in the order the system lists them.
std::vector<InterfaceAddress> ListInterfaceAddresses();

}  // namespace pylora::discovery
