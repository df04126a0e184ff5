// The WebSocket server's settings as the push endpoint's initialisation
// parameter writes them: lower-case keys, time spans in whole nanoseconds.
#pragma once

#include "common/json/json.h"
#include "vyxcbb/websocket/websocket.h"

template <>
struct pylora::json::FieldList<vyx::ws::WebSocketConfig> {
  static constexpr auto Get() {
    using C = vyx::ws::WebSocketConfig;
    return Fields(Field("readdeadline", &C::ReadDeadline), Field("writedeadline", &C::WriteDeadline),
                  Field("pingperiod", &C::PingPeriod), Field("readlimit", &C::ReadLimit),
                  Field("handshaketimeout", &C::HandshakeTimeout), Field("alloworigins", &C::AllowOrigins),
                  Field("readbuffersize", &C::ReadBufferSize), Field("writebuffersize", &C::WriteBufferSize),
                  Field("linkslimit", &C::LinksLimit), Field("pingtimeout", &C::PingTimeout),
                  Field("messagetype", &C::MessageType));
  }
};
