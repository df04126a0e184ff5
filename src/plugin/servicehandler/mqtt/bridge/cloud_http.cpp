#include "plugin/servicehandler/mqtt/bridge/cloud_http.h"

#include <algorithm>

#include "common/request/cloud_http.h"

namespace pylora::mqtt {

vyx::Result<std::string> CloudRequest(const std::string& method, const std::string& url, const std::string& body,
                                      const std::string& contentType, std::chrono::milliseconds timeout) {
  cloudhttp::Request request;
  request.method = method;
  request.url = url;
  request.timeout = std::max(timeout, std::chrono::milliseconds(1));
  request.maxBody = kMaxCloudAnswer;
  if (!contentType.empty()) request.headers.emplace_back("Content-Type", contentType);
  if (method == "POST" || !body.empty()) request.body = body;
  auto answer = cloudhttp::Do(request);
  if (!answer.ok()) return answer.error();
  if (answer.value().bodyError) return answer.value().bodyError;
  return std::move(answer.value().body);
}

}  // namespace pylora::mqtt
