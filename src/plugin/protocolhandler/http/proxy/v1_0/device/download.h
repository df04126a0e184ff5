// A device's file fetched with a client of its own: the body goes to a
// temporary file as it arrives, so a large image never sits in memory.
#pragma once

#include <chrono>
#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::proxy::v1_0 {

class DeviceDownload {
 public:
  // GETs `url` without headers of ours; the whole exchange within `timeout`.
  static DeviceDownload Fetch(const std::string& url, std::chrono::milliseconds timeout);

  DeviceDownload() = default;
  DeviceDownload(DeviceDownload&& other) noexcept;
  DeviceDownload& operator=(DeviceDownload&& other) noexcept;
  DeviceDownload(const DeviceDownload&) = delete;
  DeviceDownload& operator=(const DeviceDownload&) = delete;
  // Removes the temporary file.
  ~DeviceDownload();

  // The device's status; 0 when no answer head arrived.
  int Status() const noexcept { return status_; }
  // Set when the exchange failed; with a status, the failure came while
  // the body was arriving and the file holds what came before it.
  const vyx::Error& Failure() const noexcept { return failure_; }
  const std::string& Path() const noexcept { return path_; }

 private:
  int status_ = 0;
  vyx::Error failure_;
  std::string path_;
};

}  // namespace pylora::proxy::v1_0
