// A device's file fetched with a client of its own, on a thread of its own:
// the body goes to a temporary file as it arrives, so a large image never
// sits in memory, and it can be read from that file while it still grows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::proxy::v1_0 {

class DeviceDownload {
 public:
  // Called after each write with the bytes written so far; false stops the
  // transfer. Also called now and then while the device is silent.
  using GrowFn = std::function<bool(uint64_t written)>;
  // Called once when the transfer ends, with its failure if any.
  using EndFn = std::function<void(const vyx::Error& failure)>;

  // Bytes of the temporary folder's file system a download leaves free: a
  // device whose Content-Length does not fit beside them is refused.
  static constexpr uint64_t kKeepFree = uint64_t{256} << 20;

  // GETs `url` without headers of ours; the whole exchange within `timeout`.
  // The transfer owns what it uses and ends within `timeout` whoever holds
  // the handle.
  static DeviceDownload Start(const std::string& url, std::chrono::milliseconds timeout);

  DeviceDownload(DeviceDownload&&) noexcept = default;
  DeviceDownload& operator=(DeviceDownload&&) noexcept = default;
  DeviceDownload(const DeviceDownload&) = delete;
  DeviceDownload& operator=(const DeviceDownload&) = delete;
  ~DeviceDownload();

  // Asked now and then while a wait lasts; true ends the transfer.
  using GiveUpFn = std::function<bool()>;
  // Blocks until the answer head has arrived or the exchange has ended;
  // false when `giveUp` ended the transfer first.
  bool WaitHead(const GiveUpFn& giveUp = {});
  // Blocks until the exchange has ended; false as WaitHead.
  bool WaitEnd(const GiveUpFn& giveUp = {});
  // Ends the transfer at its next step; it then fails with `why`.
  void Cancel(std::string why);

  // The device's status; 0 when no answer head arrived, or when it was
  // refused (a length that does not fit).
  int Status() const;
  // The head's Content-Length; none for a chunked or unframed body.
  std::optional<uint64_t> ContentLength() const;
  bool Ended() const;
  // Set when the exchange failed; with a status, the failure came while
  // the body was arriving and the file holds what came before it.
  vyx::Error Failure() const;
  uint64_t Written() const;
  // A descriptor of the file for reading, the caller's to close from here;
  // -1 when there is none, or it was taken.
  int TakeReader();
  // Hands the rest of the transfer to the callbacks; when it has ended
  // already they run here and now.
  void Attach(GrowFn onGrow, EndFn onEnd);

 private:
  struct State;
  explicit DeviceDownload(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace pylora::proxy::v1_0
