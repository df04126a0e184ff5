// The answer of an interface operation whose work this component does not
// do yet.
#pragma once

#include <string_view>

#include "cabinetpacket/api/model/nerror/nerror.h"

namespace pylora::cabinetpacket {

inline nerror::Error NotAvailable(std::string_view operation) {
  return nerror::OrvikErr(nerror::NotSupport, operation, " is not available");
}

}  // namespace pylora::cabinetpacket
