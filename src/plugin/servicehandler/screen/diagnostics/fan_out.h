// One request to every device of a list at once, as the diagnosis and
// origin-point commands ask a screen: each device's reply data or its
// coded error, keyed by device key.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <functional>
#include <string>
#include <string_view>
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

// Hands a device's reply data, as the device wrote it, to its consumer on
// the device's task; the view lives for the call only.
using ReplySink = std::function<void(const std::string& key, std::string_view data)>;

// DoRequest whose replies go to `sink` instead of the reply table, which
// stays empty: a large answer is held only while its own task reads it.
FanOutResult DoRequestEach(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                           const std::string& body, const FanOutOptions& options, const vyx::LoggerPtr& log,
                           const ReplySink& sink);

// `doFormRequest`: sends one multipart/form-data request to every key (a
// key listed twice is asked once): a part per field and, for a key with
// non-empty bytes in `files`, the file part. Without an application id no
// request goes out and the error table holds 3 under "127.0.0.1". A device
// whose request cannot be built or sent is only printed on the standard
// output and lands in neither table; any answer read whole lands in the
// reply table with its envelope's data, whatever the envelope's code.
FanOutResult DoFormRequest(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                           const std::map<std::string, std::string>& fields,
                           const std::map<std::string, std::string>& files, const vyx::Result<std::string>& appId,
                           const FanOutOptions& options, const vyx::LoggerPtr& log);

}  // namespace pylora::diagnostics
