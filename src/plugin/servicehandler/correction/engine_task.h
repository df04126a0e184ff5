// Work of the correction service on a task of its own: a guarded task when
// the engine has an exception manager, else a plain thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "plugin/servicehandler/correction/intermedia.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::correction {

struct EngineTaskOptions {
  // The task's arguments as a crash dump lists them; none when empty.
  std::optional<std::string> dumpParams;
  // A plain thread whose work throws logs "<failureLog>: <value>" when set;
  // otherwise the failure ends the process, as an unguarded one does.
  const char* failureLog = nullptr;
};

// Its owner waits for it: going out of scope asks the task to stop and joins it.
class EngineTask {
 public:
  using Options = EngineTaskOptions;

  EngineTask(Intermedia& engine, vyx::TaskFunction body, Options options = {}) {
    if (engine.HasException()) {
      task_ = options.dumpParams ? engine.Exception().StartGuardedTaskWithParams(*options.dumpParams, std::move(body))
                                 : engine.Exception().SafeGo(std::move(body));
    } else if (options.failureLog != nullptr) {
      thread_ = std::jthread([&engine, failureLog = options.failureLog, body = std::move(body)](std::stop_token stop) {
        try {
          body(stop);
        } catch (...) {
          engine.Logger().Error("{}: {}", failureLog, vyx::PanicValue(std::current_exception()));
        }
      });
    } else {
      thread_ = std::jthread(std::move(body));
    }
  }
  EngineTask(Intermedia& engine, std::function<void()> work, Options options = {})
      : EngineTask(engine, vyx::TaskFunction([work = std::move(work)](std::stop_token) { work(); }), std::move(options)) {}
  EngineTask(EngineTask&&) = default;
  EngineTask& operator=(EngineTask&&) = default;
  ~EngineTask() { Join(); }

  void Join() {
    if (task_.Valid()) {
      task_.RequestStop();
      task_.Join();
    }
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

 private:
  vyx::GuardedTask task_;
  std::jthread thread_;
};

}  // namespace pylora::correction
