// Reachability probes of the connection check: ICMP echo over a raw socket
// and a TCP connect, both bounded in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxcore/duration_text.h"

namespace pylora::devicecheck {

struct PingOptions {
  int count = 3;
  std::chrono::milliseconds interval{1000};  // between two requests
  std::chrono::milliseconds timeout{3000};   // for the whole run
};

struct PingStats {
  int sent = 0;
  int received = 0;
  std::chrono::nanoseconds averageRtt{0};  // over the answered requests
};

// Echo requests to an IPv4 address until every one is answered or the time
// is up. Fails when the raw socket cannot be had (it needs CAP_NET_RAW) or
// a request cannot be sent.
vyx::Result<PingStats> Ping(const std::string& ipv4, const PingOptions& options);

// Connects to ipv4:port and closes the connection at once. Errors read
// "dial tcp <address>: <reason>".
vyx::Error TcpConnect(const std::string& ipv4, uint16_t port, std::chrono::milliseconds timeout);

// A duration as the device tools print it: "1.5s", "2.345ms", "812µs", "0s".
using vyx::DurationText;

}  // namespace pylora::devicecheck
