// The runtime configuration file "./config/server/runtime.toml" and its record.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"

namespace pylora {

struct PanicLog {
  std::string Path;
  bool operator==(const PanicLog&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("Path", &PanicLog::Path)); }
};

struct ProtocolConfig {
  std::string Version;
  bool operator==(const ProtocolConfig&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("Version", &ProtocolConfig::Version)); }
};

struct WebSocketServer {
  uint16_t ListenPort = 0;
  int64_t HeartbeatInterval = 0;
  int64_t HeartbeatTimes = 0;
  bool operator==(const WebSocketServer&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ListenPort", &WebSocketServer::ListenPort),
                        json::Field("HeartbeatInterval", &WebSocketServer::HeartbeatInterval),
                        json::Field("HeartbeatTimes", &WebSocketServer::HeartbeatTimes));
  }
};

struct UserConfig {
  std::string UserConfigPath;
  bool operator==(const UserConfig&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("UserConfigPath", &UserConfig::UserConfigPath)); }
};

struct ServerPort {
  int64_t HttpPort = 0;
  int64_t ProfilingPort = 0;
  int64_t FtpPort = 0;
  int64_t DiscoveryPort = 0;
  bool operator==(const ServerPort&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("HttpPort", &ServerPort::HttpPort),
                        json::Field("ProfilingPort", &ServerPort::ProfilingPort),
                        json::Field("FtpPort", &ServerPort::FtpPort),
                        json::Field("DiscoveryPort", &ServerPort::DiscoveryPort));
  }
};

struct PyloraPath {
  std::string ProgramName;
  bool operator==(const PyloraPath&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("ProgramName", &PyloraPath::ProgramName)); }
};

struct SystemConfig {
  pylora::PanicLog PanicLog;
  ProtocolConfig Protocol;
  pylora::WebSocketServer WebSocketServer;
  pylora::UserConfig UserConfig;
  pylora::ServerPort ServerPort;
  PyloraPath Path;
  bool operator==(const SystemConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("PanicLog", &SystemConfig::PanicLog), json::Field("Protocol", &SystemConfig::Protocol),
                        json::Field("WebSocketServer", &SystemConfig::WebSocketServer),
                        json::Field("UserConfig", &SystemConfig::UserConfig),
                        json::Field("ServerPort", &SystemConfig::ServerPort),
                        json::Field("PyloraPath", &SystemConfig::Path));
  }
  // The record as compact JSON, for log lines.
  std::string String() const { return json::Encode(*this); }
};

inline constexpr const char* kRuntimeTomlPath = "./config/server/runtime.toml";

// Reads and decodes a runtime configuration file; errors carry the Part's
// texts: "open rumtime.toml file err:..." and "decode rumtime.toml file err:...".
vyx::Result<SystemConfig> ReadRuntimeToml(const std::string& path);

}  // namespace pylora
