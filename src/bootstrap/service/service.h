// The service layer: install and uninstall write or remove a systemd unit,
// start and stop ask systemctl, and a plain run stays in the foreground until
// a termination signal arrives.
#pragma once

#include <functional>
#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// Names the folder units are installed into (tests point it at a temporary one).
inline constexpr const char* kUnitDirEnv = "PYLORA_SYSTEMD_UNIT_DIR";
inline constexpr const char* kDefaultUnitDir = "/etc/systemd/system";

struct ServiceConfig {
  std::string Name = "Pylora";
  std::string DisplayName = "Pylora";
  std::string Description;
  std::string Executable;  // absolute path; the running executable when empty
  std::string UnitDir;     // $PYLORA_SYSTEMD_UNIT_DIR or /etc/systemd/system when empty
};

class Service;

// The program a service runs: Start returns at once, Stop ends it.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  virtual vyx::Error Start(Service& service) = 0;
  virtual vyx::Error Stop(Service& service) = 0;
};

class Service {
 public:
  static vyx::Result<std::unique_ptr<Service>> New(ServiceConfig config, ServiceProgram* program);

  // Writes the unit (enabled for the multi-user target); fails when it exists.
  vyx::Error Install();
  vyx::Error Uninstall();
  vyx::Error Start();
  vyx::Error Stop();
  // Calls Start, waits for SIGINT, SIGTERM, SIGHUP or SIGQUIT, calls Stop.
  vyx::Error Run();

  const ServiceConfig& Config() const { return config_; }
  std::string UnitPath() const;
  // The unit file's text.
  std::string UnitText() const;

 private:
  Service(ServiceConfig config, ServiceProgram* program) : config_(std::move(config)), program_(program) {}
  vyx::Error Systemctl(const std::string& verb) const;

  ServiceConfig config_;
  ServiceProgram* program_;
};

}  // namespace pylora
