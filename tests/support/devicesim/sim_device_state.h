// Inside the simulated device: the state its connections share, and the
// narrow interfaces through which the device reaches them. The socket and
// connections themselves (sim_http.cpp, sim_channel*.cpp) are the only units
// that include Beast.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/devicesim/sim_device.h"

namespace devicesim {

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// What is recorded of one channel.
struct ChannelRec {
  std::vector<std::string> frames;
  bool open = true;
  std::string peer;
};

// The listening socket; Close stops accepting.
class SimListener {
 public:
  virtual ~SimListener() = default;
  virtual void Close() = 0;
};

// An HTTP connection; Close ends it unless it became a channel.
class SimConnection {
 public:
  virtual ~SimConnection() = default;
  virtual void Close() = 0;
};

// A device channel (a WebSocket connection the device accepted).
class SimChannel {
 public:
  virtual ~SimChannel() = default;
  // Whether the handshake was answered; read under the state's lock.
  virtual bool Recorded() const = 0;
  virtual void SetPingInterval(std::chrono::milliseconds interval) = 0;
  virtual void Send(std::string text) = 0;
  virtual void CloseWith(uint16_t code, std::string reason) = 0;
  // Ends the TCP connection without a close frame.
  virtual void Drop() = 0;
};

struct SimDevice::State : std::enable_shared_from_this<SimDevice::State> {
  Options options;
  uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Answer> answers;
  std::vector<RecordedRequest> requests;
  uint64_t releases = 0;
  int held = 0;
  int jobs = 0;  // answers waiting on worker threads
  struct HandlerEntry {
    SimDevice::Handler handler;
    bool keepBody = false;
  };
  std::map<std::pair<std::string, std::string>, HandlerEntry> handlers;
  std::atomic<uint64_t> bodyLimit{64 * 1024 * 1024};
  bool stopping = false;
  Identity identity;
  ChannelOptions channel;
  std::vector<std::shared_ptr<ChannelRec>> channels;
  int hanging = 0;

  std::shared_ptr<SimListener> listener;
  std::vector<std::weak_ptr<SimConnection>> sessions;
  std::vector<std::weak_ptr<SimChannel>> wsSessions;
  std::vector<std::shared_ptr<SimChannel>> hangingSessions;  // kept until stop

  std::shared_ptr<SimChannel> LatestChannel();
};

// Opens the listening socket on the device's address and starts accepting;
// sets the state's port and listener.
vyx::Error Listen(const std::shared_ptr<SimDevice::State>& state);

}  // namespace devicesim
