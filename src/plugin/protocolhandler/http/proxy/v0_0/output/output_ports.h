// An older device's output ports as the current model lists them. No
// framework here.
#pragma once

#include <vector>

#include "common/model/ports.h"
#include "tandrel/common/output.h"

namespace pylora::proxy::v0_0 {

// One entry (card 0, canvas 0) listing every port whatever its type, ids
// cut to 16 bits; an empty list when there are none.
std::vector<tandrel::output::OutPutPortsInfo> BuildOutputPorts(const std::vector<model::PortsPara>& ports);

}  // namespace pylora::proxy::v0_0
