#include "bench_server.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace benchtools {

void MakeProgramFolder(const std::filesystem::path& dir, std::string_view runtime) {
  std::filesystem::create_directories(dir / "config/server");
  std::ofstream(dir / "config/server/runtime.toml") << runtime << "[PyloraPath]\n  ProgramName = \"pylora\"\n";
  ::setenv("PYLORA_DATA_DIR", (dir / "data").c_str(), 1);
  std::filesystem::current_path(dir);
}

std::string LoaderConfig(const std::string& logFile, std::string_view level,
                         const std::optional<std::string>& exceptionParm, std::string_view objects) {
  std::string config;
  if (!logFile.empty()) {
    config = fmt::format(R"(
[[appender]]
name = "main"
type = "file"
filename = "{}"
[[logger]]
group = ""
minlevel = "{}"
maxlevel = "FATAL"
  [[logger.rule]]
  minlevel = "{}"
  maxlevel = "FATAL"
  layout = "[%D %T] [%L] (%S) %M"
  appenderName = "main"
)",
                         logFile, level, level);
  }
  if (exceptionParm) {
    config += fmt::format(R"([[objects.object]]
componentID = "go.vyx.vyxexcep"
objectName = "exception"
initParm = '{}'
)",
                          *exceptionParm);
  }
  config += R"([[objects.object]]
componentID = "go.vyx.commandDispatcher"
objectName = "commandDispatcher"
[[objects.object]]
componentID = "go.vyx.eventDispatcher"
objectName = "eventDispatcher"
[[objects.object]]
componentID = "go.pylora.datacenter"
objectName = "datacenter"
)";
  config += objects;
  return config;
}

std::shared_ptr<vyx::IVYXApplication> StartLoader(const std::string& config) {
  auto loader = std::dynamic_pointer_cast<vyx::IVYXApplication>(vyx::CreateObject(vyx::kApplicationId));
  if (!loader) {
    std::fprintf(stderr, "no loader\n");
    return nullptr;
  }
  if (vyx::Error e = loader->Start(config)) {
    std::fprintf(stderr, "framework: %s\n", e.Text().c_str());
    return nullptr;
  }
  return loader;
}

void PutDevice(pylora::DataCenter& dc, const std::string& ip, uint16_t port, const std::string& protocolVersion,
               bool online) {
  pylora::model::Device record;
  record.IP = ip;
  record.APIPort = std::to_string(port);
  record.DeviceKey = fmt::format("{}:{}", ip, port);
  record.ProtocolVersion = protocolVersion;
  if (online) record.OnlineStatus = pylora::model::Online;
  (void)dc.SetData(pylora::DataCenterMemDataDeviceInfo, record, {record.DeviceKey});
}

vyx::Result<pylora::tandrel::device::DeviceInfo> StubProject::GetDeviceInfo(const std::string&) {
  return pylora::tandrel::device::DeviceInfo{};
}
std::optional<pylora::model::DeviceInfo> StubProject::GetDeviceInfoFromMap(const std::string&) { return std::nullopt; }
std::vector<std::string> StubProject::GetDeviceListInScreen(const std::string&) { return {}; }
vyx::Result<std::string> StubProject::GetMinSnDeviceDeviceInScreen(const std::string&) { return std::string(); }
vyx::Result<pylora::model::ScreensInfo> StubProject::GetScreenInfo(const std::string&, pylora::model::CabinetInfoType,
                                                                   pylora::model::CabinetInfoType) {
  return pylora::model::ScreensInfo{};
}
std::vector<std::string> StubProject::GetScreenListInProject(const std::string&) { return {}; }
std::map<std::string, std::vector<std::string>> StubProject::GetScreenMap() { return {}; }
vyx::Error StubProject::SaveProjectDocData(const std::string&, const std::string&) { return {}; }
pylora::correction::ScreenInfos StubProject::ScreenTopologyCabinets(const std::string&) { return {}; }
pylora::correction::ScreenInfos StubProject::SortScreenCanvasRect(const std::string&) { return {}; }
vyx::Error StubProject::UpdateProjectDocData(const std::string&, const std::vector<std::string>&, bool) { return {}; }

}  // namespace benchtools
