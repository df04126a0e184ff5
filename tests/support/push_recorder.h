// A stand-in for the web clients' push endpoint: it keeps every push it is
// given, in order. Register it under "protocolhandler.websocket.websocket".
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace testsupport {

class PushRecorder : public vyx::Component, public pylora::WebSocket {
 public:
  static constexpr const char* kComponentId = "go.test.pushrecorder";
  PushRecorder() : vyx::Component(kComponentId) {}

  vyx::Error Broadcast(std::string_view data) override {
    {
      std::lock_guard lock(mu_);
      pushes_.emplace_back(data);
    }
    cv_.notify_all();
    return {};
  }

  void Clear() {
    std::lock_guard lock(mu_);
    pushes_.clear();
  }

  std::vector<std::string> Pushes() const {
    std::lock_guard lock(mu_);
    return pushes_;
  }
  // The first push that `match` accepts, waiting until the deadline.
  std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const std::string& p : pushes_) {
        if (match(p)) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Whether a push contains `text`, waiting until the deadline.
  bool WaitContaining(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitFor([&](const std::string& p) { return p.find(text) != std::string::npos; }, timeout).has_value();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> pushes_;
};

inline void RegisterPushRecorder() {
  static const bool done = [] {
    vyx::PluginInfo p{"go.test.pushrecorderplugin",
                      "1.0.0",
                      {{PushRecorder::kComponentId, "1.0.0", vyx::MakeCreator<PushRecorder>(), ""}}};
    return !vyx::RegisterPlugin(p);
  }();
  (void)done;
}

}  // namespace testsupport
