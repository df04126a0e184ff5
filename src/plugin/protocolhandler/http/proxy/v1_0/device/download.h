// A device's file fetched with a client of its own, on the server's event
// loop: the caller hears of the answer's head (or waits for it on a worker),
// then the body is read piece by piece as the web client takes it, so a
// large image never sits in memory nor on disk, and no thread is held while
// it travels.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace boost::asio {
class io_context;
}

namespace pylora {
class AsyncDeviceExchange;
}

namespace pylora::proxy::v1_0 {

class DeviceDownload {
 public:
  // GETs `url` on `io` without headers of ours, on a connection of its own
  // (never a kept-alive one, never kept after); the whole exchange within
  // `timeout`, a reader that falls behind included. The body is read ahead
  // of the reader by at most `readAhead` bytes. With `handOver`, a body of
  // announced length is left on its connection for TakeConnection.
  static std::shared_ptr<DeviceDownload> Start(boost::asio::io_context& io, const std::string& url,
                                               std::chrono::milliseconds timeout, size_t readAhead,
                                               bool handOver = false);
  // Ends an exchange still running: nobody is left to read it.
  ~DeviceDownload();

  // Calls `fn` once, when the answer's head has arrived or the exchange has
  // failed: on the event loop, or at once when that happened already. Until
  // then `fn` stays with the download (what it holds, too).
  void OnHead(std::function<void()> fn);

  // Asked now and then while the wait lasts; true ends the exchange.
  using GiveUpFn = std::function<bool()>;
  // Blocks until the answer's head has arrived or the exchange has failed;
  // false when `giveUp` ended it first.
  bool WaitHead(const GiveUpFn& giveUp = {});

  // After WaitHead: the device's status, 0 when no head arrived.
  int Status() const;
  // The head's Content-Length; none for a chunked or unframed body.
  std::optional<uint64_t> ContentLength() const;
  // Set when the exchange failed; with a status, the failure came while
  // the body was arriving (what came before it is still read first).
  vyx::Error Failure() const;
  // The body's bytes that came with the head.
  std::string TakeFirst();
  // After WaitHead, with `handOver`: the connection that holds the rest of
  // the body (its descriptor is the caller's from here), when there is one;
  // the download then reads nothing.
  struct Connection {
    int fd = -1;
    uint64_t left = 0;
  };
  std::optional<Connection> TakeConnection();
  // The end of the whole exchange.
  std::chrono::steady_clock::time_point Deadline() const;

  // Appends the next piece of the body to `out` (kept alive until `done`)
  // and calls `done` with its size, 0 at the end, or an error. One read at a
  // time; `done` runs on the event loop, or at once when bytes are waiting.
  void Read(std::string& out, std::function<void(vyx::Result<size_t>)> done);
  // Ends the exchange where it stands; a read in progress fails. Any thread.
  void Cancel();

  struct State;
  explicit DeviceDownload(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// How many downloads run at once: one more is refused, not queued, so that
// no web client waits in line behind transfers that may last 900 s.
class DownloadSlots {
 public:
  explicit DownloadSlots(size_t bound) : bound_(std::max<size_t>(bound, 1)) {}
  // A slot, given back when the last copy of the handle goes; null when
  // every slot is taken. Any thread.
  std::shared_ptr<void> Take();
  size_t Bound() const noexcept { return bound_; }

 private:
  const size_t bound_;
  // Slots may be given back after their owner is gone.
  std::shared_ptr<std::atomic<size_t>> taken_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace pylora::proxy::v1_0
