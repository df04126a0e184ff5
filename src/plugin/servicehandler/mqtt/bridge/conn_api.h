// The broker connection as the bridge clients see it. Its steps start at
// once and complete later through a callback: a web client costs no thread
// while its connection waits for the broker or for one of its fixed delays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plugin/servicehandler/mqtt/bridge/model.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::mqtt {

// Room of a client's queue of web-client messages.
inline constexpr size_t DefaultChannelBufferSize = 256;

// Takes each message the broker delivered, an encoded MQTTMessage. Called on
// the MQTT library's threads, which serve every connection: it must not wait.
using MessageSink = std::function<void(std::string message)>;

// (up, text): (true, "") after every connect, (false, why) after every loss.
using StateFunc = std::function<void(bool up, const std::string& text)>;

// The outcome of a step, given once.
using Done = std::function<void(vyx::Error)>;

class IConn {
 public:
  virtual ~IConn() = default;
  // Fetches the credentials from the cloud (requests with a time-out each,
  // on the cloud I/O loop: the calling thread goes on at once), then
  // connects; `done` gets the outcome after the first on-connect handling.
  virtual void Connect(Done done) = 0;
  virtual bool ConnectStatus() = 0;
  // Publishes the will text, disconnects and forgets the library client;
  // `done` is called once that is over.
  virtual void Disconnect(std::function<void()> done) = 0;
  virtual vyx::Error Init(const InitOptions& options, MessageSink sink, StateFunc state) = 0;
  // `done` gets the outcome: at once when not connected, else once the
  // broker took the message or its wait ran out.
  virtual void Publish(const std::string& topic, uint8_t qos, bool retained, const std::string& payload,
                       Done done) = 0;
};

class IConnManager {
 public:
  virtual ~IConnManager() = default;
  virtual std::shared_ptr<IConn> NewConnect() = 0;
};

}  // namespace pylora::mqtt
