// One request to a cloud service: http or https with certificates checked,
// bounded by a time-out and by the size of the answer. It runs on the cloud
// I/O loop: no thread waits for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/request/cloud_http.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::mqtt {

// Cloud answers are small records; a larger one is refused.
inline constexpr size_t kMaxCloudAnswer = 1 << 20;

// The answer's body, whatever its status, or the failure.
using CloudAnswer = std::function<void(vyx::Result<std::string>)>;

// Starts the request; `done` runs once, as a job of the cloud pool. `body`
// empty and `contentType` empty send no body.
std::shared_ptr<cloudhttp::Exchange> CloudRequest(const std::string& method, const std::string& url,
                                                  const std::string& body, const std::string& contentType,
                                                  std::chrono::milliseconds timeout, CloudAnswer done);

}  // namespace pylora::mqtt
