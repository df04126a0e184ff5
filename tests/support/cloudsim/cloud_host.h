// A simulated cloud host on loopback for tests and benchmarks: the static
// host serving upgrade descriptions, the download host serving packages
// (ranges honoured or ignored, error pages, throttling, stalls) and the cloud
// services answering what a test scripts. It can be switched off and on
// again on the same port. One thread per connection, one request per
// connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloudsim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as received, query included
  std::string path;
  std::string query;
  HeaderList headers;
  std::string body;

  // The first value of a header, case-insensitive.
  std::optional<std::string> Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;

  static Reply Json(std::string body, int status = 200);
  static Reply Text(std::string body, int status = 200);
  // An HTML error page, as a web server writes one.
  static Reply ErrorPage(int status);
};

// Bytes served in pieces: `size` bytes whose content `fill` writes.
struct FileBody {
  uint64_t size = 0;
  std::function<void(uint64_t offset, char* out, size_t n)> fill;

  static FileBody FromText(std::string text);
  // `size` bytes of a fixed pseudo-random pattern (the same for every call).
  static FileBody Pattern(uint64_t size);
};

struct FileBehaviour {
  // "Range: bytes=N-" answers 206 from N; false: always 200 with everything.
  bool honourRange = true;
  // 0: as fast as the connection goes.
  uint64_t bytesPerSecond = 0;
  // After this many body bytes nothing more is sent until the host stops
  // or the client leaves.
  std::optional<uint64_t> stallAfter = std::nullopt;
  // Not 0: this status with an error page instead of the file.
  int errorStatus = 0;
};

class CloudHost {
 public:
  explicit CloudHost(std::string ip = "127.0.0.1");
  ~CloudHost();
  CloudHost(const CloudHost&) = delete;
  CloudHost& operator=(const CloudHost&) = delete;

  // Listens on `port` (0: any free one; a later Start without port reuses
  // the last). False when the address cannot be bound.
  bool Start(uint16_t port = 0);
  // The off switch: the listener and every open connection close.
  void Stop();
  bool Running() const;

  uint16_t Port() const;
  std::string HostPort() const;  // "127.0.0.1:port"
  std::string Url(std::string_view path) const;

  // Answers for `method` (upper case) and `path` (no query); a later call
  // for the same pair replaces the earlier one. Anything else gets a 404 page.
  void On(std::string method, std::string path, Reply reply);
  void Handle(std::string method, std::string path, std::function<Reply(const Request&)> handler);
  // GET `path` serves the body with the behaviour.
  void ServeFile(std::string path, FileBody body, FileBehaviour behaviour = {});
  void SetFileBehaviour(const std::string& path, FileBehaviour behaviour);
  void Remove(const std::string& method, const std::string& path);

  std::vector<Request> Requests() const;
  void ClearRequests();
  // The first request for `path` so far or before the deadline.
  std::optional<Request> WaitForRequest(std::string_view path, std::chrono::milliseconds timeout) const;
  // Requests whose answer is being sent now.
  int Sending() const;
  // Whether `count` answers are being sent before the deadline.
  bool WaitSending(int count, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
uint16_t ClosedPort();

}  // namespace cloudsim
