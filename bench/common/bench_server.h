// What the benchmarks of the server's components share: a program folder,
// the framework started on the objects a benchmark names, device records in
// the data center, a project index that knows nothing unless told, and
// simulated devices in a child process of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_tools.h"
#include "plugin/servicehandler/project/project_api.h"
#include "support/devicesim/sim_device.h"

namespace vyx {
class IVYXApplication;
}

namespace pylora {
class DataCenter;
}

namespace benchtools {

// A program folder for the server's components in `dir`: its runtime file
// config/server/runtime.toml (`runtime`, then the program's name), the data
// folder dir/data (through PYLORA_DATA_DIR) and the working folder.
void MakeProgramFolder(const std::filesystem::path& dir, std::string_view runtime = {});

// The loader's configuration: the main log in `logFile` from `level` on
// (none for an empty name); the exception manager with `exceptionParm` as its initParm (none without
// it); the command and event dispatchers and the data center; then
// `objects`, more [[objects.object]] tables.
std::string LoaderConfig(const std::string& logFile, std::string_view level,
                         const std::optional<std::string>& exceptionParm, std::string_view objects = {});
// Starts the framework's loader on `config`; nullptr, after saying why on
// stderr, when it fails.
std::shared_ptr<vyx::IVYXApplication> StartLoader(const std::string& config);

// The device at ip:port in the data center's device list, keyed "ip:port".
void PutDevice(pylora::DataCenter& dc, const std::string& ip, uint16_t port, const std::string& protocolVersion = {},
               bool online = false);

// A project index without projects: no screens, no devices; lookups of a
// device or screen give empty records.
class StubProject : public pylora::IProject {
 public:
  vyx::Result<pylora::tandrel::device::DeviceInfo> GetDeviceInfo(const std::string& deviceKey) override;
  std::optional<pylora::model::DeviceInfo> GetDeviceInfoFromMap(const std::string& deviceKey) override;
  std::vector<std::string> GetDeviceListInScreen(const std::string& screenId) override;
  vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string& screenId) override;
  vyx::Result<pylora::model::ScreensInfo> GetScreenInfo(const std::string& deviceKey,
                                                        pylora::model::CabinetInfoType cabinets,
                                                        pylora::model::CabinetInfoType pageCorrection) override;
  std::vector<std::string> GetScreenListInProject(const std::string& projectId) override;
  std::map<std::string, std::vector<std::string>> GetScreenMap() override;
  vyx::Error SaveProjectDocData(const std::string& path, const std::string& projectId) override;
  pylora::correction::ScreenInfos ScreenTopologyCabinets(const std::string& screenId) override;
  pylora::correction::ScreenInfos SortScreenCanvasRect(const std::string& screenId) override;
  vyx::Error UpdateProjectDocData(const std::string& path, const std::vector<std::string>& deviceKeys,
                                  bool onlineMode) override;
};

// Simulated devices in a child process, so that their threads and buffers
// stay out of this process's figures.
struct DeviceChild : Forked {
  // In the order of the addresses.
  std::vector<uint16_t> ports;
  std::vector<std::string> keys;  // "ip:port"
};

// Starts a simulated device on each address in a child, each with what
// `attach` gives it (kept while the child runs); then `serve` runs in the
// child with its ends of the pipes and those objects, by default until this
// process closes its end. pid -1 when a device did not start.
template <class Api>
DeviceChild StartDeviceChild(
    const std::vector<std::string>& ips,
    const std::function<std::unique_ptr<Api>(size_t index, devicesim::SimDevice& device)>& attach,
    const std::function<void(int in, int out, std::vector<std::unique_ptr<Api>>& apis)>& serve = {}) {
  DeviceChild child;
  static_cast<Forked&>(child) = Fork([&](int in, int out) {
    std::vector<std::unique_ptr<devicesim::SimDevice>> devices;
    std::vector<std::unique_ptr<Api>> apis;
    for (size_t i = 0; i < ips.size(); ++i) {
      devices.push_back(std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{ips[i]}));
      if (devices.back()->Start()) return 2;
      apis.push_back(attach(i, *devices.back()));
      uint16_t port = devices.back()->Port();
      if (!WriteExactly(out, &port, sizeof port)) return 3;
    }
    if (serve) {
      serve(in, out, apis);
    } else {
      WaitForClose(in);
    }
    apis.clear();
    devices.clear();
    return 0;
  });
  for (size_t i = 0; child.pid > 0 && i < ips.size(); ++i) {
    uint16_t port = 0;
    if (!ReadExactly(child.fromChild, &port, sizeof port)) {
      EndForked(child);
      child.pid = -1;
      break;
    }
    child.ports.push_back(port);
    child.keys.push_back(ips[i] + ":" + std::to_string(port));
  }
  return child;
}

}  // namespace benchtools
