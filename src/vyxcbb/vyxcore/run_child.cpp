#include "vyxcbb/vyxcore/run_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace vyx::platform {

namespace {

constexpr size_t kChunk = 65536;
// Read from one output before the loop looks at the clock and the others again.
constexpr size_t kDrainTurn = 1 << 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Error StepError(const Error& step, std::string_view what, const std::string& cause) {
  return Error::Wrap(Error::Wrap(step, cause), fmt::format("{}: {}", what, cause));
}

// A started child: its group killed and the child reaped on every way out
// that has not reaped it already, an exception from a sink included.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    KillGroup();
    int status = 0;
    Wait(&status);
  }
  // Only before the child is reaped: until then its id cannot name another group.
  void KillGroup() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  // Whether it has ended; its status then is in `status`.
  bool TryWait(int* status) {
    if (pid_ > 0 && ::waitpid(pid_, status, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  void Wait(int* status) {
    if (pid_ <= 0) return;
    while (::waitpid(pid_, status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// One output of the child: its pipe and where the bytes go.
class Output {
 public:
  Output(int fd, const std::function<void(std::string_view)>& sink, std::string* kept, uint64_t* total, size_t keep)
      : fd_(fd), sink_(sink), kept_(kept), total_(total), keep_(keep) {}
  bool open() const { return fd_.open(); }
  int fd() const { return fd_.get(); }

  // Reads what the pipe has now, at most `budget` bytes; closes it at its
  // end or on a read error.
  void Drain(size_t budget) {
    char buffer[kChunk];
    size_t done = 0;
    while (fd_.open() && done < budget) {
      ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n > 0) {
        done += static_cast<size_t>(n);
        Put(std::string_view(buffer, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd_.Close();
    }
  }
  void Close() { fd_.Close(); }

 private:
  void Put(std::string_view bytes) {
    *total_ += bytes.size();
    if (sink_) {
      sink_(bytes);
      return;
    }
    if (kept_->size() < keep_) kept_->append(bytes.substr(0, keep_ - kept_->size()));
  }

  Fd fd_;
  const std::function<void(std::string_view)>& sink_;
  std::string* kept_;
  uint64_t* total_;
  size_t keep_;
};

// Feeds the caller's input into the child's standard input.
class InputFeeder {
 public:
  InputFeeder(const std::function<Result<size_t>(char*, size_t)>& input, int fd) : input_(input), fd_(fd) {}
  bool active() const { return fd_.open(); }
  int fd() const { return fd_.get(); }
  const Error& error() const { return error_; }

  // Writes what the child takes now; closes standard input at the input's
  // end, on a read error, or when the child closed it.
  void Feed() {
    while (fd_.open()) {
      if (offset_ == pending_.size()) {
        pending_.resize(kChunk);
        Result<size_t> n = input_(pending_.data(), pending_.size());
        if (!n.ok()) error_ = n.error();
        if (!n.ok() || n.value() == 0) {
          fd_.Close();
          return;
        }
        pending_.resize(std::min(n.value(), pending_.size()));
        offset_ = 0;
      }
      ssize_t w = ::send(fd_.get(), pending_.data() + offset_, pending_.size() - offset_, MSG_NOSIGNAL);
      if (w > 0) {
        offset_ += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      // Full for now, or the child no longer reads (it may not need the rest).
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd_.Close();
      return;
    }
  }
  void Stop() { fd_.Close(); }

 private:
  const std::function<Result<size_t>(char*, size_t)>& input_;
  Fd fd_;
  std::string pending_;
  size_t offset_ = 0;
  Error error_;
};

void SetNonBlocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

bool ChildOutcome::Exited() const { return WIFEXITED(status); }

int ChildOutcome::ExitCode() const {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return fmt::format("exit status {}", status);
}

const Error& ErrChildPipe() {
  static const Error& err = Error::Sentinel("the pipes to a child could not be made");
  return err;
}

const Error& ErrChildStart() {
  static const Error& err = Error::Sentinel("a child could not be started");
  return err;
}

Result<ChildOutcome> RunChild(const std::string& path, const std::vector<std::string>& args,
                              const ChildOptions& options) {
  if (path.empty()) return StepError(ErrChildStart(), "exec", "no command");
  int outPipe[2], errPipe[2] = {-1, -1}, inPair[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return StepError(ErrChildPipe(), "create stdout pipe", std::strerror(errno));
  Fd outWrite(outPipe[1]);
  ChildOutcome outcome;
  Output out(outPipe[0], options.onOutput, &outcome.output, &outcome.outputBytes, options.kept);
  if (options.errors == ChildErrors::kPipe && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    return StepError(ErrChildPipe(), "create stderr pipe", std::strerror(errno));
  }
  Fd errWrite(errPipe[1]);
  Output err(errPipe[0], options.onErrors, &outcome.errors, &outcome.errorBytes, options.kept);
  // A socket pair, so that a child that stops reading costs an EPIPE on our
  // send instead of a SIGPIPE to the process.
  if (options.input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
    return StepError(ErrChildPipe(), "create stdin pipe", std::strerror(errno));
  }
  Fd inChild(inPair[1]);
  InputFeeder feeder(options.input, inPair[0]);

  std::vector<std::string> argvStore{path};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (inChild.open()) {
    posix_spawn_file_actions_adddup2(&actions, inChild.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  switch (options.errors) {
    case ChildErrors::kPipe:
      posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
      break;
    case ChildErrors::kOutput:
      posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDERR_FILENO);
      break;
    case ChildErrors::kNull:
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
  }
  // Descriptors a library opened without close-on-exec (listening sockets
  // among them) must not outlive us in the child.
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The server ignores SIGPIPE and may block signals on this task; the
  // program starts with neither.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return StepError(ErrChildStart(), fmt::format("fork/exec {}", path), std::strerror(rc));
  const auto started = std::chrono::steady_clock::now();
  Child child(pid);
  outWrite.Close();
  errWrite.Close();
  inChild.Close();
  for (int fd : {out.fd(), err.fd(), feeder.fd()}) SetNonBlocking(fd);

  // The child's end shows on its pidfd; without one (old kernels) its
  // status is polled.
  // (glibc 2.36's declaration of pidfd_open lacks C linkage.)
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback onStop(options.stop, [&wake] {
    uint64_t one = 1;
    if (wake.open()) (void)!::write(wake.get(), &one, sizeof one);
  });
  const bool limited = options.timeout.count() > 0;
  const auto deadline = started + options.timeout;

  bool killed = false;
  bool exited = false;
  int status = 0;
  while (!exited) {
    if (!killed && options.stop.stop_requested()) {
      outcome.stopped = true;
    } else if (!killed && limited && std::chrono::steady_clock::now() >= deadline) {
      outcome.timedOut = true;
    }
    if (!killed && (outcome.stopped || outcome.timedOut)) {
      child.KillGroup();
      killed = true;
      feeder.Stop();
    }
    feeder.Feed();
    pollfd fds[5];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
    if (out.open()) {
      outIdx = static_cast<int>(n);
      fds[n++] = {out.fd(), POLLIN, 0};
    }
    if (err.open()) {
      errIdx = static_cast<int>(n);
      fds[n++] = {err.fd(), POLLIN, 0};
    }
    if (feeder.active()) {
      inIdx = static_cast<int>(n);
      fds[n++] = {feeder.fd(), POLLOUT, 0};
    }
    if (pidfd.open()) {
      pidIdx = static_cast<int>(n);
      fds[n++] = {pidfd.get(), POLLIN, 0};
    }
    if (wake.open() && !killed) fds[n++] = {wake.get(), POLLIN, 0};
    int waitMs = pidfd.open() ? -1 : 50;
    if (limited && !killed) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      left = std::clamp<decltype(left)>(left, 0, 60000);
      waitMs = waitMs < 0 ? static_cast<int>(left) : std::min(waitMs, static_cast<int>(left));
    }
    int ready = ::poll(fds, n, waitMs);
    if (ready < 0 && errno != EINTR) {
      // Nothing can be served any more: end the child rather than hang.
      child.KillGroup();
      killed = true;
      break;
    }
    if (ready <= 0) {
      if (pidIdx < 0) exited = child.TryWait(&status);
      continue;
    }
    if (outIdx >= 0 && fds[outIdx].revents != 0) out.Drain(kDrainTurn);
    if (errIdx >= 0 && fds[errIdx].revents != 0) err.Drain(kDrainTurn);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLERR | POLLHUP)) != 0) feeder.Stop();
    exited = pidIdx >= 0 ? fds[pidIdx].revents != 0 : child.TryWait(&status);
  }
  // What the child wrote before it ended is in the pipes now.
  out.Drain(kDrainTurn);
  err.Drain(kDrainTurn);
  out.Close();
  err.Close();
  feeder.Stop();
  child.Wait(&status);
  outcome.status = status;
  outcome.inputError = feeder.error();
  return outcome;
}

}  // namespace vyx::platform
