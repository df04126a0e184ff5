#include "bootstrap/config/program_path.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "bootstrap/config/process_support.h"
#include "common/json/toml.h"
#include "common/util/file.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora {

namespace {

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  for (size_t pos = text->find(from); pos != std::string::npos; pos = text->find(from, pos + to.size())) {
    text->replace(pos, from.size(), to);
  }
}

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  if (joined.empty()) return {};
  bool absolute = joined.front() == '/';
  std::vector<std::string_view> kept;
  std::string_view rest(joined);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    kept.push_back(seg);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

namespace {
// Backslash escapes shared by TOML basic strings and JSON strings; they differ
// only in how other control characters are written.
std::string Escape(std::string_view text, const char* controlFormat) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format(fmt::runtime(controlFormat), static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}
}  // namespace

std::string TomlEscape(std::string_view text) { return Escape(text, "\\u{:04X}"); }
std::string JsonEscape(std::string_view text) { return Escape(text, "\\u{:04x}"); }

vyx::Result<SystemConfig> ReadRuntimeToml(const std::string& path) {
  vyx::Result<std::string> text = ReadWhole(path);
  if (!text.ok()) return vyx::Error::New(fmt::format("open rumtime.toml file err:{}", text.error()));
  SystemConfig config;
  if (vyx::Error e = json::DecodeToml(text.value(), &config)) {
    return vyx::Error::New(fmt::format("decode rumtime.toml file err:{}", e));
  }
  return config;
}

vyx::Result<std::unique_ptr<ProgramPath>> ProgramPath::Make(const std::string& dataFolder,
                                                           const std::string& runtimeToml) {
  vyx::Result<SystemConfig> config = ReadRuntimeToml(runtimeToml);
  if (!config.ok()) return config.error();
  auto p = std::unique_ptr<ProgramPath>(new ProgramPath());
  p->basePath_ = dataFolder;
  p->programName_ = config.value().Path.ProgramName;
  p->deviceDiscoverPort_ = config.value().ServerPort.DiscoveryPort;
  p->httpPort_ = config.value().ServerPort.HttpPort;
  p->ftpPort_ = config.value().ServerPort.FtpPort;
  p->profilingPort_ = config.value().ServerPort.ProfilingPort;
  return p;
}

void RegisterServerFolders(const ProgramPath& paths) {
  // The program folder is the working folder the configuration is read from,
  // and the executable's own folder.
  std::vector<std::string> folders;
  std::error_code ec;
  std::filesystem::path working = std::filesystem::current_path(ec);
  if (!ec) folders.push_back(working.string());
  vyx::Result<std::string> exe = vyx::platform::ExecutablePath();
  if (exe.ok()) folders.push_back(std::filesystem::path(exe.value()).parent_path().string());
  folders.push_back(paths.ProgramNamePath());
  SetServerFolders(folders);
}

ProgramPath& ProgramPath::Instance() {
  static ProgramPath* instance = [] {
    vyx::Result<std::string> base = vyx::platform::DataFolder();
    if (!base.ok()) FatalExit(fmt::format("Get UserConfigDir error: {}", base.error()));
    auto made = Make(base.value(), kRuntimeTomlPath);
    if (!made.ok()) FatalExit(fmt::format("GetProgramPath error: {}", made.error()));
    ProgramPath* p = made.value().release();
    vyx::platform::SetDefaultLogFolder(JoinPath({p->basePath_, p->ProgramName(), "log"}));
    RegisterServerFolders(*p);
    return p;
  }();
  return *instance;
}

std::string ProgramPath::Under(std::initializer_list<std::string_view> parts) const {
  std::vector<std::string_view> all{basePath_, programName_};
  all.insert(all.end(), parts.begin(), parts.end());
  std::string joined;
  for (std::string_view p : all) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return JoinPath({joined});
}

std::string ProgramPath::LogPath(std::string fallback) const {
  return IsOldPath ? fallback : Under({"log", "pylora.log"});
}
std::string ProgramPath::PanicLogPath(std::string fallback) const {
  return IsOldPath ? fallback : Under({"log", "pylora_panic.log"});
}
std::string ProgramPath::ExceptionLogPath(std::string fallback) const {
  return IsOldPath ? fallback : Under({"log", "exception.Log"});
}
std::string ProgramPath::WebLogPath(std::string fallback) const {
  return IsOldPath ? fallback : Under({"log", "web.log"});
}
std::string ProgramPath::UserConfigPath(std::string fallback) const {
  return IsOldPath ? fallback : Under({"UserConfig"});
}
std::string ProgramPath::AppDataPath(std::string fallback) const { return IsOldPath ? fallback : basePath_; }
std::string ProgramPath::ProgramName(std::string fallback) const {
  if (IsOldPath) return fallback;
  return programName_.empty() ? std::string() : JoinPath({programName_});
}
std::string ProgramPath::ProgramNamePath(std::string fallback) const { return IsOldPath ? fallback : Under({}); }
std::string ProgramPath::OPDPath(std::string fallback) const { return IsOldPath ? fallback : Under({"OPD"}); }
std::string ProgramPath::PDFPath(std::string fallback) const { return IsOldPath ? fallback : Under({"static"}); }
int64_t ProgramPath::DeviceDiscoverPort(int64_t fallback) const { return IsOldPath ? fallback : deviceDiscoverPort_; }
int64_t ProgramPath::FTPPort(int64_t fallback) const { return IsOldPath ? fallback : ftpPort_; }
int64_t ProgramPath::ProfilingPort(int64_t fallback) const { return IsOldPath ? fallback : profilingPort_; }
int64_t ProgramPath::HttpPort(int64_t fallback) const { return IsOldPath ? fallback : httpPort_; }
std::string ProgramPath::HttpListen(std::string fallback) const {
  return IsOldPath ? fallback : fmt::format("0.0.0.0:{}", httpPort_);
}

vyx::Result<std::string> ProgramPath::ReplaceVyxToml(const std::string& path) const {
  if (IsOldPath) return path;
  // The main log path stands in a TOML string; the exception folder stands in
  // JSON inside a TOML string.
  std::string mainLog = TomlEscape(LogPath());
  std::string exceptionLog = TomlEscape(JsonEscape(ExceptionLogPath()));
  vyx::Result<std::string> text = ReadWhole(path);
  if (!text.ok()) return {path, text.error()};
  std::string out = std::move(text.value());
  ReplaceAll(&out, kDefaultLogPathTag, mainLog);
  ReplaceAll(&out, kExceptionLogPathTag, exceptionLog);
  std::string target = path + ".replaced.toml";
  if (vyx::Error e = WriteFileAtomic(target, out)) return {path, e};
  return target;
}

}  // namespace pylora
