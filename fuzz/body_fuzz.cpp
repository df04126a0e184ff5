// Request bodies as our code reads them: decoding by Content-Encoding under
// the size cap, and the typed readers (JSON, form fields, multipart, XML).
// The first bytes choose the headers, the rest is the body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "plugin/protocolhandler/http/web/router.h"
#include "plugin/protocolhandler/http/web/web_server.h"

namespace {

constexpr const char* kEncodings[] = {"gzip", "deflate", "br", "gzip, br", "identity", "gzip, gzip", "compress", ""};
constexpr const char* kTypes[] = {"application/json", "application/x-www-form-urlencoded",
                                  "multipart/form-data; boundary=xyz", "application/xml", "text/plain"};
constexpr size_t kLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* encoding = kEncodings[data[0] % std::size(kEncodings)];
  const char* type = kTypes[data[1] % std::size(kTypes)];
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);

  pylora::web::detail::DecodedBody decoded;
  pylora::web::detail::DecodeContentEncoding(encoding, body, kLimit, decoded);
  if (decoded.status == 0 && decoded.text.size() > kLimit) std::abort();

  pylora::web::Ctx ctx;
  pylora::web::detail::CtxAccess::SetRequest(ctx, "POST", "/x", 11);
  auto& headers = pylora::web::detail::CtxAccess::RequestHeaders(ctx);
  if (*encoding) headers.Add("Content-Encoding", encoding);
  headers.Add("Content-Type", type);
  pylora::web::detail::CtxAccess::Body(ctx) = std::move(body);
  pylora::web::detail::CtxAccess::SetBodyLimit(ctx, kLimit);
  (void)ctx.BodyJson();
  (void)ctx.BodyForm();
  pugi::xml_document doc;
  (void)ctx.BodyXml(doc);
  return 0;
}
