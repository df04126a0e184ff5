#include "vyxcbb/vyxcore/platform.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
std::string Demangled(const char* symbol) {
  // "binary(mangled+0x12) [0x...]": demangle the part between '(' and '+'.
  std::string s = symbol;
  size_t open = s.find('('), plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && d != nullptr) s = s.substr(0, open + 1) + d + s.substr(plus);
  std::free(d);
  return s;
}
}  // namespace

std::string StackText(size_t limit) {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n && symbols != nullptr; ++i) {
    std::string line = Demangled(symbols[i]) + "\n";
    if (out.size() + line.size() > limit) break;
    out += line;
  }
  std::free(symbols);
  return out;
}

namespace {
std::mutex gLogFolderMu;
std::string& gLogFolder = *new std::string();  // read by tasks that outlive static destruction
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

bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void PlainLog(std::string_view message) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, message);
  if (line.back() != '\n') line += '\n';
  WriteAll(STDERR_FILENO, line);
}

Result<ProcessOutcome> RunProcess(const std::string& path, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout, size_t kept) {
  ChildOptions options;
  options.errors = ChildErrors::kOutput;
  options.kept = kept;
  options.timeout = timeout;
  Result<ChildOutcome> run = RunChild(path, args, options);
  if (!run.ok()) return run.error();
  if (run.value().timedOut) {
    return Error::New(fmt::format("{} ran longer than {} ms and was ended", path, timeout.count()));
  }
  ProcessOutcome outcome;
  outcome.status = run.value().ExitCode();
  outcome.output = std::move(run.value().output);
  return outcome;
}

}  // namespace vyx::platform
