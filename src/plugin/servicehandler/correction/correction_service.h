// The work of the correction service component, free of the framework's
// lifecycle: the commands' handlers, the check of their data, the version of
// a database file, the operation frame every upload and export runs in, the
// screen tables, the clearing of the devices' coefficient cache and the parse
// of database files (command 84).
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/model/correction/correction.h"
#include "plugin/servicehandler/correction/intermedia.h"
#include "plugin/servicehandler/project/project_api.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/message.h"

namespace pylora::splitV2 {
class DBSplitter;
}
namespace pylora::splitV4 {
class DBSplitter;
}

namespace pylora::correction {

// Settings of the service; tests shorten the durations.
struct ServiceTimings {
  // Pause of command 84 before it answers, so the last push goes first.
  std::chrono::milliseconds parseReplyPause{60};
  std::chrono::nanoseconds cacheDeleteTimeout = CorrectionHttpReqTimeout;
  // Period of the upload and export progress tickers.
  std::chrono::milliseconds tickerPeriod{1000};
};

inline constexpr const char* kCacheDeletePath = "/api/v1/device/correctionop/cabinets/coefficient/cache/delete";
inline constexpr const char* kOperationRunning = "a correction operation is already running";
// Parse tasks at once.
inline constexpr size_t kParseLimit = 10;

// The name a data value's type has in the refusal of a command's data.
std::string DataTypeName(const std::any& data);
// The refusal of data that is not the command's record.
vyx::Error DataTypeError(const std::any& data);

class CorrectionService {
 public:
  // The operation's body: the open V4 database's handle number (0 for a V2
  // database), and both splitters.
  using Body = std::function<vyx::Error(int fd, splitV4::DBSplitter& v4, splitV2::DBSplitter& v2)>;

  CorrectionService(Intermedia& engine, vyx::LoggerPtr logger, ServiceTimings timings = {});

  // ---- commands (replies through WarpFastMessage)
  vyx::HandleResult ParseDBFile(const vyx::MessagePtr& message);
  vyx::HandleResult UploadScreenCoefficient(const vyx::MessagePtr& message);
  vyx::HandleResult BatchUploadScreenCoefficient(const vyx::MessagePtr& message);
  vyx::HandleResult UploadCabinetCoefficient(const vyx::MessagePtr& message);
  vyx::HandleResult ExportScreenCoefficient(const vyx::MessagePtr& message);
  vyx::HandleResult ExportCabinetCoefficient(const vyx::MessagePtr& message);

  // Runs `handler` for an operation command under the one operation lock;
  // a second operation while one runs is refused at once with code 3.
  vyx::HandleResult Exclusive(const std::function<vyx::HandleResult()>& handler);
  // The command's record, or null after logging the refusal.
  template <class T>
  const T* CommandData(const vyx::MessagePtr& message) const;

  // ---- operations of the commands
  CoefficientDBVersion MakeSureDBVersion(const std::string& path);
  // Creates a missing export target, detects the version, resets the
  // progress record, opens (converting a V3 upload), runs the body, closes.
  vyx::Error Template(const std::string& screenId, const std::string& path, OperationType type, const Body& body);
  void MakeScreenInfo(const std::string& screenId);
  // One POST per device of the screen, in parallel, joined.
  vyx::Error DeleteCoefficientCacheInDevice(const std::string& screenId);
  // One file of command 84 (version detection and analysis).
  CoefficientDBInfo ParseOne(const std::string& path, vyx::Error* error = nullptr);

  CoefficientDBVersion DBVersion() const { return dbVersion_.load(); }
  Intermedia& Engine() { return engine_; }

 private:
  // ---- uploads and exports
  vyx::Error UploadScreenDBCoefficient(const std::string& screenId, const std::string& path,
                                       const std::vector<CoefficientTypeEnum>& types, CorrectObject objType,
                                       const std::vector<DeviceCabinetModules>& cabinetModules);
  vyx::Error UploadCabinetDBCoefficient(const std::vector<CabinetInfos>& idList, CorrectObject objType,
                                        const std::vector<CoefficientTypeEnum>& types, const std::string& path);
  vyx::Error ExportScreenDBCoefficient(const std::string& screenId, const std::string& path,
                                       const std::vector<CoefficientTypeEnum>& types);
  vyx::Error ExportCabinetDBCoefficient(const std::vector<DeviceCabinetModules>& cabinetModules,
                                        CorrectObject objType, const std::vector<CoefficientTypeEnum>& types,
                                        const std::string& path);
  // The screens of a device of the device table.
  vyx::Result<model::ScreensInfo> AskScreens(const std::string& deviceKey);
  vyx::Result<std::vector<int>> GetScreenLayerIntervalList(const std::string& screenId);
  // An export runs on a file of its own beside the target, renamed over the
  // target when it succeeded.
  vyx::HandleResult ExportReply(const std::function<vyx::Error(const std::string& work)>& exportTo,
                                const std::string& target, const std::function<void()>& onSuccess);

  vyx::Result<CoefficientDBInfo> AnalysisV4(const std::string& path, CoefficientDBVersion version);
  vyx::Result<CoefficientDBInfo> AnalysisV2(const std::string& path);

  Intermedia& engine_;
  vyx::LoggerPtr log_;
  ServiceTimings timings_;
  std::atomic<CoefficientDBVersion> dbVersion_{V4Version};
  std::mutex operationMu_;
};

template <class T>
const T* CorrectionService::CommandData(const vyx::MessagePtr& message) const {
  const T* record = message->DataAs<T>();
  if (record == nullptr) log_->Error("{}", DataTypeError(message->GetData()));
  return record;
}

}  // namespace pylora::correction
