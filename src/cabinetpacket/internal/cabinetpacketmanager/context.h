// The state the whole cabinet packet component shares: the packet settings
// (read when it is made), the component-wide logger, exception manager and
// configuration (written at object-init and ready), and the three managers
// that serve the interface. The service has one context per process; tests
// make their own.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cabinetpacket/api/model/nerror/nerror.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "common/json/json.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::cabinetpacket {

// The object-init parameter.
struct Config {
  std::string VyxdebuggerObject;  // name of the framework's exception manager
  std::string UserDataPath;  // root of the stored data ("vyxSavePath")
  double MemorySpace = 0;  // storage quota of the packet library, MB

  bool operator==(const Config&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("vyxdebuggerObject", &Config::VyxdebuggerObject),
                        json::Field("vyxSavePath", &Config::UserDataPath),
                        json::Field("memorySpace", &Config::MemorySpace));
  }
};

// The quota used when the parameter gives none (or 0).
inline constexpr double kDefaultMemorySpace = 500;

class DbManager;
class VYXManager;
class RcfgxManager;
class VCabinetManager;

class CabinetContext {
 public:
  // workDir: the folder where packet generation puts its working files and
  // resolves relative paths; empty for the executable's folder.
  explicit CabinetContext(PacketSettings settings = {}, std::string workDir = {});
  ~CabinetContext();
  CabinetContext(const CabinetContext&) = delete;
  CabinetContext& operator=(const CabinetContext&) = delete;

  // The index database; opened at ready.
  DbManager& Db() { return *db_; }
  VYXManager& Vyx() { return *vyx_; }
  RcfgxManager& Rcfgx() { return *rcfgx_; }
  VCabinetManager& VCabinet() { return *vcabinet_; }

  // The packet passwords and unpacking caps; fixed for the context's life.
  const PacketSettings& Settings() const { return settings_; }
  // The working folder of packet generation; fixed for the context's life.
  const std::string& WorkDir() const { return workDir_; }

  // ---- component-wide state ----
  // The component-wide logger; empty until object-init.
  vyx::LoggerPtr Logger() const;
  // The component-wide logger, or the framework's default one before
  // object-init, so that nothing logs through an unset logger.
  vyx::LoggerPtr Log() const;
  void SetLogger(vyx::LoggerPtr logger);

  // The configuration; none until object-init succeeded.
  std::optional<Config> GetConfig() const;
  void SetConfig(Config config);

  std::shared_ptr<vyx::IExceptionManager> ExceptionManager() const;
  void SetExceptionManager(std::shared_ptr<vyx::IExceptionManager> manager);

  // True once ready finished (the index database open, the lists loaded).
  bool IsReady() const;
  void SetReady();

  // Guards of the operations that need the configuration or a ready
  // component: InternalErr "cabinet packet component not ready" before
  // that, logged through the framework's default logger.
  nerror::Result<Config> RequireConfig(std::string_view operation) const;
  nerror::Error RequireReady(std::string_view operation) const;

 private:
  const PacketSettings settings_;
  const std::string workDir_;
  mutable std::mutex mu_;
  vyx::LoggerPtr logger_;
  std::shared_ptr<vyx::IExceptionManager> exceptionManager_;
  std::optional<Config> config_;
  bool ready_ = false;

  std::unique_ptr<DbManager> db_;
  std::unique_ptr<VYXManager> vyx_;
  std::unique_ptr<RcfgxManager> rcfgx_;
  std::unique_ptr<VCabinetManager> vcabinet_;
};

// The process's context, made on first use with the settings file next to
// the executable.
const std::shared_ptr<CabinetContext>& ProcessCabinetContext();

// The process-wide managers (those of the process's context).
VYXManager& GetVyxManager();
RcfgxManager& GetRcfgxManager();
VCabinetManager& GetVCabinetManager();

}  // namespace pylora::cabinetpacket
