// Devices that misbehave on purpose, spoken to by hand over raw sockets: one
// that answers what a test writes for it (endless bodies included) and sees
// when the server lets a connection go, and a tarpit whose ports accept
// connections and never answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A listening socket on `ip`, port `port` (0: any); -1 on failure.
inline int ListenOn(const std::string& ip, uint16_t port, uint16_t* bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (bound != nullptr) *bound = ntohs(a.sin_port);
  return fd;
}

// A client socket connected to 127.0.0.1:`port`, its reads giving up after
// `readTimeoutSeconds` of silence; -1 on failure. `receiveBuffer` (bytes, 0:
// the system's) is set before connecting, so the window it allows is the
// one the peer sees.
inline int ConnectLoopback(uint16_t port, int readTimeoutSeconds = 10, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  timeval tv{readTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  dst.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `bytes`; false once the peer is gone.
inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads what comes until `text` has come, or the end, or the socket's read
// time-out; what came, which may run past `text`.
inline std::string ReadUntil(int fd, std::string_view text) {
  std::string got;
  char buf[4096];
  while (got.find(text) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// An HTTP device written by hand. Each request head on a connection is given
// to the test's answer, which writes what it likes on the socket and says
// whether the connection stays open for the next request.
class RawHttpDevice {
 public:
  using Answer = std::function<bool(int fd, const std::string& head)>;
  // For requests with a body: `early` holds the bytes read past the head;
  // the answer takes from it what belongs to the body.
  using BodyAnswer = std::function<bool(int fd, const std::string& head, std::string& early)>;

  RawHttpDevice(std::string ip, Answer answer)
      : RawHttpDevice(std::move(ip), BodyAnswer([answer = std::move(answer)](int fd, const std::string& head,
                                                                             std::string&) { return answer(fd, head); })) {}
  RawHttpDevice(std::string ip, BodyAnswer answer) : ip_(std::move(ip)), answer_(std::move(answer)) {
    listener_ = ListenOn(ip_, 0, &port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~RawHttpDevice() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
  }
  RawHttpDevice(const RawHttpDevice&) = delete;
  RawHttpDevice& operator=(const RawHttpDevice&) = delete;

  bool Listening() const { return listener_ >= 0; }
  const std::string& Ip() const { return ip_; }
  uint16_t Port() const { return port_; }
  std::string Key() const { return ip_ + ":" + std::to_string(port_); }

  // Request heads received so far, in arrival order.
  std::vector<std::string> Heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }
  bool WaitHeads(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return heads_.size() >= count; });
  }
  // When the server closed each connection it had used, in that order.
  std::vector<std::chrono::steady_clock::time_point> Closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }
  bool WaitCloses(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return closes_.size() >= count; });
  }

 private:
  void Accept() {
    while (!stop_) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mu_);
      open_.push_back(c);
      connections_.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int c) {
    std::string buffer;
    char chunk[4096];
    bool open = true;
    while (open && !stop_) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) {
          if (n == 0 && !stop_) {
            std::lock_guard lock(mu_);
            closes_.push_back(std::chrono::steady_clock::now());
            cv_.notify_all();
          }
          open = false;
          break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      if (!open) break;
      std::string head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      {
        std::lock_guard lock(mu_);
        heads_.push_back(head);
        cv_.notify_all();
      }
      open = answer_(c, head, buffer);
    }
    std::lock_guard lock(mu_);
    std::erase(open_, c);
    ::close(c);
  }

  const std::string ip_;
  BodyAnswer answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::thread> connections_;
  std::vector<int> open_;
  std::vector<std::string> heads_;
  std::vector<std::chrono::steady_clock::time_point> closes_;
};

// Ports on one address that accept every connection and never say a word.
class Tarpit {
 public:
  Tarpit(const std::string& ip, size_t ports) {
    for (size_t i = 0; i < ports; ++i) {
      uint16_t port = 0;
      int fd = ListenOn(ip, 0, &port);
      if (fd < 0) continue;
      listeners_.push_back(fd);
      ports_.push_back(port);
    }
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }
  ~Tarpit() {
    if (::write(wake_[1], "x", 1) < 0) {
    }
    thread_.join();
    for (int fd : listeners_) ::close(fd);
    for (int fd : held_) ::close(fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  Tarpit(const Tarpit&) = delete;
  Tarpit& operator=(const Tarpit&) = delete;

  const std::vector<uint16_t>& Ports() const { return ports_; }
  size_t Accepted() const { return accepted_.load(); }

 private:
  void Run() {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        held_.push_back(c);  // read never, answered never
        accepted_.fetch_add(1);
      }
    }
  }

  std::vector<int> listeners_;
  std::vector<uint16_t> ports_;
  std::vector<int> held_;
  std::atomic<size_t> accepted_{0};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace testsupport
