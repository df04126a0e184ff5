// One request to every device of a list at once, as the diagnosis and
// origin-point commands ask a screen: each device's reply data or its
// coded error, keyed by device key.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::diagnostics {

struct FanOutResult {
  // The "data" of each device's reply envelope, as JSON text.
  std::map<std::string, std::string> replies;
  // Coded errors of the devices whose request failed; every device is in
  // exactly one of the two tables.
  std::map<std::string, vyx::Error> errors;
};

struct FanOutOptions {
  // Each device's whole exchange.
  std::chrono::milliseconds timeout{180000};
  // Requests in flight at once; the rest wait their turn.
  size_t limit = 32;
};

// `doRequest`: sends `method` "http://<key><path>" to every key (a key
// listed twice is asked once), JSON content type, the body only when it is
// not empty. A failure is logged as "doRequest request <path> failed: <error>".
FanOutResult DoRequest(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                       const std::string& body, const FanOutOptions& options, const vyx::LoggerPtr& log);

}  // namespace pylora::diagnostics
