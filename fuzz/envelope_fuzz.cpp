// A device's answer envelope, read the two ways the server reads it.
#include <cstdint>
#include <string>

#include "common/request/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pylora::DeviceHttpResponse response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  (void)pylora::ResolveResponse(response);
  pylora::HTTPResponseData envelope;
  size_t consumed = 0;
  if (!pylora::json::DecodeFirst(response.body, &envelope, &consumed)) {
    (void)pylora::json::Reencode(envelope.Data.text.empty() ? "null" : envelope.Data.text,
                                 pylora::json::NumberForm::kKeepText);
  }
  return 0;
}
