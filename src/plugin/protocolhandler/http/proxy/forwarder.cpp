#include "plugin/protocolhandler/http/proxy/forwarder.h"

#include <unistd.h>

#include <fmt/format.h>

#include "common/request/device_http_client.h"
#include "plugin/protocolhandler/http/web/web_server.h"

namespace pylora::proxy {

namespace {

// A failure that sending once more may cure: not a time-out (the device
// had its full time), not a refused or cancelled request.
bool Repeatable(const vyx::Error& e) {
  return !e.Is(ErrDeviceTimeout) && !e.Is(ErrDeviceCancelled) && !e.Is(ErrDeviceRequestInvalid) &&
         !e.Is(ErrDeviceClientClosed);
}

}  // namespace

vyx::Error Forwarder::Forward(web::Ctx& ctx, std::string_view deviceKey, std::string_view uri) {
  thread_local const pid_t task = gettid();
  const std::string target = fmt::format("http://{}{}", deviceKey, uri);
  if (log_) log_(false, fmt::format("[{}] Transparent URL {}:{}", task, ctx.Method(), target));

  DeviceHttpRequest request;
  request.method = ctx.Method();
  // The path and query go out exactly as received: no clean-up, no escapes
  // checked or added.
  request.url = fmt::format("http://{}", deviceKey);
  request.target = uri.empty() ? std::string("/") : std::string(uri);
  request.timeout = settings_.timeout;
  // Only a kept-alive connection the device closed unanswered is tried again
  // for other methods; GET is repeated below on any failure that allows it.
  request.repeatOnClosedIdle = true;
  request.headers.reserve(ctx.RequestHeaders().Size());
  for (const auto& [name, value] : ctx.RequestHeaders()) {
    if (web::EqualsIgnoreCase(name, "Connection")) continue;
    request.headers.emplace_back(name, value);
  }
  // The body as the client sent it, still in its Content-Encoding: as it
  // arrives when it is too large to hold, else uncopied.
  std::optional<web::Ctx::BodySource> source;
  if (settings_.stream) source = ctx.TakeBodySource();
  if (source) {
    request.bodySource = std::move(source->read);
    request.bodySize = source->size;
  } else if (!ctx.RawBody().empty() || ctx.RequestHeaders().Has("Content-Length") ||
      ctx.RequestHeaders().Has("Transfer-Encoding")) {
    request.borrowedBody = std::string_view(ctx.RawBody());
  }

  // A body read as it came cannot be sent twice.
  const bool repeatable = web::EqualsIgnoreCase(request.method, "GET") && !request.bodySource;
  const int attempts = repeatable ? std::max(1, settings_.attempts) : 1;
  if (settings_.stream) return ForwardStreamed(ctx, std::move(request), attempts, target);
  vyx::Result<DeviceHttpResponse> answer;
  for (int i = 0; i < attempts; ++i) {
    answer = client_.Do(request);
    if (answer.ok() || !Repeatable(answer.error())) break;
  }
  if (!answer.ok()) {
    if (log_) log_(true, fmt::format("[{}] Transparent URL:{}, err is {}", task, target, answer.error()));
    ctx.ReplaceAnswer(504, {}, {});
    return answer.error();
  }
  DeviceHttpResponse& res = answer.value();
  web::Headers headers;
  headers.Reserve(res.headers.size());
  for (auto& [name, value] : res.headers) {
    if (web::EqualsIgnoreCase(name, "Connection")) continue;
    headers.Add(name, value);
  }
  ctx.ReplaceAnswer(res.status, std::move(headers), std::move(res.body));
  if (log_) log_(false, fmt::format("[{}] Transparent URL {}:{} success", task, ctx.Method(), target));
  return {};
}

vyx::Error Forwarder::ForwardStreamed(web::Ctx& ctx, DeviceHttpRequest request, int attempts,
                                      const std::string& target) {
  thread_local const pid_t task = gettid();
  auto fail = [&](const vyx::Error& e) {
    if (log_) log_(true, fmt::format("[{}] Transparent URL:{}, err is {}", task, target, e));
    ctx.ReplaceAnswer(504, {}, {});
    return e;
  };
  vyx::Result<std::unique_ptr<DeviceAnswerStream>> opened;
  for (int i = 0; i < attempts; ++i) {
    opened = client_.Open(request);
    if (opened.ok() || !Repeatable(opened.error())) break;
  }
  if (!opened.ok()) return fail(opened.error());
  std::shared_ptr<DeviceAnswerStream> answer = std::move(opened.value());
  // An answer that fits the buffer is sent whole, as any other.
  std::string first;
  bool ended = false;
  while (first.size() <= ctx.StreamBuffer()) {
    vyx::Result<size_t> n = answer->Read(first);
    if (!n.ok()) return fail(n.error());
    if (n.value() == 0) {
      ended = true;
      break;
    }
  }
  const DeviceHttpResponse& head = answer->Head();
  web::Headers headers;
  headers.Reserve(head.headers.size());
  for (const auto& [name, value] : head.headers) {
    if (web::EqualsIgnoreCase(name, "Connection")) continue;
    headers.Add(name, value);
  }
  if (ended) {
    ctx.ReplaceAnswer(head.status, std::move(headers), std::move(first));
  } else {
    web::Ctx::AnswerSource source;
    source.length = answer->Length();
    source.read = [answer](std::string& out) { return answer->Read(out); };
    source.cancel = [answer] { answer->Cancel(); };
    ctx.ReplaceAnswerStream(head.status, std::move(headers), std::move(first), std::move(source));
  }
  if (log_) log_(false, fmt::format("[{}] Transparent URL {}:{} success", task, ctx.Method(), target));
  return {};
}

}  // namespace pylora::proxy
