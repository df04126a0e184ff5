// The typed body reader of the request handlers: the request body decoded
// into a record by its Content-Type, as JSON, form fields or XML.
//
// Form fields and XML elements carry only texts, so each value is given the
// JSON form its field accepts: a number or true/false where the field takes
// one, a text otherwise, a list where the field is a list (one element or a
// repeated key). The record itself answers what fits, by decoding a small
// probe text that holds only that value at its place.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::httphandler {

// A Content-Type that none of the decoders takes; the text is the reason
// phrase of status 422.
inline const vyx::Error& ErrUnprocessableBody = vyx::Error::Sentinel("Unprocessable Entity");

enum class BodyKind { kJson, kForm, kXml, kOther };

// The decoder for a Content-Type: compared in lower case, without parameters,
// a vendor type ("application/vnd.x+json") as its base type.
BodyKind BodyKindOf(std::string_view contentType);

namespace body_detail {
// True when the JSON text decodes into a fresh record.
using FitTest = std::function<bool(std::string_view jsonText)>;

// XML nested deeper than this is refused.
inline constexpr int kMaxXmlDepth = 64;
// Each value is fitted on its own: more values than this are refused, so that
// a large body cannot hold the request's task for long.
inline constexpr size_t kMaxValues = 100000;

// The JSON object of a form's fields (files are left out).
vyx::Result<std::string> FormToJson(const web::FormData& form, const FitTest& fits);
// The JSON object of an XML document's root element; its name is not looked at.
vyx::Result<std::string> XmlToJson(std::string_view body, const FitTest& fits);
}  // namespace body_detail

// Decodes the request body into *record by its Content-Type: a type that
// begins "application/json" as JSON; "application/x-www-form-urlencoded" and
// "multipart/form-data" as form fields; "text/xml" and "application/xml" as
// XML; any other type fails with ErrUnprocessableBody. Keys match fields as
// JSON keys do (exactly, else ignoring case); unknown ones are skipped. On
// failure *record is left as it was.
template <class T>
vyx::Error BodyParser(const web::Ctx& ctx, T* record) {
  const body_detail::FitTest fits = [](std::string_view text) {
    T probe{};
    return !json::Decode(text, &probe);
  };
  switch (BodyKindOf(ctx.ContentType())) {
    case BodyKind::kJson: {
      vyx::Result<std::string_view> body = ctx.Body();
      if (!body.ok()) return body.error();
      return json::Decode(body.value(), record);
    }
    case BodyKind::kForm: {
      vyx::Result<web::FormData> form = ctx.BodyForm();
      if (!form.ok()) return form.error();
      vyx::Result<std::string> text = body_detail::FormToJson(form.value(), fits);
      if (!text.ok()) return text.error();
      return json::Decode(text.value(), record);
    }
    case BodyKind::kXml: {
      vyx::Result<std::string_view> body = ctx.Body();
      if (!body.ok()) return body.error();
      vyx::Result<std::string> text = body_detail::XmlToJson(body.value(), fits);
      if (!text.ok()) return text.error();
      return json::Decode(text.value(), record);
    }
    case BodyKind::kOther:
      break;
  }
  return ErrUnprocessableBody;
}

}  // namespace pylora::httphandler
