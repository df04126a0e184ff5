#include "cabinetpacket/internal/cabinetpacketmanager/context.h"

#include <filesystem>

#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/virtual_cabinet/vcabinet_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::cabinetpacket {

namespace {
constexpr std::string_view kNotReady = "cabinet packet component not ready";

nerror::Error NotReady(std::string_view operation) {
  vyx::DefaultLogger()->Error("{}: {}", operation, kNotReady);
  return nerror::OrvikErr(nerror::InternalErr, kNotReady);
}

std::string ProgramFolder() {
  vyx::Result<std::string> exe = vyx::platform::ExecutablePath();
  return exe.ok() ? std::filesystem::path(exe.value()).parent_path().string() : ".";
}
}  // namespace

CabinetContext::CabinetContext(PacketSettings settings, std::string workDir)
    : settings_(std::move(settings)),
      workDir_(workDir.empty() ? ProgramFolder() : std::move(workDir)),
      db_(std::make_unique<DbManager>([this] { return Log(); })),
      vyx_(std::make_unique<VYXManager>(*this)),
      rcfgx_(std::make_unique<RcfgxManager>(*this)),
      vcabinet_(std::make_unique<VCabinetManager>(*this)) {}

CabinetContext::~CabinetContext() = default;

vyx::LoggerPtr CabinetContext::Logger() const {
  std::lock_guard lock(mu_);
  return logger_;
}

vyx::LoggerPtr CabinetContext::Log() const {
  {
    std::lock_guard lock(mu_);
    if (logger_) return logger_;
  }
  return vyx::DefaultLogger();
}

void CabinetContext::SetLogger(vyx::LoggerPtr logger) {
  std::lock_guard lock(mu_);
  logger_ = std::move(logger);
}

std::optional<Config> CabinetContext::GetConfig() const {
  std::lock_guard lock(mu_);
  return config_;
}

void CabinetContext::SetConfig(Config config) {
  std::lock_guard lock(mu_);
  config_ = std::move(config);
}

std::shared_ptr<vyx::IExceptionManager> CabinetContext::ExceptionManager() const {
  std::lock_guard lock(mu_);
  return exceptionManager_;
}

void CabinetContext::SetExceptionManager(std::shared_ptr<vyx::IExceptionManager> manager) {
  std::lock_guard lock(mu_);
  exceptionManager_ = std::move(manager);
}

bool CabinetContext::IsReady() const {
  std::lock_guard lock(mu_);
  return ready_;
}

void CabinetContext::SetReady() {
  std::lock_guard lock(mu_);
  ready_ = true;
}

nerror::Result<Config> CabinetContext::RequireConfig(std::string_view operation) const {
  std::optional<Config> config = GetConfig();
  if (!config) return NotReady(operation);
  return *config;
}

nerror::Error CabinetContext::RequireReady(std::string_view operation) const {
  if (!IsReady()) return NotReady(operation);
  return {};
}

const std::shared_ptr<CabinetContext>& ProcessCabinetContext() {
  // Made once, never destroyed: objects may outlive static destruction.
  static const auto* context = [] {
    vyx::Result<PacketSettings> settings = LoadPacketSettings(DefaultPacketSettingsPath());
    if (!settings.ok()) {
      vyx::DefaultLogger()->Warn("{}; vyx packet files can be neither read nor written", settings.error());
    }
    return new std::shared_ptr<CabinetContext>(std::make_shared<CabinetContext>(std::move(settings.value())));
  }();
  return *context;
}

VYXManager& GetVyxManager() { return ProcessCabinetContext()->Vyx(); }
RcfgxManager& GetRcfgxManager() { return ProcessCabinetContext()->Rcfgx(); }
VCabinetManager& GetVCabinetManager() { return ProcessCabinetContext()->VCabinet(); }

}  // namespace pylora::cabinetpacket
