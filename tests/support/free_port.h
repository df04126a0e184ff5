// Ports for the servers a test starts. A port the kernel hands out for port 0
// comes from the range it also gives outgoing connections, so a client socket
// of this or a parallel test may hold it by the time the server binds: ports
// are taken at random below that range instead, each checked free.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace testsupport {

namespace freeport_detail {

inline bool Bindable(int type, uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline uint16_t KernelPick(int type) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace freeport_detail

// A port free for `type` (SOCK_STREAM or SOCK_DGRAM) on every address, never
// the same twice in one process.
inline uint16_t FreePort(int type = SOCK_STREAM) {
  static std::mutex mu;
  static std::set<uint16_t> given;
  static std::mt19937 random{std::random_device{}()};
  unsigned low = 32768;
  {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned first = 0;
    if (range >> first && first > 0) low = first;
  }
  constexpr unsigned kFloor = 10000;
  std::lock_guard lock(mu);
  if (low > kFloor + 1000) {
    std::uniform_int_distribution<unsigned> pick(kFloor, low - 1);
    for (int attempt = 0; attempt < 500; ++attempt) {
      auto port = static_cast<uint16_t>(pick(random));
      if (given.count(port) == 0 && freeport_detail::Bindable(type, port)) {
        given.insert(port);
        return port;
      }
    }
  }
  uint16_t port = freeport_detail::KernelPick(type);
  given.insert(port);
  return port;
}

// Whether nothing is bound to `port` for `type` on any address.
inline bool PortFree(int type, uint16_t port) { return freeport_detail::Bindable(type, port); }

// `n` distinct free ports.
inline std::vector<uint16_t> FreePorts(int type, size_t n) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(FreePort(type));
  return out;
}

}  // namespace testsupport
