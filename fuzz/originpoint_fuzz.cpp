// What the origin-point commands read from outside: an archive given back
// for a restore, a device's snapshot reply, and the bodies and replies of
// the status and update commands. The first byte chooses the reader ('a'
// an archive, 's' a snapshot reply, anything else the JSON records).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "common/json/json.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pylora;
  using namespace pylora::diagnostics;
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] == 'a') {
    const std::map<std::string, std::string> serials{{"SN-0", "k0"}, {"SN-1", "k1"}};
    constexpr uint64_t kEntry = 256 << 10;
    ArchiveFiles files = ParseOriginPointArchive("S", text, serials, UnzipLimits{1 << 20, kEntry});
    if (files.code != Success && !files.files.empty()) std::abort();
    for (const auto& [key, bytes] : files.files) {
      // Only the screen's devices get files, each within its bound.
      if ((key != "k0" && key != "k1") || bytes.size() > kEntry) std::abort();
    }
    return 0;
  }
  if (data[0] == 's') {
    SnapshotReply reply = DecodeSnapshotReply(text);
    if (reply.status != SnapshotReply::Status::kOk) {
      if (!reply.error || !reply.bytes.empty()) std::abort();
      return 0;
    }
    // What was decoded encodes back to text that decodes to the same bytes.
    std::string again = json::detail::Base64Encode(std::vector<uint8_t>(reply.bytes.begin(), reply.bytes.end()));
    vyx::Result<std::string> back = DecodeBase64Strict(again);
    if (!back.ok() || back.value() != reply.bytes) std::abort();
    return 0;
  }
  UpdateOPDReq req;
  if (!json::Decode(text, &req)) {
    UpdateOPDReq back;
    if (json::Decode(json::Encode(req), &back) || !(back == req)) std::abort();
  }
  OPDManifest manifest;
  if (!json::Decode(text, &manifest)) {
    OPDManifest back;
    if (json::Decode(json::Encode(manifest), &back) || !(back == manifest)) std::abort();
  }
  OPDStateReply state;
  (void)json::Decode(text, &state);
  return 0;
}
