// A report pushed to every web client through the push endpoint.
#pragma once

#include <string_view>

#include "common/model/report_msg.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// Sends `report` in the push envelope about `deviceKey` ("" for none);
// without an endpoint nothing is sent, and that is the error.
inline vyx::Error BroadcastReport(WebSocket* push, std::string_view deviceKey, const model::ReportMsg& report) {
  if (push == nullptr) return vyx::Error::New("no push endpoint");
  return push->Broadcast(model::EncodePush(deviceKey, report));
}

}  // namespace pylora
