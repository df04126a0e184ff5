// One request to a cloud service: http or https with certificates checked,
// bounded by a time-out and by the size of the answer.
#pragma once

#include <chrono>
#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::mqtt {

// Cloud answers are small records; a larger one is refused.
inline constexpr size_t kMaxCloudAnswer = 1 << 20;

// The answer's body, whatever its status. `body` empty and `contentType`
// empty send no body.
vyx::Result<std::string> CloudRequest(const std::string& method, const std::string& url, const std::string& body,
                                      const std::string& contentType, std::chrono::milliseconds timeout);

}  // namespace pylora::mqtt
