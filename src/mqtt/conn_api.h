// The broker connection as the bridge clients see it, and the queue through
// which a connection hands what the broker delivers to its client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "mqtt/model.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::mqtt {

// Room of each of a client's queues.
inline constexpr size_t DefaultChannelBufferSize = 256;

// A bounded queue whose waits end on a stop request.
template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity = DefaultChannelBufferSize) : capacity_(capacity) {}

  // Waits while full; false (the item dropped) once `stop` is requested.
  bool Push(T item, std::stop_token stop) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, stop, [&] { return items_.size() < capacity_; });
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }
  bool TryPush(T item) {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }
  // Waits for an item, at most `timeout`; nothing on a stop request or time-out.
  std::optional<T> Pop(std::stop_token stop, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    notEmpty_.wait_for(lock, stop, timeout, [&] { return !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    notFull_.notify_one();
    return v;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any notEmpty_, notFull_;
  std::deque<T> items_;
};

// What the broker delivered, each an encoded MQTTMessage.
using TextQueue = Channel<std::string>;

// (up, text): (true, "") after every connect, (false, why) after every loss.
using StateFunc = std::function<void(bool up, const std::string& text)>;

class IConn {
 public:
  virtual ~IConn() = default;
  virtual vyx::Error Connect() = 0;
  virtual bool ConnectStatus() = 0;
  virtual void Disconnect() = 0;
  virtual vyx::Error Init(const InitOptions& options, std::shared_ptr<TextQueue> queue, StateFunc state) = 0;
  virtual vyx::Error Publish(const std::string& topic, uint8_t qos, bool retained, const std::string& payload) = 0;
};

class IConnManager {
 public:
  virtual ~IConnManager() = default;
  virtual std::shared_ptr<IConn> NewConnect() = 0;
};

}  // namespace pylora::mqtt
