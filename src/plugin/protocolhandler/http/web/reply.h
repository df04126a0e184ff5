// A route's answer in the JSON envelope, and its JSON body read into a record.
#pragma once

#include <utility>

#include "common/json/json.h"
#include "common/request/request.h"
#include "plugin/protocolhandler/http/web/web_server.h"

namespace pylora {

namespace request_detail {
inline vyx::Error SendEnvelope(web::Ctx& ctx, EnvelopeText envelope) {
  if (vyx::Error e = ctx.SendJson(std::move(envelope.text))) return e;
  return envelope.encodeError;
}
}  // namespace request_detail

// Answers with the envelope of MakeEnvelopeOf; the status stays as it is.
// Data without a JSON form is answered with the envelope of code 19 and the
// encoder's text (never an empty answer), and that error is returned.
template <class T>
vyx::Error Response(web::Ctx& ctx, ErrCodeType code, const T& data, const vyx::Error& err = {}) {
  return request_detail::SendEnvelope(ctx, MakeEnvelopeOf(code, data, err));
}

// Decodes the request body into `record`. The request's Content-Type becomes
// "application/json" first, so later readers see that type too.
template <class T>
vyx::Error ReadJSON(web::Ctx& ctx, T* record) {
  ctx.MutableRequestHeaders().Set("Content-Type", "application/json");
  vyx::Result<std::string_view> body = ctx.Body();
  if (!body.ok()) return body.error();
  return json::Decode(body.value(), record);
}

}  // namespace pylora
