// A web client of the push channel "/api/v1/pylora/ws": reads every push on
// a thread of its own and hands it to a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace benchfleet {

class PushClient {
 public:
  using OnPush = std::function<void(const std::string& push)>;
  // Nullptr when the handshake fails.
  static std::unique_ptr<PushClient> Connect(uint16_t port, OnPush onPush, std::string* error);
  ~PushClient();

 private:
  PushClient() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace benchfleet
