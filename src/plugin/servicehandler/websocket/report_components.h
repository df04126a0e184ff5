// The report components of the transport plug-in, after the channel
// component: router, dispatcher, forwarder and the report handlers.
#pragma once

#include <vector>

#include "vyxcbb/vyxapi/object.h"

namespace pylora {

void AppendReportComponents(std::vector<vyx::ComponentInfo>* components);

// The device and screen handlers of protocol "V1.1", in that order.
void AppendV1ReportHandlers(std::vector<vyx::ComponentInfo>* components);

}  // namespace pylora
