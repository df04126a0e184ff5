// Plain HTTP(S) exchanges with cloud services: one new connection per call,
// a time limit on the whole exchange, and streamed transfers for package
// downloads; blocking, or started on the cloud I/O loop. The header holds no
// curl.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::cloudhttp {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where a request may go.
enum class Scheme {
  kHttpOrHttps,
  // https with certificate checks; plain http to loopback addresses only.
  kHttpsOrLoopbackHttp,
};

inline constexpr size_t kDefaultMaxBody = 8 * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;  // none: no body
  // The whole exchange, body included; 0: no limit.
  std::chrono::milliseconds timeout{0};
  // A longer answer body fails as a read error.
  size_t maxBody = kDefaultMaxBody;
  Scheme scheme = Scheme::kHttpOrHttps;
  // Asked at least once a second while the exchange runs; true ends it as
  // failed.
  std::function<bool()> cancelled;
};

struct Response {
  int status = 0;
  std::string statusLine;  // of the final answer, e.g. "HTTP/1.1 200 OK"
  HeaderList headers;
  std::string body;
  // The head arrived but the body could not be read whole (cut, time limit,
  // over maxBody); body holds what came.
  vyx::Error bodyError;
};

// One exchange. An error when no answer head arrived: a bad or refused
// address, a connection failure, the time limit.
vyx::Result<Response> Do(const Request& request);

// A streamed GET whose body goes to the caller as it arrives.
struct Transfer {
  std::string url;
  HeaderList headers;
  std::chrono::milliseconds timeout{0};
  // Once, with the answer's status, before its first body byte (or at the end
  // of an answer without body); false ends the transfer as refused.
  std::function<bool(int status)> onHead;
  // Body bytes in arrival order; false ends the transfer as refused.
  std::function<bool(std::string_view bytes)> onData;
  // Asked at least once a second while the transfer runs; true cancels it.
  std::function<bool()> cancelled;
};

enum class TransferEnd {
  kComplete,   // the body was read to its end
  kCancelled,  // `cancelled` said so
  kRefused,    // onHead or onData said no
  kFailed,     // connection, read or time limit failure
};

struct TransferResult {
  TransferEnd end = TransferEnd::kFailed;
  int status = 0;  // 0 when no head arrived
  vyx::Error error;  // set for kFailed
};

TransferResult Stream(const Transfer& transfer);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(std::string_view host);

// ---- exchanges on the cloud I/O loop ----
// One thread runs every exchange started here at once and waits for none:
// no caller's thread waits on the cloud. It counts as an event-loop thread.

// Exchanges running at once; later ones wait their turn in order.
inline constexpr size_t kMaxRunningExchanges = 256;
// Exchanges waiting for their turn, at most; a start beyond is refused.
inline constexpr size_t kMaxWaitingExchanges = 4096;

// The failure of a cancelled exchange.
extern const vyx::Error& ErrExchangeCancelled;

class Exchange {
 public:
  virtual ~Exchange() = default;
  // Ends the exchange as failed with ErrExchangeCancelled, unless it has
  // ended already. Any thread.
  virtual void Cancel() = 0;
};

// What Do would have returned for the request, given exactly once: on the
// loop's thread, where it must not block (hand the work on), or at once on
// the starting thread when the start is refused.
using ExchangeDone = std::function<void(vyx::Result<Response>)>;

// The request as Do runs it; its time limit counts from when it runs.
// `request.cancelled` is asked on the loop at least once a second.
std::shared_ptr<Exchange> Start(Request request, ExchangeDone done);

}  // namespace pylora::cloudhttp
