// The merged diagnosis state of a screen from its devices' answers to the
// state query.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/model/diagnostics_records.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::diagnostics {

// Takes the answers in key order: the item list only while the merged one
// is empty, the other values from the last answer, running when any answer
// runs, and manual when any answer is manual. Answers that do not decode are
// left out, their errors appended to `failures`.
model::GetDiagnosticsStateReplyInfo MergeStateReplies(const std::string& screenId,
                                                      const std::map<std::string, std::string>& replies,
                                                      std::vector<vyx::Error>* failures);

}  // namespace pylora::diagnostics
