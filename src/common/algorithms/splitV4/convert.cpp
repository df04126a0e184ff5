// V3 databases reach the V4 library through a converted copy made by the
// outside converter program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "common/algorithms/splitV4/split_v4.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/duration_text.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxcore/run_child.h"

namespace pylora::splitV4 {

namespace {

constexpr int kConvertedExit = 0;
constexpr int kNothingToConvertExit = 8;

std::string DefaultConverter() {
  vyx::Result<std::string> exe = vyx::platform::ExecutablePath();
  std::filesystem::path folder = exe.ok() ? std::filesystem::path(exe.value()).parent_path() : std::filesystem::current_path();
  return (folder / "tool" / "dbConvert" / "coefvaultConvertTool").string();
}

std::atomic<int64_t> gConverterTimeoutMs{kDefaultConverterTimeout.count()};

// What one output of the converter held, cut short, on the log.
void LogOutput(std::string_view name, const std::string& kept, uint64_t total) {
  if (total == 0) return;
  vyx::DefaultLogger()->Info("db convert tool wrote {} bytes to {}: {}", total, name, vyx::Quote(kept));
}

// Runs the converter with the program's environment, no standard input and
// no descriptor of ours, its outputs read and only their start logged, and
// gives its exit code (-1 when a signal ended it).
vyx::Result<int> RunConverter(const std::string& tool, const std::string& source, const std::string& target) {
  vyx::platform::ChildOptions options;
  options.kept = vyx::kLogQuoteBytes;
  options.timeout = ConverterTimeout();
  vyx::Result<vyx::platform::ChildOutcome> run = vyx::platform::RunChild(tool, {source, target, "1"}, options);
  if (!run.ok()) return vyx::Error::New(fmt::format("start db convert tool failed: {}", run.error().Text()));
  const vyx::platform::ChildOutcome& outcome = run.value();
  LogOutput("standard output", outcome.output, outcome.outputBytes);
  LogOutput("standard error", outcome.errors, outcome.errorBytes);
  if (outcome.timedOut) {
    std::string why = fmt::format("ran longer than {} and was killed", vyx::DurationText(options.timeout));
    vyx::DefaultLogger()->Info("db convert tool {}", why);
    return vyx::Error::New(fmt::format("wait db convert tool failed: it {}", why));
  }
  const int status = outcome.status;
  vyx::DefaultLogger()->Info("db convert tool {}", WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                                                     : fmt::format("signal: {}", WTERMSIG(status)));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

vyx::Result<std::string> DBSplitter::ConvertDB(const std::string& path) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dbXXXXXX.db").string();
  int fd = ::mkostemps(pattern.data(), 3, O_CLOEXEC);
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

void SetConverterTimeout(std::chrono::milliseconds timeout) {
  // A converter never runs without a limit.
  gConverterTimeoutMs = timeout.count() > 0 ? timeout.count() : kDefaultConverterTimeout.count();
}

std::chrono::milliseconds ConverterTimeout() { return std::chrono::milliseconds(gConverterTimeoutMs.load()); }

}  // namespace pylora::splitV4
