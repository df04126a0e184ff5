// Guarded tasks: work started through the exception manager runs on the
// elastic worker pool; an exception that escapes it is written as a
// compressed dump and then either ends only that task or the process.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/object.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace vyx {

inline constexpr const char* kExceptionManagerId = "go.vyx.vyxexcep";
inline constexpr const char* kRedirectorId = "go.vyx.vyxredirect";

// A handle on a guarded task. Dropping it leaves the task running. A task
// still waiting for a thread when it is joined runs on the joining thread.
class GuardedTask {
 public:
  GuardedTask() = default;
  // Asks the task to stop; the task sees it through its stop token.
  void RequestStop() const;
  // Waits for the task to end.
  void Join() const;
  template <class Rep, class Period>
  bool JoinFor(std::chrono::duration<Rep, Period> timeout) const {
    return JoinUntil(std::chrono::steady_clock::now() + timeout);
  }
  bool Done() const;
  bool Valid() const { return state_ != nullptr; }

  struct State;
  explicit GuardedTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  bool JoinUntil(std::chrono::steady_clock::time_point deadline) const;
  std::shared_ptr<State> state_;
};

using TaskFunction = std::function<void(std::stop_token)>;

class IExceptionManager {
 public:
  virtual ~IExceptionManager() = default;
  // Adds a function whose text is written into every later dump.
  virtual Error AddExitMethod(std::function<std::string()> method) = 0;
  // Hands an exception caught by the caller to the panic handler.
  virtual void CheckPanic(std::exception_ptr panic) = 0;
  // Starts `fn` as a guarded task; `params` is the text of its arguments for the dump.
  virtual GuardedTask StartGuardedTaskWithParams(std::string params, TaskFunction fn) = 0;
  virtual GuardedTask SafeGo(TaskFunction fn) = 0;
  // The same on the pool of one kind of work (SafeGo: the general one).
  virtual GuardedTask SafeGoFor(Purpose purpose, TaskFunction fn) {
    (void)purpose;
    return SafeGo(std::move(fn));
  }
  virtual GuardedTask StartGuardedTaskFor(Purpose purpose, std::string params, TaskFunction fn) {
    (void)purpose;
    return StartGuardedTaskWithParams(std::move(params), std::move(fn));
  }

  GuardedTask SafeGo(std::function<void()> fn) {
    return SafeGo(TaskFunction([f = std::move(fn)](std::stop_token) { f(); }));
  }
  GuardedTask SafeGoFor(Purpose purpose, std::function<void()> fn) {
    return SafeGoFor(purpose, TaskFunction([f = std::move(fn)](std::stop_token) { f(); }));
  }
  // Starts fn(args...) as a guarded task; the arguments are listed in a dump.
  template <class F, class... Args>
  GuardedTask StartGuardedTask(F fn, Args... args) {
    std::vector<std::string> texts{ArgText(args)...};
    std::string params = fmt::format("[{}]", fmt::join(texts, " "));
    return StartGuardedTaskWithParams(std::move(params),
                                      [fn = std::move(fn), ... args = std::move(args)](std::stop_token) mutable {
                                        fn(args...);
                                      });
  }

 private:
  template <class T>
  static std::string ArgText(const T& v) {
    if constexpr (fmt::is_formattable<T>::value) {
      return fmt::format("{}", v);
    } else {
      return "?";
    }
  }
};

class IRedirector {
 public:
  virtual ~IRedirector() = default;
  // Makes `fd` the process's standard error; the redirector owns it from then on.
  virtual Error RedirectStderr(int fd) = 0;
  virtual Error RedirectStdoutput(int fd) = 0;
  virtual Error RestoreStdOutput() = 0;
  virtual Error RestoreStderr() = 0;
};

// Settings of the exception manager; empty fields take the defaults.
struct ExceptionSettings {
  std::string logRootPath;
  bool taskRecover = false;
  // Threads of all the worker pools together at most, shared out by
  // purpose; 0: the pools' default.
  int64_t maxWorkers = 0;
};
// Reads {"logRootPath": ..., "taskRecover": ..., "maxWorkers": ...}; an empty
// text gives the defaults.
Result<ExceptionSettings> ParseExceptionSettings(const std::string& initParm);


// The dump text's date line value, as "2024-05-06 07:08:09.123456789 +0800 CST m=+1.500000000".
std::string DumpTimeText();

void RegisterVyxDebuggerPlugin();

}  // namespace vyx
