// A connection manager whose broker connections need no cloud and no broker:
// they connect at once, and the test plays the broker, handing each one
// messages on its own thread as fast as it likes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugin/servicehandler/mqtt/bridge/conn_api.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace mqtttest {

inline constexpr const char* kFakeConnManagerId = "go.test.mqtt.conn";

class FakeConn final : public pylora::mqtt::IConn {
 public:
  void Connect(pylora::mqtt::Done done) override {
    {
      std::lock_guard lock(mu_);
      connected_ = true;
    }
    done({});
  }
  bool ConnectStatus() override {
    std::lock_guard lock(mu_);
    return connected_;
  }
  void Disconnect(std::function<void()> done) override {
    {
      std::lock_guard lock(mu_);
      connected_ = false;
      sink_ = nullptr;
    }
    if (done) done();
  }
  vyx::Error Init(const pylora::mqtt::InitOptions&, pylora::mqtt::MessageSink sink,
                  pylora::mqtt::StateFunc) override {
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
    return {};
  }
  void Publish(const std::string&, uint8_t, bool, const std::string&, pylora::mqtt::Done done) override { done({}); }

  // A message from the broker, an encoded MQTTMessage.
  void Deliver(std::string message) {
    pylora::mqtt::MessageSink sink;
    {
      std::lock_guard lock(mu_);
      sink = sink_;
    }
    if (sink) sink(std::move(message));
  }

 private:
  std::mutex mu_;
  bool connected_ = false;
  pylora::mqtt::MessageSink sink_;
};

class FakeConnManager final : public vyx::Component, public pylora::mqtt::IConnManager {
 public:
  FakeConnManager() : vyx::Component(kFakeConnManagerId) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (!message) return vyx::ErrVYXMessageNullPtr;
    if (message->GetType() != vyx::SystemMessage) return vyx::ErrMessageTypeNotDefined;
    return vyx::MessagePtr();
  }

  std::shared_ptr<pylora::mqtt::IConn> NewConnect() override {
    auto conn = std::make_shared<FakeConn>();
    std::lock_guard lock(mu_);
    made_.push_back(conn);
    cv_.notify_all();
    return conn;
  }

  // The connection made `index`-th (from 0), once it exists.
  std::shared_ptr<FakeConn> WaitMade(size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return made_.size() > index; })) return nullptr;
    return made_[index];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<FakeConn>> made_;
};

inline void RegisterFakeConnPlugin() {
  static const bool done = [] {
    vyx::PluginInfo p{"go.test.mqtt.connplugin", "1.0.0",
                      {{kFakeConnManagerId, "1.0.0", vyx::MakeCreator<FakeConnManager>(), ""}}};
    return !vyx::RegisterPlugin(p);
  }();
  (void)done;
}

}  // namespace mqtttest
