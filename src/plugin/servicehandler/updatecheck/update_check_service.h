// The work behind the update check component: the upgrade descriptions and
// their local file, the update states of the server program and of the
// devices, and the pushes to the web clients. The component hands it its
// injected objects and its logger.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/model/device_hw.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/updatecheck/cloud_version.h"
#include "tandrel/common/device.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::updatecheck {

// Where the cloud is and how long things may take; tests shorten the times.
struct UpdateCheckOptions {
  // Host (and port) of the cloud static host serving the descriptions over
  // plain HTTP; empty: the build's setting.
  std::string staticHost;
  // Empty: "Download" in the program's data folder.
  std::string downloadFolder;
  std::chrono::milliseconds fetchTimeout{3000};
  std::chrono::milliseconds probeTimeout{3000};
};

// The build's cloud static host (a deployment setting of the build).
std::string BuildStaticHost();

class UpdateCheckService {
 public:
  explicit UpdateCheckService(UpdateCheckOptions options);
  UpdateCheckService(const UpdateCheckService&) = delete;
  UpdateCheckService& operator=(const UpdateCheckService&) = delete;

  // The component's objects; set at ready, before any route exists.
  struct Parts {
    DataCenter* dataCenter = nullptr;
    WebSocket* push = nullptr;
    vyx::IExceptionManager* exception = nullptr;
    vyx::LoggerPtr log;
  };
  void SetParts(Parts parts);

  // The run step after the routes: the address list, the stored file and
  // the settings.
  void Run();

  // GET cloud-version-info.
  vyx::Error GetCloudVersionInfo(web::Ctx& ctx);
  // Event 20002.
  void HandleWebSocketDisConnect();

  model::UpdateState GetDeviceUpdateState(uint16_t modelId, const std::string& hwVersion,
                                          tandrel::device::EDeviceWorkMode workMode);

  // ---- parts of the request, for tests and the later steps

  // The first address answers at all.
  bool IsOnline();
  // Fetches every description at once under the write lock.
  void FetchDescriptions();
  model::UpdateState GetZQKUpdateState(const std::string& version);
  void PushDeviceUpdateStates();
  std::vector<std::string> ProductUrlList() const;
  std::string DownloadFolder() const;
  std::string CloudVersionFile() const;
  CloudVersionInfo Stored() const;

 private:
  std::optional<CloudVersion> GetProductVersionInfoFromCloud(const std::string& address);
  void LoadCloudVersionFile();
  void LoadCheckUpdateConfig();
  void SaveCloudVersionFile();
  // The one push routine: a data change with an empty device key.
  vyx::Error ReportMessage(const std::string& eventType, const vyx::Result<std::string>& eventData);
  CheckUpdateConfig Config() const;
  vyx::LoggerPtr Log() const;

  const UpdateCheckOptions options_;
  Parts parts_;

  mutable std::mutex settingsMu_;  // the two below
  std::vector<std::string> productUrlList_;
  CheckUpdateConfig checkUpdateConfig_;

  mutable std::shared_mutex cloudVersionInfoLock_;
  CloudVersionInfo cloudVersionInfo_;
};

}  // namespace pylora::updatecheck
