#include "bootstrap/service/service.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "bootstrap/service/signals.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora {

namespace fs = std::filesystem;

vyx::Result<std::unique_ptr<Service>> Service::New(ServiceConfig config, ServiceProgram* program) {
  if (config.Name.empty()) return vyx::Error::New("service name is empty");
  if (program == nullptr) return vyx::Error::New("service program is missing");
  if (config.Executable.empty()) {
    vyx::Result<std::string> exe = vyx::platform::ExecutablePath();
    if (!exe.ok()) return exe.error();
    config.Executable = exe.value();
  }
  if (config.UnitDir.empty()) {
    const char* dir = std::getenv(kUnitDirEnv);
    config.UnitDir = dir != nullptr && *dir != '\0' ? dir : kDefaultUnitDir;
  }
  return std::unique_ptr<Service>(new Service(std::move(config), program));
}

std::string Service::UnitPath() const { return (fs::path(config_.UnitDir) / (config_.Name + ".service")).string(); }

std::string Service::UnitText() const {
  std::string folder = fs::path(config_.Executable).parent_path().string();
  std::string description = config_.Description.empty() ? config_.DisplayName : config_.Description;
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart={}\n"
      "WorkingDirectory={}\n"
      "KillSignal=SIGTERM\n"
      "TimeoutStopSec=30\n"
      // A path a client names can never replace a file under /usr, /boot or /etc.
      "NoNewPrivileges=yes\n"
      "ProtectSystem=full\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      description, config_.Executable, folder);
}

vyx::Error Service::Install() {
  std::string unit = UnitPath();
  std::error_code ec;
  if (fs::exists(unit, ec)) return vyx::Error::New(fmt::format("service {} already exists", config_.Name));
  fs::create_directories(config_.UnitDir, ec);
  std::string tmp = unit + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << UnitText();
    if (!out.flush()) return vyx::Error::New(fmt::format("write {} failed", unit));
  }
  fs::permissions(tmp, fs::perms(0644), ec);
  if (::rename(tmp.c_str(), unit.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return vyx::Error::New(fmt::format("install {}: {}", unit, std::strerror(errno)));
  }
  // Enabled as systemctl would: a link from the target's wants folder.
  fs::path wants = fs::path(config_.UnitDir) / "multi-user.target.wants";
  fs::create_directories(wants, ec);
  fs::create_symlink(unit, wants / (config_.Name + ".service"), ec);
  if (config_.UnitDir == kDefaultUnitDir) (void)Systemctl("daemon-reload");
  return {};
}

vyx::Error Service::Uninstall() {
  std::string unit = UnitPath();
  std::error_code ec;
  if (!fs::exists(unit, ec)) return vyx::Error::New(fmt::format("service {} is not installed", config_.Name));
  fs::remove(fs::path(config_.UnitDir) / "multi-user.target.wants" / (config_.Name + ".service"), ec);
  if (!fs::remove(unit, ec)) return vyx::Error::New(fmt::format("remove {}: {}", unit, ec.message()));
  if (config_.UnitDir == kDefaultUnitDir) (void)Systemctl("daemon-reload");
  return {};
}

vyx::Error Service::Systemctl(const std::string& verb) const {
  std::string systemctl;
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (::access(p, X_OK) == 0) {
      systemctl = p;
      break;
    }
  }
  if (systemctl.empty()) return vyx::Error::New("systemctl not found");
  std::vector<std::string> args{verb};
  if (verb != "daemon-reload") args.push_back(config_.Name + ".service");
  vyx::Result<vyx::platform::ProcessOutcome> r = vyx::platform::RunProcess(systemctl, args);
  if (!r.ok()) return r.error();
  if (r.value().status != 0) {
    return vyx::Error::New(fmt::format("systemctl {} failed ({}): {}", verb, r.value().status, r.value().output));
  }
  return {};
}

vyx::Error Service::Start() { return Systemctl("start"); }
vyx::Error Service::Stop() { return Systemctl("stop"); }

vyx::Error Service::Run() {
  auto signals = std::make_shared<SignalQueue>(1);
  NotifySignals(signals, {SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  if (vyx::Error e = program_->Start(*this)) {
    StopNotifySignals(signals);
    return e;
  }
  (void)signals->Pop();
  StopNotifySignals(signals);
  return program_->Stop(*this);
}

}  // namespace pylora
