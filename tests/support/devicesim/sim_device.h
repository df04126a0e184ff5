// A simulated device for tests, benchmarks and people trying the server: its
// HTTP API on a 127.0.x.y address answering what the test scripts per method
// and path (keeping every request it receives), the device channel
// "/api/v1/websocketchannel" on the same port (pings at a set rate, frames,
// close codes, a handshake that never ends), and UDP announcements.
// Every simulated device of a process shares one small I/O service, so many
// of them are cheap.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace devicesim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Answer {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Answer only after this long.
  std::chrono::milliseconds delay{0};
  // Answer only once the test calls ReleaseHeld() (or the device stops).
  bool hold = false;
  // When larger than the body: the head announces this length and the rest
  // never comes, the connection left open (a device that lost power).
  uint64_t announcedLength = 0;

  // A JSON body with Content-Type "application/json".
  static Answer Json(std::string body, int status = 200);
  // The device envelope {"code":..,"message":..,"data":..}; `data` is JSON text.
  static Answer Envelope(int64_t code, std::string_view message, std::string_view data = "null", int status = 200);
  static Answer Text(std::string body, int status = 200);
  // An empty 200 answer that waits for ReleaseHeld().
  static Answer Held();
  // An empty 200 answer after `delay`.
  static Answer Slow(std::chrono::milliseconds delay);
  // A 200 answer of `length` bytes whose first `first` bytes come, then nothing.
  static Answer CutShort(std::string first, uint64_t length);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as received, query included
  std::string path;
  HeaderList headers;  // in arrival order
  std::string body;    // as received
  std::string remote;  // "ip:port" of the connection it came on

  // The first value of a header, case-insensitive; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

// What discovery reads from a device, and what it announces.
struct Identity {
  std::string name = "SimController";
  std::string customName = "sim-controller";
  uint16_t modelID = 4097;
  std::string sn = "SN0000000001";
  std::string mac = "02:00:00:00:00:01";
  std::string hwVersion = "1.0";
  int workMode = 0;
  std::string protocolVersion = "V1.1";
  std::string capabilityVersion = "V3.0";
  std::string screenUUID = "{00000000-0000-4000-8000-000000000001}";
  std::string screenName = "Screen-1";
};

// The device channel's behaviour.
struct ChannelOptions {
  // The device sends a WebSocket ping this often; 0: never.
  std::chrono::milliseconds pingInterval{1000};
  // Reads the upgrade request and never answers it.
  bool hangHandshake = false;
};

class SimDevice {
 public:
  struct Options {
    std::string ip = "127.0.0.5";
    uint16_t port = 0;  // 0: any free port
  };

  explicit SimDevice(Options options);
  SimDevice() : SimDevice(Options{}) {}
  // Lets held answers go and stops.
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  vyx::Error Start();
  // Stops listening and closes every connection, the channel included; the
  // address is free again.
  void Stop();

  const std::string& Ip() const;
  uint16_t Port() const;
  // "ip:port", as the server keys devices.
  std::string Key() const;

  // ---- HTTP API

  // The answer to `method` (upper case) on `path` (no query); a later call
  // for the same pair replaces it. Unscripted requests get 404.
  void On(std::string method, std::string path, Answer answer);
  // Lets every answer held so far go.
  void ReleaseHeld();
  // Answers waiting for ReleaseHeld().
  int Held() const;
  // Whether `count` answers are held before the deadline.
  bool WaitHeld(int count, std::chrono::milliseconds timeout);

  // ---- request handlers (the coefficient API of coefficient_api.h)

  // Requests to `method` `path` are answered by `handler` on a worker
  // thread instead of a scripted answer; they are recorded without their
  // body unless `keepBody`. Stop waits for the handlers running.
  using Handler = std::function<Answer(const RecordedRequest&)>;
  void Handle(std::string method, std::string path, Handler handler, bool keepBody = false);
  // The largest request body read; 64 MiB by default.
  void SetBodyLimit(uint64_t bytes);

  std::vector<RecordedRequest> Requests() const;
  // The first request to `method` `path` received so far or before the
  // deadline.
  std::optional<RecordedRequest> WaitForRequest(std::string_view method, std::string_view path,
                                                std::chrono::milliseconds timeout);

  // Scripts every answer discovery reads: the vendor check (true), hardware
  // information, protocol and capability versions, and the screen.
  void ServeDiscovery(const Identity& identity);
  const Identity& DeviceIdentity() const;

  // ---- device channel

  // Applies to channels opened afterwards; the ping rate also to the open one.
  void SetChannel(ChannelOptions options);
  // Changes the ping rate of the open channel too; 0 stops pinging.
  void SetPingInterval(std::chrono::milliseconds interval);
  // Channels opened so far (handshake answered).
  int ChannelsOpened() const;
  bool ChannelOpen() const;
  // Whether channel number `count` (from 1) has opened before the deadline.
  bool WaitChannels(int count, std::chrono::milliseconds timeout);
  // Whether the latest channel is closed before the deadline.
  bool WaitChannelClosed(std::chrono::milliseconds timeout);
  // Upgrade requests whose handshake hangs.
  int HangingHandshakes() const;
  // Data frames the server sent on the latest channel, in order.
  std::vector<std::string> Frames() const;
  bool WaitFrames(size_t count, std::chrono::milliseconds timeout);
  // "ip:port" of the server's end of the latest channel.
  std::string ChannelPeer() const;
  // Sends a text frame on the open channel.
  vyx::Error SendFrame(std::string text);
  // Sends a close frame with `code` and ends the channel.
  void CloseChannel(uint16_t code, std::string reason = {});
  // Ends the channel's TCP connection without a close frame.
  void DropChannel();

  // ---- announcements

  // The announcement datagram: {"data":[{"apiPort":..,"mac":..,"authType":..,"https":..}]}.
  std::string AnnouncementText() const;
  // Sends the announcement from this device's address to `to`:`port`.
  vyx::Error Announce(uint16_t port, const std::string& to = "127.0.0.1") const;
  // The same to the group 224.0.0.123 through the loopback interface.
  vyx::Error AnnounceMulticast(uint16_t port) const;
  // Any datagram from this device's address.
  vyx::Error SendDatagram(std::string_view text, const std::string& to, uint16_t port, bool multicast = false) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Sends one UDP datagram from `fromIp` (the source address the listener
// sees). Multicast goes out through 127.0.0.1 with loop on and a TTL of 0,
// so it never leaves the host.
vyx::Error SendUdp(const std::string& fromIp, std::string_view text, const std::string& to, uint16_t port,
                   bool multicast);

inline constexpr const char* kDiscoveryGroup = "224.0.0.123";
inline constexpr const char* kChannelPath = "/api/v1/websocketchannel";

}  // namespace devicesim
