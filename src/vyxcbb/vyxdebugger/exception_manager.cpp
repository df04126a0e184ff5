#include "vyxcbb/vyxdebugger/exception_manager.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace vyx {

namespace fs = std::filesystem;

struct GuardedTask::State {
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  bool claimed = false;  // a thread has taken the body
  bool done = false;
  std::function<void()> body;  // runs the task with its guard

  // The first caller runs the body; later ones find it taken.
  bool Claim() {
    std::lock_guard lock(mu);
    if (claimed) return false;
    claimed = true;
    return true;
  }
  void Run() {
    std::function<void()> b;
    {
      std::lock_guard lock(mu);
      b = std::move(body);
    }
    b();
    b = nullptr;  // what the task holds goes before a joiner returns
    Finish();
  }
  void Finish() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
};

void GuardedTask::RequestStop() const {
  if (state_) state_->stop.request_stop();
}

void GuardedTask::Join() const {
  if (!state_) return;
  // Still waiting for a thread (the pool is at its bound): the joiner runs it.
  // A panic that ends the process ends it from here too.
  if (state_->Claim()) {
    [&]() noexcept { state_->Run(); }();
    return;
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

bool GuardedTask::JoinUntil(std::chrono::steady_clock::time_point deadline) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_until(lock, deadline, [&] { return state_->done; });
}

bool GuardedTask::Done() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

class ExceptionManager final : public Component, public IExceptionManager {
 public:
  ExceptionManager() : Component(kExceptionManagerId) {}

  Error OnObjectInit(const std::string& initParm) override {
    Result<ExceptionSettings> s = ParseExceptionSettings(initParm);
    // Every guarded task, request handler and fan-out runs on one of the
    // purposes' pools: together they bound the threads that work can hold.
    WorkerPool::SetTotalThreads(s.value().maxWorkers > 0 ? static_cast<size_t>(s.value().maxWorkers)
                                                         : WorkerPool::kDefaultMaxThreads);
    std::unique_lock lock(mu_);
    settings_ = s.value();
    return s.error();
  }

  Error AddExitMethod(std::function<std::string()> method) override {
    if (!method) return ErrVYXParamInvalid;
    std::unique_lock lock(mu_);
    exitMethods_.push_back(std::move(method));
    return {};
  }

  void CheckPanic(std::exception_ptr panic) override {
    if (!panic) return;
    HandlePanic(fmt::format("err={}, stack={}\n", PanicValue(panic), platform::StackText()), panic);
  }

  GuardedTask StartGuardedTaskWithParams(std::string params, TaskFunction fn) override {
    return Start(std::move(params), true, std::move(fn));
  }

  GuardedTask SafeGo(TaskFunction fn) override { return Start({}, false, std::move(fn)); }
  GuardedTask SafeGoFor(Purpose purpose, TaskFunction fn) override {
    return Start({}, false, std::move(fn), WorkerPool::For(purpose));
  }
  GuardedTask StartGuardedTaskFor(Purpose purpose, std::string params, TaskFunction fn) override {
    return Start(std::move(params), true, std::move(fn), WorkerPool::For(purpose));
  }
  using IExceptionManager::SafeGo;
  using IExceptionManager::SafeGoFor;

 private:
  GuardedTask Start(std::string params, bool withParams, TaskFunction fn, WorkerPool& pool = WorkerPool::Shared()) {
    auto state = std::make_shared<GuardedTask::State>();
    std::weak_ptr<GuardedTask::State> weak = state;
    state->body = [this, weak, params = std::move(params), withParams, fn = std::move(fn)] {
      std::stop_token stop;
      if (auto s = weak.lock()) stop = s->stop.get_token();
      try {
        fn(stop);
      } catch (...) {
        std::exception_ptr ep = std::current_exception();
        std::string stack = platform::StackText();
        std::string value = PanicValue(ep);
        std::string desc = withParams ? fmt::format("params={},err={}, stack={}\n", params, value, stack)
                                      : fmt::format("err={}, stack={}\n", value, stack);
        HandlePanic(desc, ep);  // does not return when the panic ends the process
      }
    };
    pool.Submit([state] {
      if (state->Claim()) state->Run();
    });
    return GuardedTask(state);
  }

  void HandlePanic(const std::string& description, const std::exception_ptr& ep) {
    std::string head = fmt::format("**Recv panic:{}**\n", description) + fmt::format("Date:{:>20} n\n\n", DumpTimeText());
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::fflush(stdout);

    ExceptionSettings settings;
    std::vector<std::function<std::string()>> methods;
    {
      std::shared_lock lock(mu_);
      settings = settings_;
      methods = exitMethods_;
    }
    std::string text = head;
    for (size_t i = 0; i < methods.size(); ++i) {
      text += fmt::format("[Record No:{}]\n", i) + methods[i]() + "\n\n";
    }
    text += "**End**\n";

    if (Error e = SaveDump(settings, text)) {
      platform::PlainLog(fmt::format("Save signal file failed:{}\n", e));
    }
    if (!settings.taskRecover) std::rethrow_exception(ep);  // ends the process
    platform::WriteAll(STDERR_FILENO, text);
  }

  Error SaveDump(const ExceptionSettings& settings, const std::string& text) {
    std::string root = settings.logRootPath.empty() ? platform::DefaultLogFolder() : settings.logRootPath;
    fs::path dir = fs::path(root) / "bbx";
    std::lock_guard lock(dumpMu_);  // simultaneous panics get different numbers
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) return Error::New(fmt::format("mkdir {}: {}", dir.string(), ec.message()));
      fs::permissions(dir, fs::perms(0755), ec);
    }
    std::string program = platform::ExecutableName();
    int next = 1;
    const std::string prefix = program + "_";
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      if (!name.starts_with(prefix) || !name.ends_with(".gz")) continue;
      std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 3);
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      next = std::max(next, std::stoi(digits) + 1);
    }
    std::string path = fmt::format("{}/{}_{:02d}.gz", dir.string(), program, next);
    std::string tmp = path + ".tmp";  // a reader never sees half a dump
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error::New(fmt::format("open {}: {}", path, std::strerror(errno)));
    gzFile gz = gzdopen(fd, "wb");
    if (gz == nullptr) {
      ::close(fd);
      return Error::New(fmt::format("gzip {}: out of memory", path));
    }
    bool ok = text.empty() || gzwrite(gz, text.data(), static_cast<unsigned>(text.size())) > 0;
    if (gzclose(gz) != Z_OK) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
      ::unlink(tmp.c_str());
      return Error::New(fmt::format("write {} failed", path));
    }
    return {};
  }

  std::shared_mutex mu_;
  ExceptionSettings settings_;
  std::vector<std::function<std::string()>> exitMethods_;
  std::mutex dumpMu_;
};

class Redirector final : public Object, public IRedirector {
 public:
  ~Redirector() override {
    if (savedErr_ >= 0) ::close(savedErr_);
    if (savedOut_ >= 0) ::close(savedOut_);
  }

  Error RedirectStderr(int fd) override { return Redirect(fd, STDERR_FILENO, &savedErr_); }
  Error RedirectStdoutput(int fd) override {
    std::fflush(stdout);
    return Redirect(fd, STDOUT_FILENO, &savedOut_);
  }
  Error RestoreStdOutput() override {
    std::fflush(stdout);
    if (savedOut_ >= 0) ::dup2(savedOut_, STDOUT_FILENO);
    return {};
  }
  Error RestoreStderr() override {
    if (savedErr_ >= 0) ::dup2(savedErr_, STDERR_FILENO);
    return {};
  }
  // Redirecting both handles at once is a Windows-only facility.
  Error RedirectIO(int, int) { return Error::New("unsupport OS"); }

 private:
  static Error Redirect(int fd, int target, int* saved) {
    if (*saved >= 0) ::close(*saved);
    *saved = ::fcntl(target, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Error::New("file is null");
    if (::dup2(fd, target) < 0) return Error::New(std::strerror(errno));
    if (fd != target) ::close(fd);
    return {};
  }

  int savedErr_ = -1;
  int savedOut_ = -1;
};

}  // namespace

Result<ExceptionSettings> ParseExceptionSettings(const std::string& initParm) {
  ExceptionSettings s;  // an empty folder means the program's log folder
  if (initParm.empty()) return s;
  nlohmann::json j = nlohmann::json::parse(initParm, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return {s, Error::New(fmt::format("exception settings are not a JSON object: {}", initParm))};
  }
  if (auto it = j.find("logRootPath"); it != j.end() && it->is_string()) s.logRootPath = it->get<std::string>();
  if (auto it = j.find("taskRecover"); it != j.end() && it->is_boolean()) s.taskRecover = it->get<bool>();
  if (auto it = j.find("maxWorkers"); it != j.end() && it->is_number_integer() && it->get<int64_t>() > 0) {
    s.maxWorkers = it->get<int64_t>();
  }
  return s;
}

std::string DumpTimeText() {
  // The C library makes the zone's name on the first conversion, under a lock
  // of its own; panics on several threads at once read it only after one
  // conversion here has made it.
  static const bool zoneNamed = [] {
    const time_t now = ::time(nullptr);
    struct tm first {};
    return localtime_r(&now, &first) != nullptr;
  }();
  (void)zoneNamed;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  std::string frac = fmt::format("{:09d}", ts.tv_nsec);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  long off = tm.tm_gmtoff, mag = off < 0 ? -off : off;
  double mono = std::chrono::duration<double>(std::chrono::steady_clock::now() - kProcessStart).count();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{}{} {}{:02d}{:02d} {} m=+{:.9f}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac.empty() ? "" : ".", frac,
                     off < 0 ? "-" : "+", mag / 3600, (mag % 3600) / 60, tm.tm_zone ? tm.tm_zone : "", mono);
}

void RegisterVyxDebuggerPlugin() {
  PluginInfo p{"go.vyx.vyxdebugger",
               "1.0.0",
               {{kExceptionManagerId, "1.0.0", MakeCreator<ExceptionManager>(), ""},
                {kRedirectorId, "1.0.0", MakeCreator<Redirector>(), ""}}};
  if (Error e = RegisterPlugin(p)) ReportRegisterPluginError(e);
}

}  // namespace vyx
