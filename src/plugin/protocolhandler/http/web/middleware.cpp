#include "plugin/protocolhandler/http/web/middleware.h"

#include <unistd.h>

#include <algorithm>
#include <any>
#include <cstdio>
#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/router.h"

namespace pylora::web {

// ---- formats ------------------------------------------------------------------

namespace {

// Appends `t` as FormatLogTime writes it.
void AppendLogTime(fmt::memory_buffer& out, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  // localtime_r takes a process-wide lock: once per second and thread is enough.
  struct Second {
    std::time_t secs = 0;
    bool valid = false;
    char date[32];
    char zone[32];
  };
  thread_local Second last;
  if (!last.valid || last.secs != secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::strftime(last.date, sizeof last.date, "%Y-%m-%d %H:%M:%S", &tm);
    std::strftime(last.zone, sizeof last.zone, "%z %Z", &tm);
    last.secs = secs;
    last.valid = true;
  }
  fmt::format_to(fmt::appender(out), "{}.{:09} {}", last.date, frac, last.zone);
}

}  // namespace

std::string FormatLogTime(std::chrono::system_clock::time_point t) {
  fmt::memory_buffer out;
  AppendLogTime(out, t);
  return fmt::to_string(out);
}

// ---- request id -------------------------------------------------------------

bool IsUsableRequestId(std::string_view id) noexcept {
  if (id.empty() || id.size() > kMaxRequestIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char ch) { return ch > ' ' && ch < 0x7F; });
}

Handler NewRequestIdMiddleware() {
  return [](Ctx& c) -> vyx::Error {
    // A client's id is echoed and logged: only a short, plain one is kept.
    std::string id(c.Get(kRequestIdHeader));
    if (!IsUsableRequestId(id)) id = NewUuidV4();
    c.Set(kRequestIdHeader, id);
    c.SetLocal(std::string(kRequestIdLocal), std::move(id));
    return c.Next();
  };
}

// ---- access log -------------------------------------------------------------

namespace {

// After the queue runs dry the writer thread naps this long before it sleeps
// until woken: lines that come meanwhile wait for it, so a busy server pays
// no thread wake-up per line.
constexpr auto kSinkNap = std::chrono::milliseconds(2);
constexpr size_t kKeepSinkBuffer = 1024 * 1024;

}  // namespace

QueuedLineSink::QueuedLineSink(std::function<void(std::string_view)> target, size_t maxQueued, size_t joinBytes,
                               size_t maxQueuedBytes)
    : target_(std::move(target)),
      maxQueued_(maxQueued),
      joinBytes_(joinBytes),
      maxQueuedBytes_(maxQueuedBytes),
      thread_([this] { Run(); }) {}

QueuedLineSink::~QueuedLineSink() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void QueuedLineSink::Write(std::string_view line) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (pending_.ends.size() >= maxQueued_ || line.size() > maxQueuedBytes_ - pending_.text.size()) {
      ++dropped_;
      ++unreported_;
      return;
    }
    pending_.text.append(line);
    pending_.ends.push_back(pending_.text.size());
    wake = sleeping_;
    sleeping_ = false;  // one wake-up is enough
  }
  if (wake) cv_.notify_one();
}

void QueuedLineSink::Flush() {
  std::unique_lock lock(mu_);
  ++flushWaiters_;
  cv_.notify_one();  // cuts a nap short
  idle_.wait(lock, [&] { return pending_.ends.empty() && !writing_; });
  --flushWaiters_;
}

size_t QueuedLineSink::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

size_t QueuedLineSink::Deliver(const Pending& batch) {
  // A failing target costs its lines, never the process.
  size_t failed = 0;
  auto hand = [&](size_t from, size_t to, size_t lines) {
    try {
      target_(std::string_view(batch.text).substr(from, to - from));
    } catch (...) {
      failed += lines;
    }
  };
  size_t from = 0;
  size_t lines = 0;
  for (size_t end : batch.ends) {
    ++lines;
    if (end - from >= joinBytes_) {  // with joinBytes_ 0: every line alone
      hand(from, end, lines);
      from = end;
      lines = 0;
    }
  }
  if (lines > 0) hand(from, batch.ends.back(), lines);
  return failed;
}

void QueuedLineSink::Run() {
  Pending batch;
  std::unique_lock lock(mu_);
  for (;;) {
    if (pending_.ends.empty()) {
      writing_ = false;
      idle_.notify_all();
      if (stop_) return;  // all written
      cv_.wait_for(lock, kSinkNap, [&] { return stop_ || flushWaiters_ > 0; });
      if (pending_.ends.empty() && !stop_) {
        sleeping_ = true;
        cv_.wait(lock, [&] { return stop_ || !pending_.ends.empty(); });
        sleeping_ = false;
      }
      continue;
    }
    std::swap(batch, pending_);  // pending_ takes over the old batch's storage
    writing_ = true;
    lock.unlock();
    const size_t failed = Deliver(batch);
    if (batch.text.capacity() > kKeepSinkBuffer) {
      batch = Pending{};  // a burst is over: give its memory back
    } else {
      batch.text.clear();
      batch.ends.clear();
    }
    ReportDrops(lock, failed);
  }
}

void QueuedLineSink::ReportDrops(std::unique_lock<detail::SpinLock>& lock, size_t failed) {
  lock.lock();
  dropped_ += failed;
  const size_t fresh = unreported_;
  if (fresh == 0) return;
  unreported_ = 0;
  lock.unlock();
  // The log itself says that it has a gap, and how large.
  try {
    target_(fmt::format("{} access log: {} line(s) dropped, the queue was full\n",
                        FormatLogTime(std::chrono::system_clock::now()), fresh));
  } catch (...) {
  }
  lock.lock();
}

namespace {

// The id the request-id middleware keeps in the locals (else the one it
// echoes), without a copy.
std::string_view RequestIdOf(const Ctx& c) {
  if (const std::any* v = c.Local(kRequestIdLocal)) {
    if (const auto* s = std::any_cast<std::string>(v); s != nullptr && !s->empty()) return *s;
    if (const auto* p = std::any_cast<const char*>(v); p != nullptr && *p != nullptr && **p != 0) return *p;
  }
  return c.GetRespHeader(kRequestIdHeader);
}

// Lines are made in the thread's own buffer and copied by the sink: nothing
// is allocated per line once it has grown.
fmt::memory_buffer& LineBuffer() {
  thread_local fmt::memory_buffer line;
  line.clear();
  return line;
}

void WriteClosingLine(ILineSink& sink, const Ctx& c, pid_t task, std::chrono::steady_clock::time_point startMono) {
  const auto elapsed = std::chrono::steady_clock::now() - startMono;
  fmt::memory_buffer& line = LineBuffer();
  AppendLogTime(line, std::chrono::system_clock::now());
  fmt::format_to(fmt::appender(line), " {} [{}] {} {} {} {} {}\n", RequestIdOf(c), task, c.Ip(), c.Method(), c.Path(),
                 c.StatusCode(), FormatDuration(elapsed));
  sink.Write({line.data(), line.size()});
}

}  // namespace

Handler NewAccessLogMiddleware(std::shared_ptr<ILineSink> sink) {
  return [sink = std::move(sink)](Ctx& c) -> vyx::Error {
    const auto start = std::chrono::system_clock::now();
    const auto startMono = std::chrono::steady_clock::now();
    thread_local const pid_t task = gettid();
    {
      fmt::memory_buffer& line = LineBuffer();
      AppendLogTime(line, start);
      fmt::format_to(fmt::appender(line), " {} [{}] {} {} {} \n", RequestIdOf(c), task, c.Ip(), c.Method(), c.Path());
      sink->Write({line.data(), line.size()});
    }
    (void)c.Next();
    // A deferred answer is known only once it is finished.
    if (c.IsDeferred()) {
      c.AfterAnswer([sink, tid = task, startMono](Ctx& done) { WriteClosingLine(*sink, done, tid, startMono); });
    } else {
      WriteClosingLine(*sink, c, task, startMono);
    }
    return {};
  };
}

// ---- cross-origin -----------------------------------------------------------

Handler NewCorsMiddleware() {
  return [](Ctx& c) -> vyx::Error {
    const std::string origin(c.Get("Origin"));
    c.Append("Vary", "Origin");
    c.Set("Access-Control-Allow-Origin", origin);
    if (!EqualsIgnoreCase(c.Method(), "OPTIONS")) return c.Next();
    c.Append("Vary", "Access-Control-Request-Method");
    c.Append("Vary", "Access-Control-Request-Headers");
    c.Set("Access-Control-Allow-Methods", kCorsAllowMethods);
    c.Set("Access-Control-Allow-Headers", "*");
    return c.SendStatus(204);
  };
}

// ---- recovery ----------------------------------------------------------------

Handler NewRecoverMiddleware(PanicWriter writer) {
  if (!writer) {
    writer = [](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
  }
  return [writer = std::move(writer)](Ctx& c) -> vyx::Error {
    std::exception_ptr failure;
    try {
      return c.Next();
    } catch (...) {
      failure = std::current_exception();
    }
    c.Status(500);
    writer(detail::PanicText(vyx::PanicValue(failure)));
    return vyx::PanicError(failure);
  };
}

}  // namespace pylora::web
