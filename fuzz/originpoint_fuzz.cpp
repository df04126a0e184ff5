// What the origin-point commands read from outside: an archive given back
// for a restore, a device's snapshot reply, a device's comparison result
// and the bodies and replies of the status and update commands. The first
// byte chooses the reader ('a' an archive, 's' a snapshot reply, 'c' a
// comparison result, anything else the JSON records).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "common/json/json.h"
#include "plugin/servicehandler/screen/diagnostics/origin_compare.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point.h"
#include "vyxcbb/vyxcore/core.h"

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
  if (data[0] == 'c') {
    OpdCompareResult result;
    if (DecodeCompareReply(text, &result)) return 0;
    // Two devices sending the same result: the missing partners are added
    // once, the rows count no more than there are items, the CSV is whole.
    std::vector<OpdCompareResult> results{result, result};
    AddMissingControllers(&results);
    size_t items = 0;
    for (const OpdCompareResult& r : results) {
      for (const auto* list : {&r.ControllerInfo, &r.CabinetInfo, &r.RvCardInfo, &r.ModuleInfo})
        items += tandrel::Items(*list).size();
    }
    int64_t counted = 0;
    for (const OriginCompareInfoTableItem& row : transferOPDCompareResult(results)) {
      if (row.ChangeCount <= 0 || row.ChangePosition.size() != static_cast<size_t>(row.ChangeCount)) std::abort();
      counted += row.ChangeCount;
    }
    if (static_cast<size_t>(counted) > items) std::abort();
    std::tm at{};
    std::string csv = ComparisonCsv(results, at);
    if (csv.rfind("Comparison Time,", 0) != 0 || csv.back() != '\n') std::abort();
    OpdCompareResult back;
    if (DecodeCompareReply(json::Encode(result), &back)) std::abort();
    // The same text as a device's own record in a diagnosis result.
    (void)ResultsFromDiagnostics({json::RawMessage{text}}, *vyx::DefaultLogger());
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
