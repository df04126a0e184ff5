// The transparent forwarder component (object
// "protocolhandler.http.proxy.transparent"): a request to the device it
// names, with the copies to the device's backup peer, to the screens of the
// local LCD application and to a whole screen that the mirroring rules ask.
#pragma once

#include "vyxcbb/vyxapi/object.h"

namespace pylora::proxy {

vyx::Creator TransparentCreator();

}  // namespace pylora::proxy
