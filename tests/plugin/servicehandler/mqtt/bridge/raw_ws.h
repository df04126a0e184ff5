// A WebSocket client on a plain socket that costs the test no thread: the
// test's own thread reads it (many at once with PollUntil), and it answers
// pings while it reads. Until then it reads nothing, as a slow client would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mqtttest {

class RawWs {
 public:
  struct Frame {
    uint8_t opcode = 0;  // 1 text, 2 binary, 8 close
    std::string payload;
  };

  // Connects to 127.0.0.1:`port` and upgrades on `path`; nullptr on failure.
  // A `receiveBuffer` above 0 is set as the socket's receive buffer first,
  // so that a client that stops reading is soon seen as slow.
  static std::unique_ptr<RawWs> Open(uint16_t port, const std::string& path, int receiveBuffer = 0,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~RawWs();
  RawWs(const RawWs&) = delete;
  RawWs& operator=(const RawWs&) = delete;

  bool SendText(std::string_view text);
  // Reads what has arrived, without waiting; false once the connection ended.
  bool ReadAvailable();
  int Fd() const { return fd_; }
  bool Ended() const { return ended_; }
  // Text, binary and close frames received so far, in order.
  const std::vector<Frame>& Frames() const { return frames_; }
  // The text messages received so far.
  std::vector<std::string> Texts() const;

 private:
  RawWs() = default;
  bool SendFrame(uint8_t opcode, std::string_view payload);
  void Parse();

  int fd_ = -1;
  bool ended_ = false;
  std::string buffer_;
  std::vector<Frame> frames_;
};

// Reads `clients` on the calling thread until `done()` holds or the time is
// up; true when `done()` held.
bool PollUntil(const std::vector<RawWs*>& clients, const std::function<bool()>& done,
               std::chrono::milliseconds timeout);

}  // namespace mqtttest
