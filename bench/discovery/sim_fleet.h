// A fleet of simulated devices on consecutive 127.0.x.y addresses (127.0.0.x
// alone has only 254 of them), each answering discovery's probes and the
// project calls as a site's devices do, and pinging on its channel.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/devicesim/sim_device.h"

namespace benchfleet {

struct FleetOptions {
  int count = 10;
  // The first device's address; the others follow, skipping .0 and .255.
  std::string firstIp = "127.0.1.1";
  std::chrono::milliseconds pingInterval{1000};
  // Each device answers the project calls with its own two screens of the
  // site's project; false: it answers them 404, as a device without one.
  bool projects = true;
};

// Starts the devices; stops at the first one that cannot listen.
std::vector<std::unique_ptr<devicesim::SimDevice>> StartFleet(const FleetOptions& options, std::string* error);

// Every device announces once, as fast as they can; multicast through the
// loopback interface, or unicast to 127.0.0.1. Gives the failures.
// `sendStart`, when given, gets the moment the first datagram left.
int AnnounceAll(const std::vector<std::unique_ptr<devicesim::SimDevice>>& fleet, uint16_t port, bool multicast,
                std::chrono::steady_clock::time_point* sendStart = nullptr);

// Devices whose channel got the server's greeting.
int Greeted(const std::vector<std::unique_ptr<devicesim::SimDevice>>& fleet);

}  // namespace benchfleet
