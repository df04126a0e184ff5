#include "plugin/servicehandler/device/watchdog.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "common/json/json.h"
#include "plugin/servicehandler/device/watchdog_feed.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora {

namespace {

std::mutex gOptionsMu;
WatchdogOptions gOptions;

WatchdogOptions CurrentOptions() {
  std::lock_guard lock(gOptionsMu);
  return gOptions;
}

// Taken once when the program starts.
const long gPid = static_cast<long>(::getpid());
// One feed counter for the process.
std::atomic<int> gFeeds{0};

struct WatchdogParm {
  std::string Program;
  static constexpr auto JsonFields() { return json::Fields(json::Field("program", &WatchdogParm::Program)); }
};

class Watchdog final : public vyx::Component {
 public:
  Watchdog() : vyx::Component(kWatchdogId), options_(CurrentOptions()) {}
  ~Watchdog() override { StopFeeding(); }

  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "ExceptionManager"};
  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        const std::string* parm = message->DataAs<std::string>();
        vyx::Result<std::string> path = WatchdogProgramPath(parm ? *parm : std::string());
        if (!path.ok()) vyx::DefaultLogger()->Error("watchdog program: {}", path.error());
        program_ = path.value();
        return {};
      }
      case vyx::SystemReady:
        // initManager: a failure is logged and not passed on.
        if (vyx::Error e = PrepareIdentity()) {
          Log()->Error("initManager {}", e);
        } else if (vyx::Error r = RegisterHandlers(commandDispatcher_.get().get(), eventDispatcher_.get().get())) {
          Log()->Error("initManager {}", r);
        }
        return {};
      case vyx::SystemRun: {
        vyx::Result<std::string> name = vyx::GetObjectName(this);
        if (!name.ok()) return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
        StartFeeding();
        return {};
      }
      case vyx::SystemShutdown:
        // The feeding ends with the process; in-process restarts must not leave it behind.
        StopFeeding();
        return {};
      default:
        return {};
    }
  }

 private:
  void StartFeeding() {
    std::lock_guard lock(taskMu_);
    if (task_.Valid() || thread_.joinable()) return;
    auto loop = [this](std::stop_token stop) { FeedWatchDog(stop); };
    if (exception_) {
      task_ = exception_->SafeGo(vyx::TaskFunction(loop));
    } else {
      thread_ = std::jthread(loop);
    }
  }

  void StopFeeding() {
    std::lock_guard lock(taskMu_);
    if (task_.Valid()) {
      task_.RequestStop();
      wake_.notify_all();
      task_.Join();
      task_ = vyx::GuardedTask();
    }
    if (thread_.joinable()) {
      thread_.request_stop();
      wake_.notify_all();
      thread_.join();
    }
  }

  void FeedWatchDog(std::stop_token stop) {
    std::mutex mu;
    for (;;) {
      {
        std::unique_lock lock(mu);
        if (wake_.wait_for(lock, stop, options_.period, [] { return false; }) || stop.stop_requested()) return;
      }
      std::vector<std::string> args = watchdog::FeedArgs(gPid);
      if (gFeeds.fetch_add(1) + 1 >= 10) {
        gFeeds = 0;
        Log()->Info("FeedWatchDog args: [[{}]]", fmt::join(args, " "));
      }
      vyx::Result<std::string> output = watchdog::ExecCommand(
          program_, args, [this](const std::string& line) { Log()->Error("{}", line); }, stop, options_.timeout);
      if (stop.stop_requested()) return;
      if (!output.ok()) {
        Log()->Error("FeedWatchDog nerror: [{}]", output.error());
        // A slow feed on a loaded machine is transient: try again next period.
        if (output.error().Is(watchdog::ErrFeedTimedOut())) continue;
        // No retry: feeding stops for the rest of the process's life.
        return;
      }
      if (vyx::Error e = watchdog::CheckError(output.value())) {
        Log()->Error("checkError str is {}, err is {}", vyx::Quote(output.value()), vyx::Quote(e.Text()));
      }
    }
  }

  WatchdogOptions options_;
  std::string program_;
  std::mutex taskMu_;
  std::condition_variable_any wake_;
  vyx::GuardedTask task_;
  std::jthread thread_;
};

}  // namespace

void SetWatchdogOptions(WatchdogOptions options) {
  std::lock_guard lock(gOptionsMu);
  gOptions = options;
}

vyx::Result<std::string> WatchdogProgramPath(const std::string& initParm) {
  std::string fallback;
  if (vyx::Result<std::string> exe = vyx::platform::ExecutablePath(); exe.ok()) {
    fallback = (std::filesystem::path(exe.value()).parent_path() / watchdog::kWatchdogProgram).string();
  }
  if (initParm.find_first_not_of(" \t\r\n") == std::string::npos) return fallback;
  WatchdogParm parm;
  if (vyx::Error e = json::Decode(initParm, &parm)) {
    return {fallback, vyx::Error::New(fmt::format("parameter ignored: {}", e))};
  }
  if (parm.Program.empty()) return fallback;
  if (!std::filesystem::path(parm.Program).is_absolute()) {
    return {fallback, vyx::Error::New(fmt::format("program {:?} ignored: not an absolute path", parm.Program))};
  }
  return parm.Program;
}

vyx::ComponentInfo WatchdogComponent() { return {kWatchdogId, "1.0.0", vyx::MakeCreator<Watchdog>(), ""}; }

}  // namespace pylora
