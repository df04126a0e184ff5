// A simulated device for tests and benchmarks: its HTTP API on a 127.0.0.x
// address, answering what the test scripts per method and path, and keeping
// every request it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::web {
class HttpServer;
class Ctx;
}  // namespace pylora::web

namespace devicesim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Answer {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Answer only after this long.
  std::chrono::milliseconds delay{0};
  // Answer only once the test calls ReleaseHeld() (or the device stops).
  bool hold = false;

  // A JSON body with Content-Type "application/json".
  static Answer Json(std::string body, int status = 200);
  // The device envelope {"code":..,"message":..,"data":..}; `data` is JSON text.
  static Answer Envelope(int64_t code, std::string_view message, std::string_view data = "null", int status = 200);
  static Answer Text(std::string body, int status = 200);
  // An empty 200 answer that waits for ReleaseHeld().
  static Answer Held();
  // An empty 200 answer after `delay`.
  static Answer Slow(std::chrono::milliseconds delay);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as received, query included
  std::string path;
  HeaderList headers;  // in arrival order
  std::string body;    // as received
  std::string remote;  // "ip:port" of the connection it came on

  // The first value of a header, case-insensitive; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

class SimDevice {
 public:
  struct Options {
    std::string ip = "127.0.0.5";
    uint16_t port = 0;  // 0: any free port
  };

  explicit SimDevice(Options options);
  SimDevice() : SimDevice(Options{}) {}
  // Lets held answers go and stops.
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  vyx::Error Start();
  // Stops listening and closes every connection; the address is free again.
  void Stop();

  const std::string& Ip() const { return options_.ip; }
  uint16_t Port() const { return port_; }
  // "ip:port", as the server keys devices.
  std::string Key() const;

  // The answer to `method` (upper case) on `path` (no query); a later call
  // for the same pair replaces it. Unscripted requests get 404.
  void On(std::string method, std::string path, Answer answer);
  // Lets every answer held so far go.
  void ReleaseHeld();
  // Answers waiting for ReleaseHeld().
  int Held() const;
  // Whether `count` answers are held before the deadline.
  bool WaitHeld(int count, std::chrono::milliseconds timeout);

  std::vector<RecordedRequest> Requests() const;
  // The first request to `method` `path` received so far or before the
  // deadline.
  std::optional<RecordedRequest> WaitForRequest(std::string_view method, std::string_view path,
                                                std::chrono::milliseconds timeout);

 private:
  vyx::Error Handle(pylora::web::Ctx& ctx);

  Options options_;
  uint16_t port_ = 0;
  std::unique_ptr<pylora::web::HttpServer> server_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Answer> answers_;
  std::vector<RecordedRequest> requests_;
  uint64_t releases_ = 0;
  int held_ = 0;
  bool stopping_ = false;
};

}  // namespace devicesim
