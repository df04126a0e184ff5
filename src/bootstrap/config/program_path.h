// Every folder and port of the server, made once per process from the account
// it runs under and from the runtime configuration file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bootstrap/config/system_config.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

class ProgramPath {
 public:
  // The process's record; the first call reads "./config/server/runtime.toml"
  // and ends the process through the fatal path when that fails.
  static ProgramPath& Instance();
  // A record from the given data folder and runtime configuration file.
  static vyx::Result<std::unique_ptr<ProgramPath>> Make(const std::string& dataFolder, const std::string& runtimeToml);

  // Old-layout switch: every getter then returns its fallback. Never set here.
  bool IsOldPath = false;

  std::string LogPath(std::string fallback = {}) const;
  std::string PanicLogPath(std::string fallback = {}) const;
  std::string ExceptionLogPath(std::string fallback = {}) const;
  std::string WebLogPath(std::string fallback = {}) const;
  std::string UserConfigPath(std::string fallback = {}) const;
  std::string AppDataPath(std::string fallback = {}) const;
  std::string ProgramName(std::string fallback = {}) const;
  std::string ProgramNamePath(std::string fallback = {}) const;
  std::string OPDPath(std::string fallback = {}) const;
  std::string PDFPath(std::string fallback = {}) const;
  int64_t DeviceDiscoverPort(int64_t fallback = 0) const;
  int64_t FTPPort(int64_t fallback = 0) const;
  int64_t ProfilingPort(int64_t fallback = 0) const;
  int64_t HttpPort(int64_t fallback = 0) const;
  std::string HttpListen(std::string fallback = {}) const;

  // Writes `path` + ".replaced.toml" with the two log-path placeholders filled
  // in, and gives the path to start the loader from.
  vyx::Result<std::string> ReplaceVyxToml(const std::string& path) const;

 private:
  std::string Under(std::initializer_list<std::string_view> parts) const;

  std::string basePath_;
  std::string programName_;
  int64_t deviceDiscoverPort_ = 0;
  int64_t httpPort_ = 0;
  int64_t ftpPort_ = 0;
  int64_t profilingPort_ = 0;
};

// Makes the program folder and the data folder the server's own, which no
// client write path may lie in. The process's record does it when made.
void RegisterServerFolders(const ProgramPath& paths);

// Joins parts with "/" and cleans the result (repeated separators collapsed,
// "." and ".." resolved, no trailing separator, empty parts skipped).
std::string JoinPath(std::initializer_list<std::string_view> parts);
// Text as it may stand inside a TOML basic string, and inside a JSON string.
std::string TomlEscape(std::string_view text);
std::string JsonEscape(std::string_view text);

inline constexpr const char* kDefaultLogPathTag = "{{%orviktag.defaultlogpath%}}";
inline constexpr const char* kExceptionLogPathTag = "{{%orviktag.exceptionlogpath%}}";

}  // namespace pylora
