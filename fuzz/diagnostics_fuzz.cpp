// What the diagnostics service reads from outside: the body of command 98,
// the devices' answers to the state query, merged, and a device's result as
// the web clients get it. The first byte chooses the reader ('r' a result,
// else even the body, odd the answers); the merge gets the text as two
// devices' answers.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "common/json/json.h"
#include "common/model/diagnostics_records.h"
#include "plugin/servicehandler/screen/diagnostics/push.h"
#include "plugin/servicehandler/screen/diagnostics/state_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pylora;
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] == 'r') {
    diagnostics::DeviceResult result;
    if (json::Decode(text, &result)) return 0;
    // Whatever the device sent, its part of the push is one JSON object.
    json::RawMessage detail = diagnostics::MakeDiagnosticInfoDetail("k", result);
    std::map<std::string, json::RawMessage> back;
    if (json::Decode(detail.text, &back) || back.count("originCompareInfo") == 0) std::abort();
    return 0;
  }
  if (data[0] % 2 == 0) {
    model::DiagnosticsInfoReq req;
    if (json::Decode(text, &req)) return 0;
    // What is sent on to the devices must be writable and read back the same.
    model::DiagnosticsInfoReq back;
    if (json::Decode(json::Encode(req), &back) || !(back == req)) std::abort();
    return 0;
  }
  const size_t half = text.size() / 2;
  std::map<std::string, std::string> replies{{"a", text.substr(0, half)}, {"b", text.substr(half)}, {"c", text}};
  std::vector<vyx::Error> failures;
  model::GetDiagnosticsStateReplyInfo merged = diagnostics::MergeStateReplies("S", replies, &failures);
  if (merged.ScreenId != "S" || failures.size() > replies.size()) std::abort();
  if (!json::TryEncode(merged).ok()) std::abort();
  return 0;
}
