#include "plugin/servicehandler/screen/diagnostics/state_merge.h"

namespace pylora::diagnostics {

model::GetDiagnosticsStateReplyInfo MergeStateReplies(const std::string& screenId,
                                                      const std::map<std::string, std::string>& replies,
                                                      std::vector<vyx::Error>* failures) {
  model::GetDiagnosticsStateReplyInfo merged;
  merged.ScreenId = screenId;
  bool anyManual = false;
  for (const auto& [key, text] : replies) {
    model::GetDiagnosticsStateReplyInfo reply;
    if (vyx::Error e = json::Decode(text, &reply)) {
      if (failures != nullptr) failures->push_back(e);
      continue;
    }
    if (!merged.Type || merged.Type->empty()) merged.Type = reply.Type;
    merged.Time = reply.Time;
    merged.IsSendEmail = reply.IsSendEmail;
    merged.TimeSpan = reply.TimeSpan;
    merged.IsCustomize = reply.IsCustomize;
    merged.TimeRemaining = reply.TimeRemaining;
    merged.DiagnosticsType = reply.DiagnosticsType;
    merged.IsRunning = merged.IsRunning || reply.IsRunning;
    anyManual = anyManual || reply.DiagnosticsType == model::DiagnosticsTypeManual;
  }
  if (anyManual) merged.DiagnosticsType = model::DiagnosticsTypeManual;
  return merged;
}

}  // namespace pylora::diagnostics
