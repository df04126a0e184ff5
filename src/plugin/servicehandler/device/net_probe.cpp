#include "plugin/servicehandler/device/net_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace pylora::devicecheck {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 == 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

constexpr size_t kTagSize = 16;

std::string Errno(int e) { return std::strerror(e); }

int PollMs(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left + 1);
}

}  // namespace

vyx::Result<PingStats> Ping(const std::string& ipv4, const PingOptions& options) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) {
    return vyx::Error::New(fmt::format("lookup {}: not an IPv4 address", ipv4));
  }
  Fd sock(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
  if (sock.get() < 0) return vyx::Error::New(fmt::format("listen ip4:icmp 0.0.0.0: socket: {}", Errno(errno)));

  // Every raw ICMP socket sees every echo reply: ours carry our id and tag.
  std::random_device rd;
  std::mt19937_64 rng(rd());
  auto id = static_cast<uint16_t>(rng());
  std::array<uint8_t, kTagSize> tag{};
  for (auto& b : tag) b = static_cast<uint8_t>(rng());

  PingStats stats;
  std::vector<Clock::time_point> sentAt(static_cast<size_t>(std::max(options.count, 0)));
  std::vector<bool> answered(sentAt.size(), false);
  std::chrono::nanoseconds total{0};
  const Clock::time_point deadline = Clock::now() + options.timeout;
  Clock::time_point nextSend = Clock::now();

  while (Clock::now() < deadline && stats.received < options.count) {
    if (stats.sent < options.count && Clock::now() >= nextSend) {
      std::array<uint8_t, 8 + kTagSize> packet{};
      packet[0] = ICMP_ECHO;
      packet[4] = static_cast<uint8_t>(id >> 8);
      packet[5] = static_cast<uint8_t>(id);
      packet[6] = static_cast<uint8_t>(stats.sent >> 8);
      packet[7] = static_cast<uint8_t>(stats.sent);
      std::memcpy(packet.data() + 8, tag.data(), kTagSize);
      uint16_t sum = Checksum(packet.data(), packet.size());
      packet[2] = static_cast<uint8_t>(sum >> 8);
      packet[3] = static_cast<uint8_t>(sum);
      sentAt[static_cast<size_t>(stats.sent)] = Clock::now();
      if (::sendto(sock.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        return vyx::Error::New(fmt::format("write ip4:icmp {}: {}", ipv4, Errno(errno)));
      }
      ++stats.sent;
      nextSend += options.interval;
    }
    Clock::time_point wake = stats.sent < options.count ? std::min(nextSend, deadline) : deadline;
    pollfd p{sock.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, PollMs(wake));
    if (ready < 0 && errno != EINTR) return vyx::Error::New(fmt::format("read ip4:icmp: {}", Errno(errno)));
    if (ready <= 0) continue;
    for (;;) {
      std::array<uint8_t, 1500> buf{};
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(sock.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) break;  // drained
      auto size = static_cast<size_t>(n);
      if (size < 20) continue;
      size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
      if (size < ihl + 8 + kTagSize || from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
      const uint8_t* icmp = buf.data() + ihl;
      if (icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0) continue;
      if (static_cast<uint16_t>(icmp[4] << 8 | icmp[5]) != id) continue;
      if (std::memcmp(icmp + 8, tag.data(), kTagSize) != 0) continue;
      auto seq = static_cast<size_t>(icmp[6] << 8 | icmp[7]);
      if (seq >= static_cast<size_t>(stats.sent) || answered[seq]) continue;
      answered[seq] = true;
      ++stats.received;
      total += Clock::now() - sentAt[seq];
    }
  }
  if (stats.received > 0) stats.averageRtt = total / stats.received;
  return stats;
}

vyx::Error TcpConnect(const std::string& ipv4, uint16_t port, std::chrono::milliseconds timeout) {
  std::string address = fmt::format("{}:{}", ipv4, port);
  auto fail = [&](const std::string& why) { return vyx::Error::New(fmt::format("dial tcp {}: {}", address, why)); };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) return fail("not an IPv4 address");
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return fail(fmt::format("socket: {}", Errno(errno)));
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return {};
  if (errno != EINPROGRESS) return fail(fmt::format("connect: {}", Errno(errno)));
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{sock.get(), POLLOUT, 0};
    int ready = ::poll(&p, 1, PollMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(fmt::format("connect: {}", Errno(errno)));
    if (ready == 0) return fail("i/o timeout");
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return fail(fmt::format("connect: {}", Errno(err)));
  return {};
}

}  // namespace pylora::devicecheck
