// Runs the converter: one child process with an argument vector (never a
// shell), standard input fed from the first stream page, both outputs
// collected, all three pipes served at once on the caller's thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pdfconvert/pdfconvert.h"

extern char** environ;

namespace pylora::pdfconvert {

namespace {

constexpr size_t kChunk = 65536;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

vyx::Error SysError(std::string_view what) { return vyx::Error::New(fmt::format("{}: {}", what, std::strerror(errno))); }

// Where one output of the child goes: the caller's writer or a buffer that
// keeps the last kOutputKept bytes. A writer that fails gets nothing more;
// the child's output is still drained.
class Sink {
 public:
  explicit Sink(vyx::IWriter* writer, std::string* buffer) : writer_(writer), buffer_(buffer) {}
  void Put(std::string_view bytes) {
    if (writer_ == nullptr) {
      Keep(bytes);
      return;
    }
    if (error_) return;
    vyx::Result<size_t> n = writer_->Write(bytes);
    if (!n.ok()) {
      error_ = n.error();
    } else if (n.value() != bytes.size()) {
      error_ = vyx::Error::New("short write");
    }
  }
  const vyx::Error& error() const { return error_; }
  // Bytes were dropped from the front of the buffer.
  bool overflowed() const { return overflowed_; }

 private:
  void Keep(std::string_view bytes) {
    if (bytes.size() >= kOutputKept) {
      overflowed_ = overflowed_ || bytes.size() > kOutputKept || !buffer_->empty();
      buffer_->assign(bytes.substr(bytes.size() - kOutputKept));
      return;
    }
    size_t total = buffer_->size() + bytes.size();
    if (total > kOutputKept) {
      buffer_->erase(0, total - kOutputKept);
      overflowed_ = true;
    }
    buffer_->append(bytes);
  }

  vyx::IWriter* writer_;
  std::string* buffer_;
  vyx::Error error_;
  bool overflowed_ = false;
};

// A started child: killed and reaped on every way out that has not reaped
// it already, an exception from a caller's reader or writer included.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    Kill();
    int status = 0;
    Wait(&status);
  }
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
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

// Reads what the descriptor has now into the sink; false at its end or on
// a read error.
bool Drain(int fd, Sink& sink) {
  char buffer[kChunk];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.Put(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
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

struct ChildRun {
  vyx::Error failure;  // not started, or ended with another status than 0
  vyx::Error ioError;  // the page stream could not be read
};

// Feeds the page stream into the child's standard input.
class InputFeeder {
 public:
  InputFeeder(IReader* reader, int fd) : reader_(reader), fd_(fd) {}
  bool active() const { return fd_.open(); }
  int fd() const { return fd_.get(); }
  const vyx::Error& error() const { return error_; }

  // Writes what the child takes now; closes standard input at the stream's
  // end, on a read error, or when the child closed it.
  void Feed() {
    while (fd_.open()) {
      if (offset_ == pending_.size()) {
        pending_.resize(kChunk);
        vyx::Result<size_t> n = reader_->Read(pending_.data(), pending_.size());
        if (!n.ok()) error_ = n.error();
        if (!n.ok() || n.value() == 0) {
          fd_.Close();
          return;
        }
        pending_.resize(n.value());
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
  IReader* reader_;
  Fd fd_;
  std::string pending_;
  size_t offset_ = 0;
  vyx::Error error_;
};

ChildRun RunChild(const std::string& path, const std::vector<std::string>& args, IReader* input, Sink& out, Sink& err,
                  std::stop_token stop) {
  ChildRun run;
  if (path.empty()) {
    run.failure = vyx::Error::New("exec: no command");
    return run;
  }
  int outPipe[2], errPipe[2], inPair[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    run.failure = SysError("create stdout pipe");
    return run;
  }
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    run.failure = SysError("create stderr pipe");
    return run;
  }
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);
  // A socket pair, so that a child that stops reading costs an EPIPE on our
  // send instead of a SIGPIPE to the process.
  if (input != nullptr && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
    run.failure = SysError("create stdin pipe");
    return run;
  }
  Fd inChild(inPair[1]);
  InputFeeder feeder(input, inPair[0]);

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
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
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
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    run.failure = vyx::Error::New(fmt::format("fork/exec {}: {}", path, std::strerror(rc)));
    return run;
  }
  Child child(pid);
  outWrite.Close();
  errWrite.Close();
  inChild.Close();
  for (int fd : {outRead.get(), errRead.get(), feeder.fd()}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  // The child's end shows on its pidfd; without one (old kernels) its
  // status is polled.
  // (glibc 2.36's declaration of pidfd_open lacks C linkage.)
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback onStop(stop, [&wake] {
    uint64_t one = 1;
    if (wake.open()) (void)!::write(wake.get(), &one, sizeof one);
  });

  bool killed = false;
  bool exited = false;
  int status = 0;
  while (!exited) {
    if (stop.stop_requested() && !killed) {
      child.Kill();
      killed = true;
    }
    feeder.Feed();
    pollfd fds[5];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
    if (outRead.open()) {
      outIdx = static_cast<int>(n);
      fds[n++] = {outRead.get(), POLLIN, 0};
    }
    if (errRead.open()) {
      errIdx = static_cast<int>(n);
      fds[n++] = {errRead.get(), POLLIN, 0};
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
    int ready = ::poll(fds, n, pidfd.open() ? -1 : 50);
    if (ready < 0 && errno != EINTR) {
      // Nothing can be served any more: end the child rather than hang.
      child.Kill();
      killed = true;
      break;
    }
    if (outIdx >= 0 && fds[outIdx].revents != 0 && !Drain(outRead.get(), out)) outRead.Close();
    if (errIdx >= 0 && fds[errIdx].revents != 0 && !Drain(errRead.get(), err)) errRead.Close();
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLERR | POLLHUP)) != 0) feeder.Stop();
    exited = pidIdx >= 0 ? fds[pidIdx].revents != 0 : child.TryWait(&status);
  }
  // What the child wrote before it ended is in the pipes now; a descendant
  // that still holds them is not waited for.
  if (outRead.open()) Drain(outRead.get(), out);
  if (errRead.open()) Drain(errRead.get(), err);
  feeder.Stop();
  child.Wait(&status);
  run.ioError = feeder.error();
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) run.failure = vyx::Error::New(ExitText(status));
  return run;
}

bool Blank(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

vyx::Error PDFGenerator::Create() { return CreateContext(std::stop_token()); }

vyx::Error PDFGenerator::CreateContext(std::stop_token stop) {
  if (vyx::Error err = checkDuplicateFlags()) return err;
  std::vector<std::string> args = Args();
  if (stop.stop_requested()) return ErrContextCanceled();

  std::string errBuf;
  Sink errSink(stdErr_.get(), &errBuf);
  if (!outWriter_) outbuf_.clear();
  Sink outSink(outWriter_.get(), &outbuf_);
  ReaderPtr input;
  for (const PageProviderPtr& page : pages_) {
    if ((input = page->Reader())) break;
  }

  ChildRun run = RunChild(binPath_, args, input.get(), outSink, errSink, stop);
  if (run.failure) {
    if (stop.stop_requested()) return ErrContextCanceled();
    if (!stdErr_ && !Blank(errBuf)) return vyx::Error::New(fmt::format("{}\n{}", errBuf, run.failure.Text()));
    return run.failure;
  }
  if (run.ioError) return run.ioError;
  if (outSink.overflowed()) {
    return vyx::Error::New(
        fmt::format("the converter wrote more than {} bytes to standard output; only the last were kept", kOutputKept));
  }
  if (outSink.error()) return outSink.error();
  if (errSink.error()) return errSink.error();
  return {};
}

}  // namespace pylora::pdfconvert
