#include "plugin/protocolhandler/http/proxy/forwarder.h"

#include <unistd.h>

#include <fmt/format.h>

#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "common/request/async_device_client.h"
#include "common/request/device_http_client.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::proxy {

namespace {

// A failure that sending once more may cure: not a time-out (the device
// had its full time), not a refused or cancelled request.
bool Repeatable(const vyx::Error& e) {
  return !e.Is(ErrDeviceTimeout) && !e.Is(ErrDeviceCancelled) && !e.Is(ErrDeviceRequestInvalid) &&
         !e.Is(ErrDeviceClientClosed);
}

// A log line made in this thread's own buffer, which no allocation renews
// once it has grown; a buffer grown by a very long line is let go the next time.
template <class... Args>
const std::string& LineText(fmt::format_string<Args...> format, Args&&... args) {
  constexpr size_t kKeep = 16 * 1024;
  thread_local std::string line;
  if (line.capacity() > kKeep) std::string().swap(line);
  line.clear();
  fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
  return line;
}

// The device's answer headers as the client gets them: all but "Connection".
web::Headers AnswerHeaders(const HeaderList& from) {
  web::Headers headers;
  headers.Reserve(from.size());
  for (const auto& [name, value] : from) {
    if (web::EqualsIgnoreCase(name, "Connection")) continue;
    headers.Add(name, value);
  }
  return headers;
}

// A forward whose chain ran on the I/O thread: its exchanges run on the
// connection's io_context, and the deferred answer is finished when the
// device's answer (or its failure) is in the context.
class InlineForward final : public std::enable_shared_from_this<InlineForward> {
 public:
  InlineForward(std::shared_ptr<web::Ctx::Deferred> deferred, AsyncDeviceHttpClient& client, DeviceHttpRequest request,
                int attempts, std::string target, pid_t task, Forwarder::LogLine log,
                std::function<void(const vyx::Error&)> lateFailure)
      : deferred_(std::move(deferred)),
        ctx_(deferred_->Context()),
        io_(*ctx_.IoContext()),
        client_(client),
        request_(std::move(request)),
        attempts_(attempts),
        target_(std::move(target)),
        task_(task),
        log_(std::move(log)),
        lateFailure_(std::move(lateFailure)) {}

  void Begin() {
    std::weak_ptr<InlineForward> weak = weak_from_this();
    deferred_->OnAbandon([weak] {
      if (auto self = weak.lock()) self->Abandon();
    });
    Attempt();
  }

 private:
  void Attempt() {
    int mine;
    DeviceHttpRequest request;
    {
      std::lock_guard lock(mu_);
      mine = ++tried_;
      // A request that may be sent again keeps its own copy for the next time.
      request = mine < attempts_ ? request_ : std::move(request_);
    }
    auto x = client_.Start(io_, std::move(request), ctx_.StreamBuffer(),
                           [self = shared_from_this()](vyx::Error e, const std::shared_ptr<AsyncDeviceExchange>& x) {
                             self->Answered(std::move(e), x);
                           });
    std::lock_guard lock(mu_);
    if (done_ || mine != tried_) return;  // answered already, or a later attempt runs
    current_ = std::move(x);
    if (abandoned_) current_->Cancel();
  }

  void Abandon() {
    std::shared_ptr<AsyncDeviceExchange> x;
    {
      std::lock_guard lock(mu_);
      abandoned_ = true;
      x = current_;
    }
    if (x) x->Cancel();
  }

  void Answered(vyx::Error e, const std::shared_ptr<AsyncDeviceExchange>& x) {
    bool again;
    {
      std::lock_guard lock(mu_);
      again = e && Repeatable(e) && tried_ < attempts_ && !abandoned_;
    }
    if (again) return Attempt();
    {
      std::lock_guard lock(mu_);
      done_ = true;
      current_.reset();
    }
    if (e) {
      if (log_) {
        log_(true, LineText("[{}] Transparent URL:{}, err is {}", task_, vyx::Quote(target_), vyx::Quote(e.Text())));
      }
      ctx_.ReplaceAnswer(504, {}, {});
      if (lateFailure_) lateFailure_(e);
      deferred_->Finish();
      return;
    }
    DeviceHttpResponse& res = x->Answer();
    web::Headers headers = AnswerHeaders(res.headers);
    if (x->Ended()) {
      ctx_.ReplaceAnswer(res.status, std::move(headers), std::move(res.body));
    } else {
      web::Ctx::AsyncAnswerSource source;
      source.length = x->Length();
      source.read = [x](std::string& out, std::function<void(vyx::Result<size_t>)> done) { x->Read(out, std::move(done)); };
      source.cancel = [x] { x->Cancel(); };
      ctx_.ReplaceAnswerAsync(res.status, std::move(headers), std::move(res.body), std::move(source));
    }
    if (log_) log_(false, LineText("[{}] Transparent URL {}:{} success", task_, ctx_.Method(), vyx::Quote(target_)));
    deferred_->Finish();
  }

  const std::shared_ptr<web::Ctx::Deferred> deferred_;
  web::Ctx& ctx_;
  boost::asio::io_context& io_;
  AsyncDeviceHttpClient& client_;
  DeviceHttpRequest request_;
  const int attempts_;
  int tried_ = 0;
  const std::string target_;
  const pid_t task_;
  const Forwarder::LogLine log_;
  const std::function<void(const vyx::Error&)> lateFailure_;
  std::mutex mu_;
  std::shared_ptr<AsyncDeviceExchange> current_;
  bool abandoned_ = false;
  bool done_ = false;
};

}  // namespace

vyx::Error Forwarder::ForwardInline(web::Ctx& ctx, DeviceHttpRequest request, int attempts,
                                    const std::string& target) {
  thread_local const pid_t task = gettid();
  std::shared_ptr<web::Ctx::Deferred> deferred = ctx.Defer();
  if (!deferred) {
    // One answer per request: a second forward of the same request cannot wait here.
    vyx::Error e = vyx::Error::New(fmt::format("{}: the answer waits for another forward already", target));
    if (log_) {
      log_(true, LineText("[{}] Transparent URL:{}, err is {}", task, vyx::Quote(target), vyx::Quote(e.Text())));
    }
    return e;
  }
  std::make_shared<InlineForward>(std::move(deferred), *inline_, std::move(request), attempts, target, task, log_,
                                  lateFailure_)
      ->Begin();
  return {};
}

vyx::Error Forwarder::Forward(web::Ctx& ctx, std::string_view deviceKey, std::string_view uri) {
  thread_local const pid_t task = gettid();
  const std::string target = fmt::format("http://{}{}", deviceKey, uri);
  if (log_) log_(false, LineText("[{}] Transparent URL {}:{}", task, ctx.Method(), vyx::Quote(target)));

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
  if (inline_ != nullptr && ctx.OnIoThread() && !request.bodySource) {
    return ForwardInline(ctx, std::move(request), attempts, target);
  }
  if (settings_.stream) return ForwardStreamed(ctx, std::move(request), attempts, target);
  vyx::Result<DeviceHttpResponse> answer;
  for (int i = 0; i < attempts; ++i) {
    answer = client_.Do(request);
    if (answer.ok() || !Repeatable(answer.error())) break;
  }
  if (!answer.ok()) {
    if (log_) {
      log_(true, LineText("[{}] Transparent URL:{}, err is {}", task, vyx::Quote(target),
                          vyx::Quote(answer.error().Text())));
    }
    ctx.ReplaceAnswer(504, {}, {});
    return answer.error();
  }
  DeviceHttpResponse& res = answer.value();
  ctx.ReplaceAnswer(res.status, AnswerHeaders(res.headers), std::move(res.body));
  if (log_) log_(false, LineText("[{}] Transparent URL {}:{} success", task, ctx.Method(), vyx::Quote(target)));
  return {};
}

vyx::Error Forwarder::ForwardStreamed(web::Ctx& ctx, DeviceHttpRequest request, int attempts,
                                      const std::string& target) {
  thread_local const pid_t task = gettid();
  auto fail = [&](const vyx::Error& e) {
    if (log_) {
      log_(true, LineText("[{}] Transparent URL:{}, err is {}", task, vyx::Quote(target), vyx::Quote(e.Text())));
    }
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
  web::Headers headers = AnswerHeaders(head.headers);
  if (ended) {
    ctx.ReplaceAnswer(head.status, std::move(headers), std::move(first));
  } else {
    web::Ctx::AnswerSource source;
    source.length = answer->Length();
    source.read = [answer](std::string& out) { return answer->Read(out); };
    source.cancel = [answer] { answer->Cancel(); };
    ctx.ReplaceAnswerStream(head.status, std::move(headers), std::move(first), std::move(source));
  }
  if (log_) log_(false, LineText("[{}] Transparent URL {}:{} success", task, ctx.Method(), vyx::Quote(target)));
  return {};
}

}  // namespace pylora::proxy
