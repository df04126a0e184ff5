// The project-document, hardware and download routes of the "V1.1" device
// handler: an import first dissolves the device's pairing on both devices,
// the hardware answer carries the firmware's update state, and the log and
// firmware come as files. The handler hands its parts over per request.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v1_0/device/pairing.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora {
class IUpdateCheck;
}

namespace pylora::proxy::v1_0 {

class DownloadSlots;

struct DocumentParts {
  std::shared_ptr<DataCenter> dataCenter;
  std::shared_ptr<ITransparentProxy> transparent;
  std::shared_ptr<vyx::EventDispatcher> events;
  // None: every device's firmware counts as the newest.
  std::shared_ptr<IUpdateCheck> updateCheck;
  vyx::LoggerPtr log;
  // Bounds each device request but the downloads.
  std::chrono::milliseconds requestTimeout{3000};
  // Bounds a whole download; large images on slow links take long.
  std::chrono::milliseconds downloadTimeout{std::chrono::seconds(900)};
};

class DeviceDocuments {
 public:
  // `downloads`: the log and firmware downloads that may run at once, shared
  // by the handler's requests; none sets no bound.
  explicit DeviceDocuments(DocumentParts parts, std::shared_ptr<DownloadSlots> downloads = nullptr)
      : parts_(std::move(parts)), downloads_(std::move(downloads)) {}

  HandlerResult SetProjectDoc(web::Ctx& ctx);
  HandlerResult SetBackupDoc(web::Ctx& ctx);
  HandlerResult GetHw(web::Ctx& ctx);
  HandlerResult GetLog(web::Ctx& ctx);
  HandlerResult GetFirmware(web::Ctx& ctx);

  // The log file's name for a local time: "arm_log_all_2026-01-02 03:04:05.tar.gz".
  static std::string LogFileName(const std::tm& local);

 private:
  vyx::Result<std::string> Ask(std::string_view method, const std::string& key, std::string_view path,
                               std::string needReportAll = {}) const;
  vyx::Result<BackupData> ReadBackup(const std::string& key) const;
  // Dissolves the pairing named by `data` on the device and its peer.
  vyx::Error Dissolve(const BackupData& data, const std::string& key, const std::string& mac) const;
  vyx::Error DeleteOnDevices(const std::vector<std::string>& keys) const;
  vyx::Error Forward(web::Ctx& ctx) const;
  void Raise(uint32_t code, const std::string& key) const;
  HandlerResult Download(web::Ctx& ctx, std::string_view path, std::string_view name, const std::string& disposition,
                         bool firmware) const;

  DocumentParts parts_;
  std::shared_ptr<DownloadSlots> downloads_;
};

}  // namespace pylora::proxy::v1_0
