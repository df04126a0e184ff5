// A device's channel end written by hand: it takes the server's dial on a
// port of its own, answers the upgrade, then sends text frames from one
// buffer with blocking writes. It holds nothing per frame, and its writes
// stall while the server does not read.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <boost/beast/websocket/detail/hybi13.hpp>

#include "support/raw_device.h"
#include "support/wait.h"

namespace testsupport {

class RawWsDevice {
 public:
  explicit RawWsDevice(std::string ip) : ip_(std::move(ip)) {
    listener_ = ListenOn(ip_, 0, &port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~RawWsDevice() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(mu_);
      if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    }
    acceptor_.join();
    if (sender_.joinable()) sender_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(listener_);
  }
  RawWsDevice(const RawWsDevice&) = delete;
  RawWsDevice& operator=(const RawWsDevice&) = delete;

  std::string Key() const { return ip_ + ":" + std::to_string(port_); }
  // The server's channel is open: its upgrade was answered.
  bool WaitOpen(std::chrono::milliseconds timeout) const {
    return WaitFor([&] { return open_.load(); }, timeout);
  }

  // Sends `frame` (which must outlive the sending) `times` times, on a
  // thread of its own; one call at a time.
  void SendFrames(std::string_view frame, int times) {
    if (sender_.joinable()) sender_.join();
    sender_ = std::thread([this, frame, times] {
      std::string head(1, '\x81');  // a whole text frame, unmasked as a server's are
      if (frame.size() < 126) {
        head += static_cast<char>(frame.size());
      } else if (frame.size() <= 0xffff) {
        head += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8) head += static_cast<char>((frame.size() >> shift) & 0xff);
      } else {
        head += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((uint64_t{frame.size()} >> shift) & 0xff);
      }
      for (int i = 0; i < times; ++i) {
        if (!SendAll(conn_, head)) return;
        // In slices, so that a test sees how far the device got.
        for (std::string_view rest = frame; !rest.empty();) {
          const std::string_view slice = rest.substr(0, 256 * 1024);
          if (!SendAll(conn_, slice)) return;
          rest.remove_prefix(slice.size());
          sent_.fetch_add(slice.size());
        }
      }
    });
  }
  // Bytes of frame payload sent so far.
  uint64_t Sent() const { return sent_.load(); }

 private:
  void Accept() {
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    {
      std::lock_guard lock(mu_);
      conn_ = c;
      if (stop_) ::shutdown(c, SHUT_RDWR);
    }
    const std::string head = ReadUntil(c, "\r\n\r\n");
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t at = lower.find("sec-websocket-key:");
    if (at == std::string::npos) return;
    size_t from = at + 18;
    while (from < head.size() && head[from] == ' ') ++from;
    const std::string key = head.substr(from, head.find("\r\n", from) - from);
    boost::beast::websocket::detail::sec_ws_accept_type accept;
    boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n\r\n";
    if (!SendAll(c, answer)) return;
    open_ = true;
    // What the server sends (its greeting) is read and let go.
    char sink[4096];
    while (!stop_) {
      const ssize_t n = ::recv(c, sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
  }

  const std::string ip_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> open_{false};
  std::atomic<uint64_t> sent_{0};
  std::mutex mu_;
  int conn_ = -1;
  std::thread acceptor_;
  std::thread sender_;
};

}  // namespace testsupport
