// A device's file fetched with a client of its own, on a thread of its own:
// the body is handed to the reader as it arrives, through a bounded buffer,
// so a large image never sits in memory nor on disk.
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
  // GETs `url` without headers of ours; the whole exchange within `timeout`.
  // At most `bufferLimit` bytes of the body wait in memory for the reader:
  // the device is read no faster than the reader takes them. The transfer
  // owns what it uses and ends within `timeout`, or once the last handle is
  // gone, whoever holds it.
  static DeviceDownload Start(const std::string& url, std::chrono::milliseconds timeout, size_t bufferLimit);

  DeviceDownload(DeviceDownload&&) noexcept = default;
  DeviceDownload& operator=(DeviceDownload&&) noexcept = default;
  DeviceDownload(const DeviceDownload&) = delete;
  DeviceDownload& operator=(const DeviceDownload&) = delete;
  // Ends a transfer still running: nobody is left to read it.
  ~DeviceDownload();

  // Asked now and then while a wait lasts; true ends the transfer.
  using GiveUpFn = std::function<bool()>;
  // Blocks until the answer head has arrived or the exchange has ended;
  // false when `giveUp` ended the transfer first.
  bool WaitHead(const GiveUpFn& giveUp = {});
  // Blocks until the exchange has ended.
  void WaitEnd();
  // Ends the transfer at its next step; it then fails with `why`.
  void Cancel(std::string why);

  // The device's status; 0 when no answer head arrived.
  int Status() const;
  // The head's Content-Length; none for a chunked or unframed body.
  std::optional<uint64_t> ContentLength() const;
  // Set when the exchange failed; with a status, the failure came while
  // the body was arriving.
  vyx::Error Failure() const;

  // Appends the next bytes of the body to `out` once some have come: their
  // number, 0 at the body's end. Fails when the transfer failed, or when
  // `giveUp` said so (the transfer is then ended).
  vyx::Result<size_t> Read(std::string& out, const GiveUpFn& giveUp = {});

 private:
  struct State;
  explicit DeviceDownload(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace pylora::proxy::v1_0
