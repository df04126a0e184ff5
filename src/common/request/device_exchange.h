// The two halves of HTTPContext::Request for callers whose answers are large:
// the exchange, keeping the answer whole, and the envelope's "data" read as a
// view into the answer, with no re-encoded copy.
#pragma once

#include <string_view>

#include "common/request/request.h"

namespace pylora {

// Sends the request as Request does; a failure is Request's coded error 3.
vyx::Result<DeviceHttpResponse> SendDeviceRequest(const HTTPContext& request);

// The answer's "data" as written by the device ("null" when absent), a view
// into `body`; otherwise Request's coded error: 4 when the body is no
// envelope, the device's own code when the envelope says so.
vyx::Result<std::string_view> EnvelopeDataView(std::string_view body);

}  // namespace pylora
