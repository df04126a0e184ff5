// The server's one HTTP server as a framework component: it builds the engine
// from its initialisation parameter, installs the request id and access log
// middleware and GET "/health", serves the web client's folder, listens on
// the program's HTTP port and stops gracefully.
#pragma once

#include <string>
#include <vector>

#include "common/json/json.h"
#include "plugin/protocolhandler/http/web/web_server.h"

namespace pylora {

inline constexpr const char* kWebServerId = "go.pylora.protocolhandler.http.web.webserver";
inline constexpr const char* kWebServerObject = "protocolhandler.http.web.webserver";

struct StaticConf {
  std::string staticPath;
  std::string staticURL;
  bool operator==(const StaticConf&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("staticPath", &StaticConf::staticPath),
                        json::Field("staticURL", &StaticConf::staticURL));
  }
};

// The initialisation parameter.
struct WebServerConfig {
  std::string listen;
  int64_t readTimeOut = 0;   // accepted, not used
  int64_t writeTimeOut = 0;  // accepted, not used
  std::vector<StaticConf> staticConf;
  bool debug = false;
  int64_t bodyLimit = 0;       // MiB; 4 when not positive
  int64_t readBufferSize = 0;  // bytes; 4096 when not positive
  std::string webLogPath;
  // MiB of decoded request bodies held at once by the whole process; 256 when not positive.
  int64_t decodedBodyBudget = 0;
  // MiB of request bodies read whole into memory by the whole process; 256 when not positive.
  int64_t bufferedBodyBudget = 0;
  // I/O threads of the server; one per core when not positive.
  int64_t ioThreads = 0;
  // KiB a body passing through holds at most, each way; 256 when not positive.
  int64_t streamBuffer = 0;
  bool operator==(const WebServerConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("listen", &WebServerConfig::listen),
                        json::Field("readTimeOut", &WebServerConfig::readTimeOut),
                        json::Field("writeTimeOut", &WebServerConfig::writeTimeOut),
                        json::Field("static", &WebServerConfig::staticConf), json::Field("debug", &WebServerConfig::debug),
                        json::Field("bodyLimit", &WebServerConfig::bodyLimit),
                        json::Field("readBufferSize", &WebServerConfig::readBufferSize),
                        json::Field("webLogPath", &WebServerConfig::webLogPath),
                        json::Field("decodedBodyBudget", &WebServerConfig::decodedBodyBudget),
                        json::Field("bufferedBodyBudget", &WebServerConfig::bufferedBodyBudget),
                        json::Field("ioThreads", &WebServerConfig::ioThreads),
                        json::Field("streamBuffer", &WebServerConfig::streamBuffer));
  }
};

struct HealthResponse {
  int64_t Code = 0;
  std::string Timestamp;
  bool operator==(const HealthResponse&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Code", &HealthResponse::Code), json::Field("Timestamp", &HealthResponse::Timestamp));
  }
};

// The access log's rotation: 10 MB files, 10 kept, for 10 days, compressed.
inline constexpr int64_t kWebLogMaxSize = 10 * 1024 * 1024;
inline constexpr int64_t kWebLogMaxBackups = 10;
inline constexpr int kWebLogMaxAgeDays = 10;

void RegisterWebServerPlugin();

}  // namespace pylora
