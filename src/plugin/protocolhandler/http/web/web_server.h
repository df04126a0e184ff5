// The HTTP server every component mounts its routes on: the request context,
// handlers, routers and the WebSocket connection taken over from a route.
// Nothing here includes the networking library; the engine lives behind
// NewHttpServer().
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/websocket/upgrade.h"

namespace pugi {
class xml_document;
}

namespace boost::asio {
class io_context;
}

namespace vyx {
class WorkerPool;
}

namespace pylora::web {

class Ctx;

// A route or middleware step. It returns no error on success; middleware
// passes the request on with ctx.Next() and returns its result.
using Handler = std::function<vyx::Error(Ctx&)>;

// One or more handlers: a single callable or a braced list.
class Handlers {
 public:
  Handlers() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Handlers> && std::is_invocable_r_v<vyx::Error, F&, Ctx&>)
  Handlers(F&& f) {  // NOLINT: implicit by design
    list_.emplace_back(std::forward<F>(f));
  }
  Handlers(std::initializer_list<Handler> list) : list_(list) {}
  explicit Handlers(std::vector<Handler> list) : list_(std::move(list)) {}

  const std::vector<Handler>& List() const noexcept { return list_; }
  bool Empty() const noexcept { return list_.empty(); }

 private:
  std::vector<Handler> list_;
};

// Header fields in arrival order; names compare ASCII case-insensitively.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or empty.
  std::string_view Get(std::string_view name) const noexcept;
  bool Has(std::string_view name) const noexcept;
  // Replaces every field of `name` with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // Appends `value` to a comma-separated list (as for "Vary"), once.
  void AppendValue(std::string_view name, std::string_view value);

  const std::vector<Field>& Fields() const noexcept { return fields_; }
  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }
  size_t Size() const noexcept { return fields_.size(); }
  void Clear() noexcept { fields_.clear(); }
  void Reserve(size_t n) { fields_.reserve(n); }

 private:
  std::vector<Field> fields_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;

struct FormFile {
  std::string field;
  std::string fileName;
  std::string contentType;
  std::string data;
};

// Fields of an "application/x-www-form-urlencoded" or "multipart/form-data" body.
struct FormData {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<FormFile> files;

  // The first value of `key`, or empty.
  std::string Value(std::string_view key) const;
  const FormFile* File(std::string_view field) const;
};

// ---- WebSocket -------------------------------------------------------------
// The connection taken over from a route is the framework WebSocket server's
// link; the engine implements it.

using MessageType = vyx::ws::FrameType;
using SharedBytes = vyx::ws::SharedBytes;
using WebSocketOptions = vyx::ws::LinkOptions;

// A WebSocket connection taken over from a route. Callbacks run on the worker
// pool, one at a time per connection, in arrival order; set them in onOpen,
// before the first message is read.
class IWebSocketConn : public vyx::ws::Link {
 public:
  // The same as Send for bytes shared with other connections (a broadcast).
  virtual vyx::Error SendShared(SharedBytes data, MessageType type = MessageType::kText) = 0;
  virtual const std::string& RemoteIp() const = 0;
  // The upgrade request.
  virtual const Headers& RequestHeaders() const = 0;
  virtual const std::string& Url() const = 0;
  // Values the route kept in the context's locals, e.g. "requestid".
  virtual std::string LocalString(std::string_view key) const = 0;
};

using WebSocketOpenCallback = std::function<void(std::shared_ptr<IWebSocketConn> conn)>;

// The engine's fan-out (see vyx::ws::Fanout): handing a message to many
// connections from the I/O threads costs far less than from another thread.
// Never call it from a handler of the connections' server.
vyx::ws::Fanout& EngineFanout();

// ---- request context -------------------------------------------------------

namespace detail {
struct RouteTable;
struct CtxAccess;
struct FileBody;
struct DecodedBody;
class BudgetShare;
struct FeedAccess;
class InlineHost;
}  // namespace detail

// The body of an answer whose file is still being written: the engine sends
// what is ready and waits for more. Its producer runs on a thread of its own.
class BodyFeed {
 public:
  BodyFeed() = default;
  BodyFeed(const BodyFeed&) = delete;
  BodyFeed& operator=(const BodyFeed&) = delete;

  // The first `readyBytes` bytes of the file are written.
  void Grow(uint64_t readyBytes);
  // No more bytes will come: the connection ends after those ready, so the
  // client sees a body shorter than its Content-Length.
  void Fail();
  // The answer will not be sent to its end (client gone, also while the
  // engine waits for bytes; time-out, shutdown): the producer may stop.
  // Never set once all bytes are ready.
  bool Abandoned() const;

 private:
  friend struct detail::FeedAccess;

  mutable std::mutex mu_;
  uint64_t size_ = 0;
  uint64_t ready_ = 0;
  bool failed_ = false;
  bool abandoned_ = false;
  std::function<void()> wake_;  // the engine's, while it waits for bytes
  std::function<bool()> clientGone_;  // the request's, see Ctx::ClientGone
};

inline const vyx::Error& ErrNoRoute = vyx::Error::Sentinel("no route answers the request");
// Why Ctx::Body() gave no body; the engine answers 400, 415, 413 or 503 for them.
inline const vyx::Error& ErrBodyCorrupt = vyx::Error::Sentinel("the request body does not match its Content-Encoding");
inline const vyx::Error& ErrBodyEncoding = vyx::Error::Sentinel("unsupported Content-Encoding");
inline const vyx::Error& ErrBodyTooLarge = vyx::Error::Sentinel("the decoded request body is over the limit");
inline const vyx::Error& ErrBodyBudget = vyx::Error::Sentinel("too many decoded request bodies in flight");
// Why a streamed request body ended before its length.
inline const vyx::Error& ErrBodyTimeout = vyx::Error::Sentinel("no byte of the request body came in time");
inline const vyx::Error& ErrBodyCut = vyx::Error::Sentinel("the request body ended before its length");
inline const vyx::Error& ErrNotWebSocketUpgrade = vyx::Error::Sentinel("not a websocket upgrade request");
inline const vyx::Error& ErrUnsupportedContentType = vyx::Error::Sentinel("unsupported content type");

// One request and its answer. A context belongs to one handler chain at a
// time; it is not shared between threads.
class Ctx final : public vyx::ws::Upgradable {
 public:
  Ctx();
  ~Ctx() override;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // -- request
  const std::string& Method() const noexcept { return method_; }
  // The path as received (no percent-decoding), without the query.
  const std::string& Path() const noexcept { return path_; }
  // The request target as received.
  const std::string& OriginalUrl() const noexcept { return url_; }
  std::string_view QueryString() const noexcept;
  // The first value of a query parameter, percent-decoded; `def` when absent.
  std::string Query(std::string_view key, std::string_view def = {}) const;
  std::vector<std::pair<std::string, std::string>> Queries() const;
  // Request header, case-insensitive; `def` when absent.
  std::string_view Get(std::string_view name, std::string_view def = {}) const noexcept;
  const Headers& RequestHeaders() const noexcept { return reqHeaders_; }
  Headers& MutableRequestHeaders() noexcept { return reqHeaders_; }
  const std::string& Ip() const noexcept { return ip_; }
  uint16_t Port() const noexcept { return port_; }
  // True once the client has closed its connection (or the server dropped
  // it): a handler that waits long on something else may give up. Any thread.
  bool ClientGone() const;
  int HttpVersion() const noexcept { return version_; }  // 11 for HTTP/1.1
  // The body exactly as received, still in its Content-Encoding (the device
  // proxy forwards it so).
  const std::string& RawBody() const {
    if (bodySource_) ReadWholeBody();
    return body_;
  }
  // The body decoded by its Content-Encoding, on first use only, so routes
  // that never read it pay nothing. A body that cannot be decoded (corrupt,
  // unknown coding, over the body limit, or over the process-wide budget of
  // decoded bytes) is an error, and the engine then answers 400, 415, 413 or
  // 503 whatever the handler writes.
  vyx::Result<std::string_view> Body() const;
  // Replaces the body with plain bytes: the Content-Encoding header goes, a
  // Content-Length follows the new size.
  void SetBody(std::string body);
  // The Content-Type header as sent.
  std::string_view ContentType() const noexcept { return reqHeaders_.Get("Content-Type"); }
  // The media type alone, lower case, without parameters.
  std::string MediaType() const;

  vyx::Result<nlohmann::json> BodyJson() const;
  // Form fields of an urlencoded or multipart body; ErrUnsupportedContentType otherwise.
  vyx::Result<FormData> BodyForm() const;
  // The first value of a form field (query parameters are not searched).
  std::string FormValue(std::string_view key) const;
  vyx::Error BodyXml(pugi::xml_document& out) const;

  bool IsWebSocketUpgrade() const noexcept;

  // -- response
  // The status the answer will have: a body that could not be read decides it.
  int StatusCode() const noexcept;
  Ctx& Status(int code) noexcept {
    status_ = code;
    return *this;
  }
  // Response header.
  void Set(std::string_view name, std::string_view value) { resHeaders_.Set(name, value); }
  void Append(std::string_view name, std::string_view value) { resHeaders_.AppendValue(name, value); }
  std::string_view GetRespHeader(std::string_view name) const noexcept { return resHeaders_.Get(name); }
  const Headers& ResponseHeaders() const noexcept { return resHeaders_; }
  Headers& MutableResponseHeaders() noexcept { return resHeaders_; }

  // Replace the answer's body. Send keeps the Content-Type set so far
  // ("application/octet-stream" when none); the others set it.
  vyx::Error Send(std::string body);
  vyx::Error SendString(std::string text);
  vyx::Error SendJson(std::string jsonText);
  vyx::Error SendStatus(int code);
  // Answers with a regular file's contents, sent straight from the file (never
  // read whole into memory); keeps the Content-Type as Send does. Fails, and
  // leaves the answer as it was, when the file cannot be opened.
  vyx::Error SendFile(const std::string& path);
  // Answers with a file still being written, Content-Length `size`: takes
  // `readFd` over, and sends bytes as the returned feed says they are ready.
  std::shared_ptr<BodyFeed> SendGrowingFile(int readFd, uint64_t size);
  // Replaces the whole answer with another server's (a forwarded request):
  // its status, headers and body go out as they are, with nothing added but
  // the framing; a HEAD answer keeps its Content-Length.
  void ReplaceAnswer(int status, Headers headers, std::string body);
  bool IsReplacedAnswer() const noexcept { return replaced_; }

  // -- bodies that do not fit the stream buffer
  // A request body larger than the server's stream buffer is not read before
  // the handlers run. RawBody(), Body() and what builds on them read it whole
  // on first use (a body cut short or too slow then decides the answer as an
  // undecodable one does); or a handler takes it over here, once, and reads
  // it piece by piece: `read` fills up to `size` bytes of `into` and returns
  // how many, an error when the client stops short. None when the body is in
  // memory already.
  struct BodySource {
    uint64_t size = 0;
    std::function<vyx::Result<size_t>(char* into, size_t size)> read;
  };
  std::optional<BodySource> TakeBodySource();
  // As ReplaceAnswer, for a body that comes piece by piece after `first`:
  // `read` appends the next piece to its argument and returns its size, 0 at
  // the end; it runs after the handler chain, each piece sent before the next
  // is read. `length` is the body's announced length (`first` included);
  // without it the engine frames the body itself. A failed read ends the
  // connection, so the client sees the body cut. `cancel` ends a read in
  // progress, from any thread (the server shutting down).
  struct AnswerSource {
    std::optional<uint64_t> length;
    std::function<vyx::Result<size_t>(std::string& out)> read;
    std::function<void()> cancel;
  };
  void ReplaceAnswerStream(int status, Headers headers, std::string first, AnswerSource source);
  // As ReplaceAnswerStream, for a body whose pieces come without blocking:
  // the engine calls `read` on an I/O thread after sending the previous piece;
  // `read` appends the next piece to `out` (the engine keeps `out` alive until
  // `done`) and calls `done` once, from any thread, with its size, 0 at the
  // end, or an error (the connection then ends, so the client sees the body
  // cut). `cancel` runs (any thread) when the answer will not be sent to its
  // end. `length` as in AnswerSource.
  struct AsyncAnswerSource {
    std::optional<uint64_t> length;
    std::function<void(std::string& out, std::function<void(vyx::Result<size_t>)> done)> read;
    std::function<void()> cancel;
  };
  void ReplaceAnswerAsync(int status, Headers headers, std::string first, AsyncAnswerSource source);
  // As ReplaceAnswerAsync, for a body whose rest lies in a socket: after
  // `first`, `length` more bytes move from `fd` to the client in the kernel
  // (splice through a pipe), as the client takes them: at most a pipe's
  // worth is read ahead. The engine owns `fd` from here and closes it. The
  // move ends by `deadline`; the write time-out holds while the client is
  // slow. `done` runs once, on an I/O thread (or at once when the answer is
  // dropped), with the failure, none when every byte went; a failure ends
  // the connection, so the client sees the body cut.
  struct SplicedAnswer {
    int fd = -1;
    uint64_t length = 0;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(vyx::Error)> done;
    // Called on the I/O thread as the move starts, with a call that cuts it
    // short from any thread; that call does nothing once the move is over.
    std::function<void(std::function<void()> cut)> started;
  };
  void ReplaceAnswerSpliced(int status, Headers headers, std::string first, SplicedAnswer source);
  // What a body that passes through holds in memory at most, each way.
  size_t StreamBuffer() const noexcept { return streamBuffer_; }
  // Empty while the answer is a file.
  const std::string& ResponseBody() const noexcept { return resBody_; }
  std::string& MutableResponseBody() noexcept { return resBody_; }
  // True once a body or a status was set by a handler.
  bool Written() const noexcept { return written_; }

  // -- per-request values
  void SetLocal(std::string key, std::any value);
  const std::any* Local(std::string_view key) const noexcept;
  // A local that holds a std::string (or const char*); empty otherwise.
  std::string LocalString(std::string_view key) const;

  // -- chain
  // Runs the next matching middleware or route; ErrNoRoute when none is left.
  vyx::Error Next();

  // -- chains run on the connection's I/O thread (see IRouter::RunInlineWhen)
  // True while the chain runs on the connection's I/O thread.
  bool OnIoThread() const noexcept { return ioContext_ != nullptr; }
  // The connection's I/O context, for a handler that starts asynchronous
  // work on it; null unless OnIoThread().
  boost::asio::io_context* IoContext() const noexcept { return ioContext_; }
  // The I/O context the connection runs on, in any chain: a worker chain may
  // start asynchronous work there (a device exchange whose body the answer
  // then streams) and wait for its first result.
  boost::asio::io_context* ConnectionIoContext() const noexcept { return connectionIo_; }
  // The thread of the connection's event loop, which accepted it and runs
  // its reads, writes and inline chains.
  std::thread::id ConnectionThread() const noexcept { return connectionThread_; }

  // An answer made after the chain returned.
  class Deferred {
   public:
    virtual ~Deferred() = default;
    virtual Ctx& Context() noexcept = 0;
    // The answer in Context() is complete: the engine runs the AfterAnswer
    // hooks, then sends it. Any thread; the first call counts.
    virtual void Finish() = 0;
    // `fn` runs once (any thread) when the answer is no longer wanted: the
    // client went away, or the server is shutting down. The holder then ends
    // its work soon and still calls Finish(). Runs at once if that happened
    // already.
    virtual void OnAbandon(std::function<void()> fn) = 0;
  };
  // Only while OnIoThread(): the engine does not send the answer when the
  // chain returns, but when the returned Deferred's Finish() is called; until
  // then the context belongs to the holder. Null when not on the I/O thread
  // or deferred already. The last holder letting go of it unfinished
  // finishes it.
  std::shared_ptr<Deferred> Defer();
  bool IsDeferred() const noexcept { return deferred_; }
  // Work a middleware does after the chain (the access log's closing line):
  // when the answer is deferred it registers it here instead; hooks run in
  // the order added, when Finish() is called, before the answer goes out.
  void AfterAnswer(std::function<void(Ctx&)> fn);

  // Takes the connection over as a WebSocket once the handler chain returns:
  // the handshake answer carries the response headers set so far, then
  // onOpen runs on the worker pool. Fails with ErrNotWebSocketUpgrade for a
  // request that asks for no upgrade.
  vyx::Error UpgradeWebSocket(WebSocketOptions options, WebSocketOpenCallback onOpen);

  // vyx::ws::Upgradable, for the framework's WebSocket server.
  std::string_view HeaderValue(std::string_view name) const override { return Get(name); }
  const vyx::ws::HeaderFields& HeaderFieldList() const override { return reqHeaders_.Fields(); }
  const std::string& Target() const override { return url_; }
  void RefuseWith(int status) override { Status(status); }
  vyx::Error TakeOver(WebSocketOptions options, vyx::ws::LinkOpenCallback onOpen) override;
  vyx::ws::Fanout& LinkFanout() override { return EngineFanout(); }

  struct PendingUpgrade {
    WebSocketOptions options;
    WebSocketOpenCallback onOpen;
  };

 private:
  friend struct detail::CtxAccess;

  std::string method_;
  std::string url_;
  std::string path_;
  std::string lowerPath_;  // matched against routes
  std::string ip_;
  uint16_t port_ = 0;
  std::function<bool()> clientGone_;  // the engine's look at the connection
  int version_ = 11;
  Headers reqHeaders_;
  mutable std::string body_;
  // A body still to be read from the connection, and why reading it failed.
  mutable std::unique_ptr<BodySource> bodySource_;
  mutable int bodyCut_ = 0;
  size_t streamBuffer_ = 256 * 1024;
  void ReadWholeBody() const;
  // The decoded body, made by Body() on first use.
  mutable std::unique_ptr<detail::DecodedBody> decoded_;
  // The raw body's share of the buffered bodies' budget.
  mutable std::unique_ptr<detail::BudgetShare> bodyShare_;
  size_t bodyLimit_ = 0;

  int status_ = 200;
  bool written_ = false;
  bool replaced_ = false;
  Headers resHeaders_;
  std::string resBody_;
  std::shared_ptr<detail::FileBody> file_;  // set by SendFile
  std::unique_ptr<AnswerSource> answerSource_;
  std::unique_ptr<AsyncAnswerSource> asyncSource_;
  std::unique_ptr<SplicedAnswer> splicedSource_;
  void DropAnswerSources();

  boost::asio::io_context* ioContext_ = nullptr;  // set while the chain runs inline
  boost::asio::io_context* connectionIo_ = nullptr;
  std::thread::id connectionThread_{};
  detail::InlineHost* inlineHost_ = nullptr;
  bool deferred_ = false;
  std::vector<std::function<void(Ctx&)>> afterAnswer_;

  std::vector<std::pair<std::string, std::any>> locals_;
  std::unique_ptr<PendingUpgrade> upgrade_;

  std::shared_ptr<const detail::RouteTable> routes_;
  size_t entry_ = 0;    // next entry to look at
  const std::vector<Handler>* current_ = nullptr;
  size_t handler_ = 0;  // next handler of *current_
};

// ---- routers and the server -------------------------------------------------

// Adds to the server's one ordered stack; every path below is joined to the
// router's prefix.
class IRouter {
 public:
  virtual ~IRouter() = default;
  // A route for one method, or for every method when `method` is "" or "*".
  virtual IRouter& Add(std::string_view method, std::string_view path, Handlers handlers) = 0;
  // Middleware on the router's prefix.
  virtual IRouter& Use(Handlers handlers) = 0;
  virtual std::shared_ptr<IRouter> Group(std::string_view prefix, Handlers handlers = {}) = 0;
  virtual const std::string& Prefix() const = 0;
  // Requests under this router's prefix for which `probe` answers true run
  // their whole chain (middleware included) on the connection's I/O thread
  // instead of the worker pool. Only requests whose route was added through
  // this same router are asked about: another router's route under the
  // prefix keeps the worker pool. The probe runs on the I/O thread, before any
  // middleware, only for requests whose body is whole in memory (a body still
  // streaming from the client always goes to the worker pool). The probe and
  // every handler of such a chain must never block. A probe that throws
  // answers false.
  virtual IRouter& RunInlineWhen(std::function<bool(const Ctx&)> probe) = 0;

  IRouter& Get(std::string_view path, Handlers h) { return Add("GET", path, std::move(h)); }
  IRouter& Post(std::string_view path, Handlers h) { return Add("POST", path, std::move(h)); }
  IRouter& Put(std::string_view path, Handlers h) { return Add("PUT", path, std::move(h)); }
  IRouter& Delete(std::string_view path, Handlers h) { return Add("DELETE", path, std::move(h)); }
  IRouter& All(std::string_view path, Handlers h) { return Add("", path, std::move(h)); }
};

inline const vyx::Error& ErrInvalidServer = vyx::Error::Sentinel("invalid server");
inline const vyx::Error& ErrInvalidDynamicItem = vyx::Error::Sentinel("invalid route");
inline const vyx::Error& ErrRegisterFailed = vyx::Error::Sentinel("register failed");
inline const vyx::Error& ErrTlsNotSupported = vyx::Error::Sentinel("listening over TLS is not supported");

// The interface other components mount their routes through. Precedence is
// the order of addition across all callers; additions may come at any time,
// and a request sees every addition made before it arrived.
class WebServer {
 public:
  virtual ~WebServer() = default;

  // Handlers given here run as middleware for the whole prefix.
  virtual std::shared_ptr<IRouter> AddGroupRouter(std::string_view prefix, Handlers handlers = {}) = 0;
  virtual IRouter& AddMiddleware(std::string_view prefix, Handlers handlers) = 0;
  virtual IRouter& AddRouter(std::string_view method, std::string_view path, Handlers handlers) = 0;
  // Serves the files below `root` under `prefix`; a path naming no file (or
  // leaving the root) goes on to the routes added later.
  virtual vyx::Error AddStatic(std::string_view prefix, std::string_view root) = 0;
  // Binds at once (a taken port is reported here), then serves in the background.
  virtual vyx::Error Listen(std::string_view address) = 0;
  virtual vyx::Error ListenTLS(std::string_view address, std::string_view certFile, std::string_view keyFile) = 0;
  // Graceful stop within the configured grace time.
  virtual vyx::Error Shutdown() = 0;

  virtual IRouter& AddCloudRouter(std::string_view method, std::string_view path, Handlers handlers) = 0;
  // Connections with a request being handled or answered.
  virtual uint32_t GetConcurrency() const = 0;
  // Open connections, the listener not counted.
  virtual int32_t GetOpenConnectionsCount() const = 0;
};

// A request the engine refuses before any handler runs: a body over the limit,
// a head over the read buffer, a read time-out, a malformed request.
struct RequestError {
  std::string method;  // empty when the head was not read
  std::string path;
  std::string ip;
  int status = 400;
  std::string message;  // the status text, e.g. "Request Entity Too Large"
};

struct ErrorAnswer {
  int status = 400;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
};

// Runs on the worker pool; the default answers the status with its text.
// Not called for connections refused over maxConnections (a fixed 503).
using ErrorHandler = std::function<ErrorAnswer(const RequestError& error)>;

struct ServerOptions {
  // Per-connection read buffer; also the largest request head.
  size_t readBufferSize = 4096;
  size_t bodyLimit = 4 * 1024 * 1024;
  // A request body larger than this reaches the handlers as it arrives, and
  // an answer that comes piece by piece holds this much at most: a slow
  // reader on either side costs no more. 0 gives 256 KiB.
  size_t streamBuffer = 256 * 1024;
  // A request head (and the wait for it on a kept-alive connection) must
  // arrive within readTimeout. After the head, receiving the body fails only
  // when no byte came for readTimeout, and sending the answer only when no
  // byte went for writeTimeout, so large transfers at any steady pace pass.
  // Never the handler's run time.
  std::chrono::milliseconds readTimeout{3000};
  std::chrono::milliseconds writeTimeout{3000};
  std::chrono::milliseconds shutdownGrace{3000};
  // Open connections (WebSockets included); one more is answered 503 and
  // closed. 0 gives the default.
  size_t maxConnections = 4096;
  unsigned ioThreads = 2;
  // Handlers run here; null means vyx::WorkerPool::Shared().
  vyx::WorkerPool* pool = nullptr;
  ErrorHandler errorHandler;
  // Print the route table to standard output when listening starts.
  bool printRoutes = false;
};

// The engine: WebServer plus what its owner needs.
class HttpServer : public WebServer {
 public:
  // The port bound by Listen (useful with port 0); 0 before.
  virtual uint16_t BoundPort() const = 0;
  // Graceful stop: no new connections, idle ones closed, requests in progress
  // may finish within `grace`; then everything is closed. An error tells that
  // requests were still in flight when the grace time ran out.
  virtual vyx::Error ShutdownWithTimeout(std::chrono::milliseconds grace) = 0;
  // The route table, one "METHOD path" line per entry ("USE prefix" for middleware).
  virtual std::vector<std::string> RouteList() const = 0;
};

std::unique_ptr<HttpServer> NewHttpServer(ServerOptions options = {});

// Decoded request bodies held at once, in bytes, across every server of the
// process; a body whose decoding would go beyond it is answered 503.
inline constexpr size_t kDefaultDecodedBodyBudget = 256 * 1024 * 1024;
void SetDecodedBodyBudget(size_t bytes);
// Bytes of decoded bodies held now.
size_t DecodedBodyBytesInUse();

// Request bodies read whole into memory at once, in bytes, across every
// server of the process (a body taken piece by piece is not counted); a
// request whose body would go beyond it is answered 503 and its body never
// read. A body's share comes back when its request ends.
inline constexpr size_t kDefaultBufferedBodyBudget = 256 * 1024 * 1024;
void SetBufferedBodyBudget(size_t bytes);
// Bytes of request bodies held now.
size_t BufferedBodyBytesInUse();

}  // namespace pylora::web
