#include "plugin/servicehandler/mqtt/bridge/cloud_http.h"

#include <algorithm>

#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::mqtt {

std::shared_ptr<cloudhttp::Exchange> CloudRequest(const std::string& method, const std::string& url,
                                                  const std::string& body, const std::string& contentType,
                                                  std::chrono::milliseconds timeout, CloudAnswer done) {
  cloudhttp::Request request;
  request.method = method;
  request.url = url;
  request.timeout = std::max(timeout, std::chrono::milliseconds(1));
  request.maxBody = kMaxCloudAnswer;
  if (!contentType.empty()) request.headers.emplace_back("Content-Type", contentType);
  if (method == "POST" || !body.empty()) request.body = body;
  auto answered = [done = std::move(done)](vyx::Result<cloudhttp::Response> answer) mutable {
    // The loop only moves bytes: what the answer leads to runs on the pool.
    vyx::WorkerPool::For(vyx::Purpose::Cloud).Submit([done = std::move(done), answer = std::move(answer)]() mutable {
      if (!answer.ok()) return done(answer.error());
      if (answer.value().bodyError) return done(answer.value().bodyError);
      done(std::move(answer.value().body));
    });
  };
  return cloudhttp::Start(std::move(request), std::move(answered));
}

}  // namespace pylora::mqtt
