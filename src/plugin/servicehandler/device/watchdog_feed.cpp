#include "plugin/servicehandler/device/watchdog_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace pylora::watchdog {

std::vector<std::string> FeedArgs(long pid) { return {"--feed", fmt::format("pid={}", pid)}; }

vyx::Error CheckError(std::string_view output) {
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t marker = line.find(kStatusMarker);
    if (marker != std::string_view::npos) {
      std::string_view status = line.substr(marker);
      size_t lastBlank = status.rfind(' ');
      std::string_view last = lastBlank == std::string_view::npos ? status : status.substr(lastBlank + 1);
      if (last != "0") return vyx::Error::New(fmt::format("internal error:{}", line));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

namespace {

class Pipe {
 public:
  ~Pipe() {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void CloseWriteEnd() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

}  // namespace

vyx::Result<std::string> ExecCommand(const std::string& path, const std::vector<std::string>& args,
                                     const std::function<void(const std::string&)>& logError, std::stop_token stop) {
  Pipe out;
  if (::pipe2(out.fds, O_CLOEXEC) != 0) {
    std::string why = std::strerror(errno);
    logError("create stdout pipe failed. " + why);
    return vyx::Error::New(fmt::format("create stdout pipe failed: {}", why));
  }

  std::vector<std::string> argvStore{path};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The server ignores SIGPIPE and may block signals on this task; the
  // program starts with neither.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::string why = fmt::format("fork/exec {}: {}", path, std::strerror(rc));
    logError("command start failed. " + why);
    return vyx::Error::New(fmt::format("command start failed. {}", why));
  }
  out.CloseWriteEnd();

  std::string output;
  std::string readError;
  bool killed = false;
  char buf[4096];
  for (;;) {
    if (stop.stop_requested() && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p{out.fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) {
      readError = std::strerror(errno);
      break;
    }
    if (ready <= 0) continue;
    ssize_t n = ::read(out.fds[0], buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      readError = std::strerror(errno);
      break;
    }
    output.append(buf, static_cast<size_t>(n));
  }
  if (!readError.empty()) ::kill(pid, SIGKILL);  // nobody reads its output any more
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!readError.empty()) {
    logError("read data failed. " + readError);
    return vyx::Error::New(fmt::format("read data failed. {}", readError));
  }
  return output;
}

}  // namespace pylora::watchdog
