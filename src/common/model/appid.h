// This server's application id, as the device service stored it in the data
// center.
#pragma once

#include <optional>
#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::model {

// Where the id is stored; the data center implements it, so this layer
// needs nothing of the plug-ins.
class AppIdSource {
 public:
  virtual ~AppIdSource() = default;
  // The stored value: its text, none when it is no text, or the store's error.
  virtual vyx::Result<std::optional<std::string>> StoredAppId() = 0;
};

// Reads data tag 2 of the object "datacenter". Fails with "find  datacenter
// failed" without such an object, with the data center's own error when
// nothing is stored, and with "get datacenter appid failed" when the stored
// value is not a text.
vyx::Result<std::string> GetAPPID();

}  // namespace pylora::model
