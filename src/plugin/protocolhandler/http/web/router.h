// The route table behind WebServer: one ordered stack of middleware and
// routes, copied on write so that a request walks the snapshot it started with.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/protocolhandler/http/web/web_server.h"

namespace pylora::web::detail {

struct Entry {
  enum class Kind { kMiddleware, kRoute };
  Kind kind = Kind::kRoute;
  std::string method;   // upper case; empty: every method
  std::string pattern;  // normalised (see NormalizePath)
  bool wildcard = false;
  std::string display;  // for the route list
  std::vector<Handler> handlers;
  const void* owner = nullptr;  // the router that added it
};

// Says whether a request under `prefix` runs its chain on the I/O thread.
struct InlineProbe {
  std::string prefix;  // normalised
  std::function<bool(const Ctx&)> probe;
  const void* owner = nullptr;  // the router that registered it: only its routes run inline
};

struct RouteTable {
  std::vector<std::shared_ptr<const Entry>> entries;
  std::vector<std::shared_ptr<const InlineProbe>> probes;
};

class RouteStore {
 public:
  RouteStore() : table_(std::make_shared<RouteTable>()) {}
  std::shared_ptr<const RouteTable> Snapshot() const {
    std::lock_guard lock(mu_);
    return table_;
  }
  // Changes with every addition; lets a reader keep its snapshot until then.
  uint64_t Version() const noexcept { return version_.load(std::memory_order_acquire); }
  void Append(Entry entry);
  void AppendProbe(InlineProbe probe);
  std::vector<std::string> List() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const RouteTable> table_;
  std::atomic<uint64_t> version_{0};
};

// Lower case, one trailing "/" dropped (the root stays "/"), a leading "/" added.
std::string NormalizePath(std::string_view path);
// `prefix` (normalised) covers `path` (normalised) at a segment boundary.
bool PrefixMatches(std::string_view prefix, std::string_view path) noexcept;
// Exact match, or a glob where "*" stands for any text; "/x/*" also answers "/x".
bool PatternMatches(std::string_view pattern, std::string_view path) noexcept;
std::string JoinPath(std::string_view prefix, std::string_view path);

class RouterImpl final : public IRouter {
 public:
  RouterImpl(std::shared_ptr<RouteStore> store, std::string prefix)
      : store_(std::move(store)), prefix_(std::move(prefix)) {}
  IRouter& Add(std::string_view method, std::string_view path, Handlers handlers) override;
  IRouter& Use(Handlers handlers) override;
  std::shared_ptr<IRouter> Group(std::string_view prefix, Handlers handlers) override;
  const std::string& Prefix() const override { return prefix_; }
  IRouter& RunInlineWhen(std::function<bool(const Ctx&)> probe) override;

  void AddMiddleware(std::string_view prefix, Handlers handlers, std::string display = {});

 private:
  std::shared_ptr<RouteStore> store_;
  std::string prefix_;
};

// True when a probe covering the request's path answers true; a probe that
// throws answers false.
bool WantsInline(const RouteTable& table, const Ctx& c);

// The engine's side of a chain run on the I/O thread.
class InlineHost {
 public:
  virtual ~InlineHost() = default;
  // The context's answer waits for the returned handle (see Ctx::Defer).
  virtual std::shared_ptr<Ctx::Deferred> Defer(Ctx& c) = 0;
};

// An answer sent from an open file; the descriptor closes with the last holder.
// With a feed, the file is still being written, and the feed is abandoned
// when the last holder goes.
struct FileBody {
  FileBody(int fd, uint64_t size, std::shared_ptr<BodyFeed> feed = nullptr) noexcept
      : fd(fd), size(size), feed(std::move(feed)) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  const int fd;
  const uint64_t size;
  const std::shared_ptr<BodyFeed> feed;
};

// The engine's side of a BodyFeed.
struct FeedAccess {
  enum class Wait { kReady, kFailed, kWaiting };
  static std::shared_ptr<BodyFeed> Make(uint64_t size);
  static uint64_t Ready(const BodyFeed& f);
  // More than `sent` bytes ready, or the feed failed; else `wake` is kept,
  // to be called once (on any thread) when either changes.
  static Wait Await(BodyFeed& f, uint64_t sent, std::function<void()> wake);
  // Takes `wake` back; false when it has been called or is being called.
  static bool CancelWait(BodyFeed& f);
  // Calls a kept `wake` now, so the engine looks again.
  static void Nudge(BodyFeed& f);
  static void Abandon(BodyFeed& f);
  // How Abandoned() tells that the client left while the engine waits.
  static void SetClientGone(BodyFeed& f, std::function<bool()> gone) { f.clientGone_ = std::move(gone); }
};

// A process-wide budget of bytes and what is taken of it.
struct BytePool {
  std::atomic<size_t> budget;
  std::atomic<size_t> inUse{0};
};
// Decoded request bodies, and request bodies read whole into memory.
BytePool& DecodedPool() noexcept;
BytePool& BufferedPool() noexcept;

// Bytes counted against one of the process-wide budgets (the decoded
// bodies' by default); given back when the holder goes.
class BudgetShare {
 public:
  BudgetShare() noexcept : pool_(&DecodedPool()) {}
  explicit BudgetShare(BytePool& pool) noexcept : pool_(&pool) {}
  ~BudgetShare() { Release(held_); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  // False, holding nothing more, when the budget has no room for `bytes` more.
  bool Take(size_t bytes);
  void Release(size_t bytes);
  // Becomes the holder of what `other` held (of the same pool).
  void TakeOver(BudgetShare& other) noexcept {
    held_ += other.held_;
    other.held_ = 0;
  }
  size_t Held() const noexcept { return held_; }

 private:
  BytePool* pool_;
  size_t held_ = 0;
};

// A body decoded by its Content-Encoding list, with the share of the budget
// that its storage takes; status 0 on success.
struct DecodedBody {
  int status = 0;
  std::string text;
  bool identity = false;  // no coding but "identity": the body is the raw one
  BudgetShare share;
};
// The engine's access to a context's request side and chain.
struct CtxAccess {
  static void SetRequest(Ctx& c, std::string method, std::string url, int version);
  static void SetPeer(Ctx& c, std::string ip, uint16_t port) {
    c.ip_ = std::move(ip);
    c.port_ = port;
  }
  // How the context tells whether its client has left.
  static void SetClientGone(Ctx& c, std::function<bool()> gone) { c.clientGone_ = std::move(gone); }
  static Headers& RequestHeaders(Ctx& c) { return c.reqHeaders_; }
  static std::string& Body(Ctx& c) { return c.body_; }
  // The body given with SetRequest's request is counted by `share`, which
  // the context holds from here until the request ends.
  static void HoldBodyShare(Ctx& c, BudgetShare& share) {
    if (share.Held() == 0) return;
    if (!c.bodyShare_) c.bodyShare_ = std::make_unique<BudgetShare>(BufferedPool());
    c.bodyShare_->TakeOver(share);
  }
  static void SetBodyLimit(Ctx& c, size_t limit) { c.bodyLimit_ = limit; }
  // Status of a failed Body() call, 0 when none failed.
  static int BodyFailure(const Ctx& c) {
    if (c.bodyCut_ != 0) return c.bodyCut_;
    return c.decoded_ ? c.decoded_->status : 0;
  }
  static void SetBodySource(Ctx& c, Ctx::BodySource source) {
    c.bodySource_ = std::make_unique<Ctx::BodySource>(std::move(source));
  }
  static void SetStreamBuffer(Ctx& c, size_t bytes) { c.streamBuffer_ = bytes; }
  static void SetConnectionIo(Ctx& c, boost::asio::io_context* io, std::thread::id thread) {
    c.connectionIo_ = io;
    c.connectionThread_ = thread;
  }
  static std::unique_ptr<Ctx::AnswerSource> TakeAnswerSource(Ctx& c) { return std::move(c.answerSource_); }
  static bool HasAnswerSource(const Ctx& c) { return c.answerSource_ != nullptr; }
  static std::unique_ptr<Ctx::AsyncAnswerSource> TakeAsyncSource(Ctx& c) { return std::move(c.asyncSource_); }
  static bool HasAsyncSource(const Ctx& c) { return c.asyncSource_ != nullptr; }
  static std::unique_ptr<Ctx::SplicedAnswer> TakeSplicedSource(Ctx& c) { return std::move(c.splicedSource_); }
  // While the chain runs on the I/O thread: its context and the engine's side.
  static void SetInline(Ctx& c, boost::asio::io_context* io, InlineHost* host) {
    c.ioContext_ = io;
    c.inlineHost_ = host;
  }
  // Runs the AfterAnswer hooks once, in order; one that throws is reported
  // and the rest still run.
  static void RunAfterAnswer(Ctx& c);
  static void Begin(Ctx& c, std::shared_ptr<const RouteTable> routes);
  // Back to a fresh context, keeping the storage it grew unless it is large.
  static void Reset(Ctx& c);
  static const std::shared_ptr<FileBody>& File(const Ctx& c) { return c.file_; }
  // Lets go of the answer's storage once it is sent.
  static void ReleaseAnswer(Ctx& c);
  static std::unique_ptr<Ctx::PendingUpgrade> TakeUpgrade(Ctx& c) { return std::move(c.upgrade_); }
  static bool HasUpgrade(const Ctx& c) { return c.upgrade_ != nullptr; }
  static const std::vector<std::pair<std::string, std::any>>& Locals(const Ctx& c) { return c.locals_; }
};

// What the engine does on a worker for one request: walk the chain, turn an
// escaped exception into 500. Returns a request error (status != 0) when a
// handler asked for a body that could not be decoded.
struct ChainOutcome {
  int failStatus = 0;
  std::string failMessage;
};
ChainOutcome RunExchange(Ctx& c, std::shared_ptr<const RouteTable> routes, size_t bodyLimit);

// "panic: <what>\n<stack>\n", the stack of the calling thread.
std::string PanicText(std::string_view what);

// Decodes `body` into `out`; `limit` bounds the decoded size.
void DecodeContentEncoding(std::string_view encodings, const std::string& body, size_t limit, DecodedBody& out);

std::string_view StatusText(int status) noexcept;

}  // namespace pylora::web::detail
