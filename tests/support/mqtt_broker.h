// A mosquitto broker on 127.0.0.1 for MQTT tests: a free port, one account
// in a password file, no anonymous access. It can be stopped and started
// again on the same port. A witness is mosquitto_sub on a topic filter.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

class MosquittoBroker {
 public:
  struct Options {
    std::string user = "bridge-user";
    std::string password = "bridge-secret";
    std::string extraConfig;  // more lines of mosquitto.conf
  };

  MosquittoBroker();
  explicit MosquittoBroker(Options options);
  ~MosquittoBroker() = default;
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts on the broker's port (chosen at the first start) and waits until
  // it accepts connections.
  bool Start();
  // Ends the broker process and waits for it.
  void Stop();

  bool Running() const { return process_ != nullptr; }
  uint16_t Port() const { return port_; }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  const std::string& User() const { return options_.user; }
  const std::string& Password() const { return options_.password; }
  // What the broker logged so far.
  std::string Log() const;

 private:
  Options options_;
  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// mosquitto_sub on a topic filter, logged in with the broker's account.
class MqttWitness {
 public:
  MqttWitness(const MosquittoBroker& broker, const std::string& filter);
  MqttWitness(const MqttWitness&) = delete;
  MqttWitness& operator=(const MqttWitness&) = delete;

  // True once the broker confirmed the subscription.
  bool WaitSubscribed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Messages so far, each "topic payload".
  std::vector<std::string> Messages() const;
  // Waits until a message equals `line`.
  bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// One message published with mosquitto_pub; false when it failed.
bool MqttPublish(const MosquittoBroker& broker, const std::string& topic, const std::string& payload, int qos = 0);

}  // namespace testsupport
