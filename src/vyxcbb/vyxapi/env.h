#pragma once

#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace vyx {

// Reads and sets environment variables of the process.
class IEnvController {
 public:
  virtual ~IEnvController() = default;
  // Empty when the variable is not set.
  virtual std::string Get(const std::string& name) = 0;
  virtual Error Set(const std::string& name, const std::string& value) = 0;
};

}  // namespace vyx
