// The service entry: command line, service actions, and the run routine that
// brings the component framework up and down.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bootstrap/config/memory_watch.h"
#include "bootstrap/config/process_support.h"
#include "bootstrap/config/program_path.h"
#include "bootstrap/service/build_info.h"
#include "bootstrap/service/service.h"
#include "bootstrap/service/signals.h"
#include "common/request/secret_mask.h"
#include "plugin/datacenter/datacenter.h"
#include "plugins.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora {
namespace {

namespace bi = buildinfo;

constexpr const char* kDefaultVyxConfig = "./config/server/vyx.toml";
constexpr auto kMemoryWatchPeriod = std::chrono::seconds(3);
constexpr auto kServiceStopWait = std::chrono::seconds(2);

struct Flags {
  bool version = false;
  std::string vyxConfig = kDefaultVyxConfig;
  std::vector<std::string> args;  // what follows the flags
};

void Usage(const char* program) {
  std::fprintf(stderr,
               "Usage of %s:\n"
               "  -version\n"
               "    \tPrint version information and exit\n"
               "  -vyxConfig string\n"
               "    \tvyx config (default \"%s\")\n",
               program, kDefaultVyxConfig);
}

bool ParseBool(const std::string& v, bool* out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    *out = true;
  } else if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

// Flags as "-name", "--name", "-name=value" or "-name value"; parsing stops at
// the first argument that is not a flag. A bad flag prints the usage and exits 2.
Flags ParseFlags(int argc, char** argv) {
  Flags f;
  int i = 1;
  auto bad = [&](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    Usage(argv[0]);
    std::exit(2);
  };
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      Usage(argv[0]);
      std::exit(0);
    } else if (name == "version") {
      if (hasValue && !ParseBool(value, &f.version)) {
        bad(fmt::format("invalid boolean value \"{}\" for -version: parse error", value));
      }
      if (!hasValue) f.version = true;
    } else if (name == "vyxConfig") {
      if (!hasValue) {
        if (i + 1 >= argc) bad("flag needs an argument: -vyxConfig");
        value = argv[++i];
      }
      f.vyxConfig = value;
    } else {
      bad(fmt::format("flag provided but not defined: -{}", name));
    }
  }
  for (; i < argc; ++i) f.args.emplace_back(argv[i]);
  return f;
}

class Program final : public ServiceProgram {
 public:
  explicit Program(Flags flags) : flags_(std::move(flags)) {}

  vyx::Error Start(Service&) override {
    loader_ = std::dynamic_pointer_cast<vyx::IVYXApplication>(vyx::CreateObject(vyx::kApplicationId));
    if (!loader_) FatalExit("apploader create object error");
    std::thread([this] {
      VyxRun();
      std::lock_guard lock(mu_);
      runDone_ = true;
      cv_.notify_all();
    }).detach();
    return {};
  }

  vyx::Error Stop(Service&) override {
    vyx::LoggerPtr log = vyx::DefaultLogger();
    log->Info("service stop =========End=========");
    if (vyx::Error e = StopLoader()) log->Info("service stop error:{}", e);
    log->Info("service stop success");
    {
      // The run routine ends too on the same signal; give it the stop's wait to finish its lines.
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, kServiceStopWait, [&] { return runDone_; });
    }
    (void)vyx::GetLoggerManager().Terminate();
    return {};
  }

 private:
  void VyxRun();
  void RunSteps(vyx::LoggerPtr& log);

  // A stop signal reaches both the service's stop and the run routine: the
  // first stops the loader, the other waits for that stop and reports nothing.
  vyx::Error StopLoader() {
    vyx::Error e;
    std::call_once(loaderStopped_, [&] { e = loader_->Stop(); });
    return e;
  }

  Flags flags_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::once_flag loaderStopped_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool runDone_ = false;
};

void WatchMemory(vyx::LoggerPtr log) {
  try {
    MemoryWatch watch;
    for (;;) {
      std::this_thread::sleep_for(kMemoryWatchPeriod);
      MemorySample sample = ReadMemorySample();
      MemoryWatch::Step step = watch.Next(sample);
      if (step == MemoryWatch::Step::kKeep) continue;
      if (step == MemoryWatch::Step::kTrimOverLimit) {
        log->Info("Memory Allocation: {}, need free memory", sample.inUse);
      }
      malloc_trim(0);
      watch.Trimmed(ReadMemorySample());
    }
  } catch (...) {
    log->Info("\r\nPylora free os panic stack: \r\n{}\n{}", vyx::PanicValue(std::current_exception()),
              vyx::platform::StackText());
  }
}

void Program::RunSteps(vyx::LoggerPtr& log) {
  // Subscribed before anything starts: a signal that comes during start-up waits in the queue.
  auto signals = std::make_shared<SignalQueue>(1);
  NotifySignals(signals, {SIGHUP, SIGQUIT, SIGTERM, SIGINT, SIGKILL});

  ProgramPath& paths = ProgramPath::Instance();
  vyx::Result<std::string> prepared = paths.ReplaceVyxToml(flags_.vyxConfig);
  if (!prepared.ok()) FatalExit(fmt::format("ReplaceVyxToml error: {}", prepared.error()));
  if (vyx::Error e = loader_->Start(prepared.value())) FatalExit(fmt::format("appLoader start error: {}", e));

  auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
  if (!dc) FatalExit("datacenter find object by name error,can't convert to datacenter");
  vyx::platform::PlainLog(fmt::format("datacenter is {}", "datacenter"));
  vyx::Result<Value> config = dc->GetData(DataCenterSystemConfigRuntimeConfig, {});
  if (!config.ok()) FatalExit(fmt::format("datacenter get data error: {}", config.error()));
  const SystemConfig* sys = config.value().As<SystemConfig>();
  if (sys == nullptr) FatalExit("data in main can't parse sysConfig");
  vyx::platform::PlainLog(fmt::format("sysConfig is {}", sys->String()));

  if (vyx::Error e = RedirectFile(paths.PanicLogPath(), StdErr)) FatalExit(fmt::format("redirect StdErr error: {}", e));

  log->Info("=========Start Version Info=========");
  log->Info("AppName: {}", bi::AppName);
  log->Info("AppVersion: {}", bi::AppVersion);
  log->Info("PyloraVersion: {}", bi::PyloraVersion);
  log->Info("K6Enabled: {}", bi::K6Enabled);
  log->Info("BuildTime: {}", bi::BuildTime);
  log->Info("GitCommitHash: {}", bi::GitCommitHash);
  log->Info("GitVersion: {}", bi::GitVersion);
  log->Info("GitCurrentBranch: {}", bi::GitCurrentBranch);
  log->Info("UserVersion: {}", bi::UserVersion);
  log->Info("=========End Version Info=========");

  if (vyx::Error e = WriteRuntimeInfo(paths)) {
    log->Error("writeRunTimeErr: {}", e);
  } else {
    log->Info("writeRunTime at config/runtime_info.env");
  }
  std::thread(WatchMemory, log).detach();

  struct EndLine {
    vyx::LoggerPtr& log;
    ~EndLine() { log->Info("vyx run stop =========End========="); }
  } endLine{log};

  std::optional<int> sig = signals->Pop();
  StopNotifySignals(signals);
  log->Info("receive sig[{}] exit", SignalName(sig.value_or(0)));
  if (vyx::Error e = StopLoader()) log->Error("vyx stop error {}", e);
}

void Program::VyxRun() {
  vyx::LoggerPtr log = vyx::DefaultLogger();
  try {
    RunSteps(log);
  } catch (...) {
    time_t now = time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    log->Info("\r\n[PROGRAM PANIC] {} \r\n{}\r\n[STACK TRACE] \r\n{}", when, vyx::PanicValue(std::current_exception()),
              vyx::platform::StackText());
  }
  // Buffered records are written now; logging itself ends with the service stop.
  vyx::SyncLogs();
}

int Main(int argc, char** argv) {
  BlockTerminationSignals();
  // Device answers, records and request bodies may carry passwords: no log
  // line shows one, whatever logs it.
  vyx::SetLogMessageMask(MaskSecretsInPlace);
  RegisterAllPlugins();
  Flags flags = ParseFlags(argc, argv);
  if (flags.version) {
    std::printf("AppName: %s\nAppVersion: %s\nPyloraVersion: %s\nK6Enabled: %s\nBuildTime: %s\nGitCommit: %s\n"
                "GitVersion: %s\nGitCurrentBranch: %s\n",
                bi::AppName, bi::AppVersion, bi::PyloraVersion, bi::K6Enabled, bi::BuildTime, bi::GitCommitHash,
                bi::GitVersion, bi::GitCurrentBranch);
    return 0;
  }
  vyx::LoggerPtr log = vyx::DefaultLogger();
  (void)vyx::GetEnvController().Set("ENV_CABINET_DEBUG_RUN_MODE_FOR_CARD", "realRvCard");
  log->Info("=========Start=========");
  if (vyx::Error e = Chdir()) FatalExit(e.Text());

  // Lives until the process ends: the run routine's task may outlast Main.
  Program* program = new Program(flags);
  vyx::Result<std::unique_ptr<Service>> svc = Service::New(ServiceConfig{}, program);
  if (!svc.ok()) FatalExit(svc.error().Text());
  if (!flags.args.empty()) {
    const std::string& action = flags.args.front();
    vyx::Error e;
    bool isAction = true;
    if (action == "install") {
      e = svc.value()->Install();
    } else if (action == "uninstall") {
      e = svc.value()->Uninstall();
    } else if (action == "start") {
      e = svc.value()->Start();
    } else if (action == "stop") {
      e = svc.value()->Stop();
    } else {
      isAction = false;
    }
    if (isAction) {
      if (e) FatalExit(e.Text());
      (void)vyx::GetLoggerManager().Terminate();
      return 0;
    }
  }
  if (vyx::Error e = svc.value()->Run()) FatalExit(e.Text());
  return 0;
}

}  // namespace
}  // namespace pylora

int main(int argc, char** argv) {
  // A peer that closes a socket ends that connection, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Blocks of 4 MiB and more (large device frames and bodies) go back to the
  // system when freed, instead of raising the allocator's threshold and
  // staying in its heap after a burst.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  int status = pylora::Main(argc, argv);
  // Objects and their tasks live until the process ends; skip static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}
