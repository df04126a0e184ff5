// The diagnostics component for its benchmarks: started in a program folder
// of its own, beside the framework and a project index of the benchmark's.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace benchtools {

// The project index of the diagnostics benchmarks: one screen, whose devices
// are Keys().
class ScreenProject : public vyx::Component, public StubProject {
 public:
  static constexpr const char* kComponentId = "go.bench.project";
  static constexpr const char* kScreen = "bench-screen";
  ScreenProject() : vyx::Component(kComponentId) {}
  static std::vector<std::string>& Keys() {
    static std::vector<std::string> keys;
    return keys;
  }
  std::vector<std::string> GetDeviceListInScreen(const std::string& screenId) override {
    return screenId == kScreen ? Keys() : std::vector<std::string>{};
  }
};

struct DiagnosticsServer {
  std::shared_ptr<vyx::IVYXApplication> loader;  // nullptr when it did not start
  std::shared_ptr<vyx::CommandDispatcher> commands;
};

// `Project`, a ScreenProject, serves as the project index, its screen holding
// the devices of `fleet`. The data center answers the application id
// "bench-app". Says on stderr why it did not start.
template <class Project>
DiagnosticsServer StartDiagnostics(const std::filesystem::path& dir, const DeviceChild& fleet) {
  if (fleet.pid < 0) {
    std::fprintf(stderr, "simulated devices did not start\n");
    return {};
  }
  Project::Keys() = fleet.keys;
  // The component reads the runtime file and writes under the data folder.
  MakeProgramFolder(dir);
  vyx::RegisterFrameworkPlugins();
  pylora::RegisterDataCenterPlugin();
  pylora::diagnostics::RegisterDiagnosticsPlugin();
  vyx::PluginInfo p{"go.bench.fakes", "1.0.0", {{Project::kComponentId, "1.0.0", vyx::MakeCreator<Project>(), ""}}};
  (void)vyx::RegisterPlugin(p);
  pylora::SetDataCenterFiles({(dir / "runtime.toml").string(), (dir / "UserConfig").string()});
  std::ofstream(dir / "runtime.toml") << "[Protocol]\n  Version = \"V1.1\"\n";
  DiagnosticsServer server;
  server.loader = StartLoader(LoaderConfig((dir / "bench.log").string(), "ERROR",
                                           fmt::format(R"({{"logRootPath":"{}","taskRecover":true}})",
                                                       (dir / "exception").string()),
                                           fmt::format(R"([[objects.object]]
componentID = "{}"
objectName = "servicehandler.project"
[[objects.object]]
componentID = "go.pylora.servicehandler.screen.diagnostics"
objectName = "servicehandler.diagnostics"
)",
                                                       Project::kComponentId)));
  if (!server.loader) return server;
  auto dc = std::dynamic_pointer_cast<pylora::DataCenter>(vyx::FindObject("datacenter"));
  (void)dc->SetData(pylora::DataCenterMemDataDeviceAppID, std::string("bench-app"));
  server.commands = std::dynamic_pointer_cast<vyx::CommandDispatcher>(vyx::FindObject("commandDispatcher"));
  return server;
}

}  // namespace benchtools
