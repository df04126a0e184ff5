// The work behind the update check component: the upgrade descriptions and
// their local file, the update states of the server program and of the
// devices, and the pushes to the web clients. The component hands it its
// injected objects and its logger.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/device_hw.h"
#include "common/request/cloud_http.h"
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
  // Progress pushes during a download.
  std::chrono::milliseconds progressPushPeriod{100};
  // A download must bring minBytesPerSpeedCheck in every speedCheckPeriod.
  std::chrono::milliseconds speedCheckPeriod{30000};
  uint64_t minBytesPerSpeedCheck = 0x200000;
  // A transfer may take this long per started MiB.
  std::chrono::milliseconds timeLimitPerMiB{60000};
  // The reachability check's period.
  std::chrono::milliseconds netCheckPeriod{1000};
  // Free bytes of the file system holding the folder; empty: statvfs.
  std::function<vyx::Result<uint64_t>(const std::string& folder)> freeSpace;
};

enum DownloadTaskState : uint8_t { NoDownloadTask = 0, Downloading = 1, DownloadStop = 2, DownloadFinish = 3 };


// The build's cloud static host (a deployment setting of the build).
std::string BuildStaticHost();

class UpdateCheckService : public std::enable_shared_from_this<UpdateCheckService> {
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
  // POST firmware/download and firmware/download/stop.
  vyx::Error DownloadFirmware(web::Ctx& ctx);
  vyx::Error StopDownload(web::Ctx& ctx);
  // POST net-connect/check.
  vyx::Error SetNetConnectCheckEnable(web::Ctx& ctx);
  // Event 20002: the reachability check goes off, a running download stops.
  void HandleWebSocketDisConnect();
  // The program ends: the polling task and a running download end quietly.
  void Shutdown();

  model::UpdateState GetDeviceUpdateState(uint16_t modelId, const std::string& hwVersion,
                                          tandrel::device::EDeviceWorkMode workMode);

  // ---- parts of the request, for tests and the later steps

  // The first address answers at all; `cancelled` may cut the probe short.
  bool IsOnline(std::function<bool()> cancelled = {});
  // Fetches every description at once under the write lock.
  void FetchDescriptions();
  model::UpdateState GetZQKUpdateState(const std::string& version);
  void PushDeviceUpdateStates();
  std::vector<std::string> ProductUrlList() const;
  std::string DownloadFolder() const;
  std::string CloudVersionFile() const;
  CloudVersionInfo Stored() const;

  // ---- packages
  std::optional<std::string> PackagePath(std::string_view address) const;
  // The file exists and the first record of its name has this digest.
  bool IsPackageDownloaded(const std::string& path, const std::string& md5) const;
  // Drops the records of files that are gone.
  void CheckDownloadPackets();
  // "Tirv ZQK <version>_Windows<ext>"; none for a version that could leave the folder.
  std::optional<std::string> ServerPackageName(const std::string& version) const;
  void DeleteZQKPacket(const std::string& version);

  DownloadTaskState TaskState() const;
  bool WaitNoDownloadTask(std::chrono::milliseconds timeout) const;
  bool NetCheckEnabled() const;
  int PollingTasks() const;

 private:
  struct DownloadJob {
    std::string productKey;
    std::string address;
    std::string md5;
    uint64_t size = 0;
    std::string path;
  };

  void RunDownload(const DownloadJob& job);
  // After the Finish push: the record, the pruning and the stored file.
  void Verified(const DownloadJob& job, const std::string& digest);
  void EndDownload();
  void StartWatchdog(uint64_t size);
  void StopWatchdog();
  void Watchdog(uint64_t size);
  // With progressMu_ held.
  void PushProgressLocked();
  void FinalStateLocked(uint8_t state);
  void StopDownloadLocked(uint8_t state);
  vyx::Error RemovePackage(const std::string& path);
  vyx::Result<uint64_t> FreeSpace(const std::string& folder) const;
  void AddPacketRecord(const std::string& name, const std::string& md5);
  void DeleteDownloadPackets(const std::vector<std::string>& names);
  void PrunePackages(const std::string& productKey, const std::string& newPath);

  void StartPolling(uint64_t generation);
  void PollNetState(std::stop_token stop, uint64_t generation);
  // With netMu_ held.
  void DisableNetCheckLocked();

  // The description in the cloud's answer for `address`; none when it holds none.
  std::optional<CloudVersion> GetProductVersionInfoFromCloud(const std::string& address,
                                                             vyx::Result<cloudhttp::Response> answer);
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
  bool cloudHostSet_ = false;  // without a host the addresses name no server
  CheckUpdateConfig checkUpdateConfig_;

  mutable std::shared_mutex cloudVersionInfoLock_;
  CloudVersionInfo cloudVersionInfo_;

  // The download progress; never held together with cloudVersionInfoLock_.
  mutable std::mutex progressMu_;
  mutable std::condition_variable progressCv_;
  DownloadProgressChange downloadInfo_;
  uint64_t downloadedDataSize_ = 0;
  uint64_t speedStartSize_ = 0;
  uint64_t transferOffset_ = 0;
  DownloadTaskState taskState_ = NoDownloadTask;
  std::shared_ptr<std::atomic<bool>> cancel_;  // the transfer's cancel; empty once stopped or ended
  bool timersRunning_ = false;
  bool watchdogRunning_ = false;
  vyx::GuardedTask watchdog_;
  vyx::GuardedTask downloadTask_;
  bool starting_ = false;     // a request between its first check and the task's start
  bool finalPushed_ = false;  // this download's final state went out

  // The reachability check; taken after progressMu_ where both are held.
  std::mutex netRouteMu_;
  mutable std::mutex netMu_;
  std::condition_variable_any netCv_;
  bool netEnable_ = false;
  bool netState_ = false;
  uint64_t netGeneration_ = 0;
  vyx::GuardedTask pollingTask_;
  std::atomic<int> pollingTasks_{0};
};

}  // namespace pylora::updatecheck
