#include "plugin/servicehandler/devicediscovery/udp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "bootstrap/config/process_support.h"
#include "vyxcbb/vyxcore/event_loop.h"

namespace pylora::discovery {

namespace {

constexpr unsigned kBatch = 64;

std::string Errno(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

vyx::Result<std::unique_ptr<UdpListener>> UdpListener::Open(uint16_t port, int receiveBuffer) {
  std::unique_ptr<UdpListener> l(new UdpListener());
  l->fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l->fd_ < 0) return vyx::Error::New(Errno("socket"));
  l->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l->wake_ < 0) return vyx::Error::New(Errno("eventfd"));
  if (vyx::Error e = ReusePortContorl(l->fd_)) return e;
  if (receiveBuffer > 0) {
    // Past the system's limit only a privileged process gets its size.
    if (::setsockopt(l->fd_, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
      (void)::setsockopt(l->fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
  }
  socklen_t len = sizeof l->receiveBuffer_;
  (void)::getsockopt(l->fd_, SOL_SOCKET, SO_RCVBUF, &l->receiveBuffer_, &len);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (::bind(l->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return vyx::Error::New(Errno(fmt::format("listen udp 0.0.0.0:{}", port)));
  }
  sockaddr_in bound{};
  len = sizeof bound;
  (void)::getsockname(l->fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  l->local_ = fmt::format("0.0.0.0:{}", ntohs(bound.sin_port));
  return l;
}

vyx::Error UdpListener::Join(const std::string& group, const std::string& interfaceIp) {
  ip_mreq m{};
  if (::inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr) != 1) return vyx::Error::New("invalid group " + group);
  if (::inet_pton(AF_INET, interfaceIp.c_str(), &m.imr_interface) != 1) {
    return vyx::Error::New("invalid interface address " + interfaceIp);
  }
  if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
    return vyx::Error::New(Errno(fmt::format("join {} on {}", group, interfaceIp)));
  }
  return {};
}

void UdpListener::Run(size_t bufLen, const DatagramHandler& onDatagram, const ErrorHandler& onError) {
  // This thread serves every device that announces: a full log queue drops its lines rather than hold it.
  struct EventLoopMark {
    const bool before = vyx::OnEventLoopThread();
    EventLoopMark() { vyx::MarkEventLoopThread(); }
    ~EventLoopMark() { vyx::MarkEventLoopThread(before); }
  } mark;
  if (bufLen == 0) bufLen = 1;
  std::vector<char> buffers(bufLen * kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  std::vector<iovec> iov(kBatch);
  std::vector<sockaddr_in> from(kBatch);
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
  while (!closed_.load()) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      onError(Errno("poll"));
      (void)::poll(&fds[1], 1, 100);
      continue;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    // Drain everything queued so far before waiting again.
    for (;;) {
      for (unsigned i = 0; i < kBatch; ++i) {
        iov[i] = {buffers.data() + i * bufLen, bufLen};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      }
      int got = ::recvmmsg(fd_, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        onError(Errno(fmt::format("read udp {}", local_)));
        (void)::poll(&fds[1], 1, 100);  // no spinning on a failing socket
        break;
      }
      for (int i = 0; i < got; ++i) {
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from[i].sin_addr, ip, sizeof ip);
        size_t size = std::min<size_t>(msgs[i].msg_len, bufLen);
        onDatagram(std::string(buffers.data() + i * bufLen, size), ip);
      }
      if (static_cast<unsigned>(got) < kBatch) break;
    }
  }
}

vyx::Error UdpListener::Close() {
  if (closed_.exchange(true)) return {};
  uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) return vyx::Error::New(Errno("wake"));
  return {};
}

}  // namespace pylora::discovery
