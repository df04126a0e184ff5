#include "plugin/servicehandler/mqtt/bridge/raw_ws.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mqtttest {

namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::unique_ptr<RawWs> RawWs::Open(uint16_t port, const std::string& path, int receiveBuffer,
                                   std::chrono::milliseconds timeout) {
  std::unique_ptr<RawWs> ws(new RawWs());
  ws->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ws->fd_ < 0) return nullptr;
  if (receiveBuffer > 0) ::setsockopt(ws->fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(ws->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!WriteAll(ws->fd_, request)) return nullptr;
  const auto deadline = Clock::now() + timeout;
  std::string head;
  size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{ws->fd_, POLLIN, 0};
    if (::poll(&p, 1, Remaining(deadline)) <= 0) return nullptr;
    char chunk[4096];
    const ssize_t n = ::recv(ws->fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return nullptr;
    head.append(chunk, static_cast<size_t>(n));
  }
  if (head.rfind("HTTP/1.1 101", 0) != 0) return nullptr;
  ws->buffer_ = head.substr(end + 4);  // frames that came with the answer
  ws->Parse();
  return ws;
}

RawWs::~RawWs() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawWs::SendText(std::string_view text) { return SendFrame(0x1, text); }


bool RawWs::SendFrame(uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  const size_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF));
  }
  const unsigned char mask[4] = {0x37, 0xFA, 0x21, 0x3D};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return WriteAll(fd_, frame);
}

bool RawWs::ReadAvailable() {
  while (!ended_) {
    char chunk[64 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      ended_ = true;
      break;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    Parse();
  }
  return !ended_;
}

void RawWs::Parse() {
  size_t at = 0;
  for (;;) {
    const size_t avail = buffer_.size() - at;
    if (avail < 2) break;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + at);
    const uint8_t opcode = p[0] & 0x0F;
    uint64_t len = p[1] & 0x7F;
    size_t head = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = (uint64_t{p[2]} << 8) | p[3];
      head = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
      head = 10;
    }
    if (avail < head + len) break;
    std::string payload(buffer_.data() + at + head, static_cast<size_t>(len));
    at += head + static_cast<size_t>(len);
    if (opcode == 0x9) {
      SendFrame(0xA, payload);
    } else if (opcode == 0x8) {
      frames_.push_back({opcode, payload});
      SendFrame(0x8, payload.substr(0, 2));
    } else if (opcode != 0xA) {
      frames_.push_back({opcode, std::move(payload)});
    }
  }
  buffer_.erase(0, at);
}

std::vector<std::string> RawWs::Texts() const {
  std::vector<std::string> out;
  for (const Frame& f : frames_) {
    if (f.opcode == 0x1) out.push_back(f.payload);
  }
  return out;
}

bool PollUntil(const std::vector<RawWs*>& clients, const std::function<bool()>& done,
               std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<pollfd> fds;
  for (;;) {
    if (done()) return true;
    fds.clear();
    for (RawWs* c : clients) {
      if (!c->Ended()) fds.push_back({c->Fd(), POLLIN, 0});
    }
    const int wait = Remaining(deadline);
    if (wait == 0) return done();
    if (fds.empty()) return done();
    if (::poll(fds.data(), fds.size(), std::min(wait, 100)) < 0 && errno != EINTR) return done();
    for (RawWs* c : clients) {
      if (!c->Ended()) c->ReadAvailable();
    }
  }
}

}  // namespace mqtttest
