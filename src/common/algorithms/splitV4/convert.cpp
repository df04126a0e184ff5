// V3 databases reach the V4 library through a converted copy made by the
// outside converter program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "common/algorithms/splitV4/split_v4.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"

extern char** environ;

namespace pylora::splitV4 {

namespace {

constexpr int kConvertedExit = 0;
constexpr int kNothingToConvertExit = 8;

std::string DefaultConverter() {
  vyx::Result<std::string> exe = vyx::platform::ExecutablePath();
  std::filesystem::path folder = exe.ok() ? std::filesystem::path(exe.value()).parent_path() : std::filesystem::current_path();
  return (folder / "tool" / "dbConvert" / "coefvaultConvertTool").string();
}

// Runs the converter with the program's environment and standard handles
// and gives its exit code (-1 when a signal ended it).
vyx::Result<int> RunConverter(const std::string& tool, const std::string& source, const std::string& target) {
  std::vector<std::string> argvStore{tool, source, target, "1"};
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The server ignores SIGPIPE and may block signals on this task; the
  // converter starts with neither.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, tool.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return vyx::Error::New(fmt::format("start db convert tool failed: fork/exec {}: {}", tool, std::strerror(rc)));
  }
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return vyx::Error::New(fmt::format("wait db convert tool failed: {}", std::strerror(errno)));
  }
  vyx::DefaultLogger()->Info("db convert tool {}", WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                                                     : fmt::format("signal: {}", WTERMSIG(status)));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

vyx::Result<std::string> DBSplitter::ConvertDB(const std::string& path) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dbXXXXXX.db").string();
  int fd = ::mkstemps(pattern.data(), 3);
  if (fd < 0) return vyx::Error::New(fmt::format("create temp file failed: {}", std::strerror(errno)));
  const std::string newPath = pattern;
  // The temporary file is not used further after any failure.
  struct Remove {
    const std::string& path;
    bool keep = false;
    ~Remove() {
      if (!keep) ::unlink(path.c_str());
    }
  } remove{newPath};
  if (::close(fd) != 0) return vyx::Error::New(fmt::format("close temp file failed: {}", std::strerror(errno)));

  std::string tool = ConverterPath();
  if (tool.empty()) tool = DefaultConverter();
  struct stat st {};
  if (::stat(tool.c_str(), &st) != 0) {
    return vyx::Error::New(fmt::format("look up db convert tool failed: stat {}: {}", tool, std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode) || ::access(tool.c_str(), X_OK) != 0) {
    return vyx::Error::New(fmt::format("look up db convert tool failed: {}: permission denied", tool));
  }

  vyx::DefaultLogger()->Info("get dbpath:[{}], newFilePath[{}]", path, newPath);
  vyx::Result<int> exit = RunConverter(tool, path, newPath);
  if (!exit.ok()) return exit.error();
  if (exit.value() == kConvertedExit) {
    remove.keep = true;
    return newPath;
  }
  if (exit.value() == kNothingToConvertExit) return path;
  return vyx::Error::New(fmt::format("call db convert tool return failed,errCode：{}", exit.value()));
}

}  // namespace pylora::splitV4
