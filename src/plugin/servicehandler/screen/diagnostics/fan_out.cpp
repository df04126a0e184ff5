#include "plugin/servicehandler/screen/diagnostics/fan_out.h"

#include <algorithm>
#include <set>

#include "common/request/request.h"
#include "vyxcbb/vyxcore/bounded_tasks.h"

namespace pylora::diagnostics {

FanOutResult DoRequest(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                       const std::string& body, const FanOutOptions& options, const vyx::LoggerPtr& log) {
  std::vector<std::string> unique;
  {
    std::set<std::string> seen;
    for (const std::string& k : keys) {
      if (seen.insert(k).second) unique.push_back(k);
    }
  }
  std::vector<vyx::Result<std::string>> answers(unique.size());
  vyx::ForEachBounded(unique.size(), options.limit, [&](size_t i) {
    HTTPContext request;
    request.URL = "http://" + unique[i] + path;
    request.Method = method;
    request.ContentType = "application/json";
    if (!body.empty()) request.Data = body;
    request.Timeout = options.timeout;
    try {
      answers[i] = request.Request();
    } catch (...) {
      answers[i] = OrvikErr(InternalErr, vyx::PanicValue(std::current_exception()));
    }
    if (!answers[i].ok()) log->Error("doRequest request {} failed: {}", path, answers[i].error());
  });
  FanOutResult out;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (answers[i].ok()) {
      out.replies[unique[i]] = std::move(answers[i].value());
    } else {
      out.errors[unique[i]] = answers[i].error();
    }
  }
  return out;
}

}  // namespace pylora::diagnostics
