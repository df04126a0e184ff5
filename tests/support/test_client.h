// Blocking HTTP and WebSocket clients for tests, with a deadline on every
// step. Built in units of their own so that tests do not include Beast.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webtest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;  // 0: no answer (see error)
  HeaderList headers;
  std::string body;
  std::string error;
  bool keepAlive = false;

  // The first value of a header, case-insensitive; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request on the kept-alive connection; connects when needed.
  Response Request(std::string_view method, std::string_view target, const HeaderList& headers = {},
                   std::string body = {});
  bool Connect();
  bool SendRaw(std::string_view bytes);
  Response ReadResponse();
  // True when the server closes the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout);
  bool IsOpen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a connection of its own.
Response Fetch(uint16_t port, std::string_view method, std::string_view target, const HeaderList& headers = {},
               std::string body = {});

class WsClient {
 public:
  ~WsClient();
  // Nullptr when the handshake fails; `status` gets the HTTP answer's status then.
  static std::unique_ptr<WsClient> Connect(uint16_t port, std::string_view target, const HeaderList& headers = {},
                                           int* status = nullptr);
  // False when the message is not written within `timeout` (the connection is unusable then).
  bool Send(std::string_view data, bool text = true, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next message; nullopt when the connection closed or the time ran out.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool LastWasText() const;
  // The close code the server sent (0 while open or when none came).
  int CloseCode() const;
  bool Closed() const;
  // Pings seen from the server (answered during Read).
  int PingsSeen() const;
  bool Close(uint16_t code = 1000);
  // Response headers of the handshake.
  std::optional<std::string> HandshakeHeader(std::string_view name) const;

 private:
  WsClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A WebSocket client that reads all the time on a thread of its own, so it
// answers the server's pings while the test waits for something else, and
// keeps what arrives in order.
class LiveWsClient {
 public:
  ~LiveWsClient();
  // Nullptr when the handshake fails; `status` gets the HTTP answer's status then.
  static std::unique_ptr<LiveWsClient> Connect(uint16_t port, std::string_view target, const HeaderList& headers = {},
                                               int* status = nullptr);
  // False when the text message is not written within `timeout`.
  bool Send(std::string data, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next message not taken yet; nullopt when none came in time or the connection closed.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True once the connection has ended (closed by either side).
  bool WaitClosed(std::chrono::milliseconds timeout);
  // Starts the close handshake and waits for its end.
  void Close();

 private:
  LiveWsClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webtest
