// This server's application id, as the device service stored it in the data
// center.
#pragma once

#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::model {

// Reads data tag 2 of the object "datacenter". Fails with "find  datacenter
// failed" without such an object, with the data center's own error when
// nothing is stored, and with "get datacenter appid failed" when the stored
// value is not a text.
vyx::Result<std::string> GetAPPID();

}  // namespace pylora::model
