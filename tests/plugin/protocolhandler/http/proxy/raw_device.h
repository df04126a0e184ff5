// A device made of bare sockets, for what a well-behaved server never does:
// resetting connections, closing a kept-alive one unanswered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace prxtest {

class RawDevice {
 public:
  // What to do with the n-th request (from 0) read on connection c (from 0).
  enum class Act { kAnswer, kReset, kCloseSilently };
  using Script = std::function<Act(int connection, int request)>;

  explicit RawDevice(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.9");
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~RawDevice() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    std::vector<std::thread> served;
    {
      std::lock_guard lock(mu_);
      for (int c : open_) {
        if (c >= 0) ::shutdown(c, SHUT_RDWR);
      }
      served.swap(served_);
    }
    for (auto& t : served) t.join();
  }
  std::string Key() const { return "127.0.0.9:" + std::to_string(port_); }
  int Connections() const { return connections_.load(); }
  int Requests() const { return requests_.load(); }

 private:
  void Run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      const int conn = connections_++;
      std::lock_guard lock(mu_);
      open_.push_back(c);
      served_.emplace_back([this, c, conn] { Serve(c, conn); });
    }
  }

  // One connection, on a thread of its own: a kept-alive one waits for more.
  void Serve(int c, int conn) {
    {
      for (int req = 0;; ++req) {
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1) head.push_back(ch);
        if (head.find("\r\n\r\n") == std::string::npos) break;
        // Bodies are read by their length only.
        size_t at = head.find("Content-Length: ");
        if (at != std::string::npos) {
          size_t n = std::stoul(head.substr(at + 16));
          std::string body(n, '\0');
          size_t got = 0;
          while (got < n) {
            ssize_t r = ::recv(c, body.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
          }
        }
        ++requests_;
        const Act act = script_(conn, req);
        if (act == Act::kReset) {
          linger l{1, 0};
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          break;
        }
        if (act == Act::kCloseSilently) break;
        static const std::string kAnswer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        ::send(c, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      }
      std::lock_guard lock(mu_);
      std::replace(open_.begin(), open_.end(), c, -1);
      ::close(c);
    }
  }

  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> served_;
};

}  // namespace prxtest
