#include "vyxcbb/vyxcore/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

namespace vyx::platform {

bool IsRunningAsSystem() { return ::geteuid() == 0; }

Result<std::string> DataFolder() {
  if (const char* dir = std::getenv(kDataDirEnv); dir != nullptr && *dir != '\0') return std::string(dir);
  if (IsRunningAsSystem()) return std::string("/var/lib");
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    if (const passwd* pw = ::getpwuid(::geteuid())) home = pw->pw_dir;
  }
  if (home == nullptr || *home == '\0') return Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
}

Result<std::string> ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::New(fmt::format("read /proc/self/exe: {}", ec.message()));
  return p.string();
}

std::string ExecutableName() {
  Result<std::string> p = ExecutablePath();
  return p.ok() ? std::filesystem::path(p.value()).filename().string() : std::string("pylora");
}

namespace {
std::mutex gLogFolderMu;
std::string gLogFolder;
}  // namespace

void SetDefaultLogFolder(std::string folder) {
  std::lock_guard lock(gLogFolderMu);
  gLogFolder = std::move(folder);
}

std::string DefaultLogFolder() {
  {
    std::lock_guard lock(gLogFolderMu);
    if (!gLogFolder.empty()) return gLogFolder;
  }
  Result<std::string> base = DataFolder();
  return (std::filesystem::path(base.ok() ? base.value() : "/tmp") / "pylora" / "log").string();
}

}  // namespace vyx::platform
