// The coefficient transfer engine: the one object of the process that moves
// correction coefficients between a database and the devices. It holds the
// topology of the screen of the running operation (screen and cabinet
// tables), reads tiles or objects through the V2 or V4 splitter, cuts tiles
// per cabinet, sends packets of the device coefficient API and pushes the
// operation's progress to every web client.
//
// The per-device operations run on the operators' device tasks, all at the
// same time; the progress record, the tables and the download pacing are
// what they share.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/model/correction/cabinet_map.h"
#include "common/model/correction/correction.h"
#include "common/model/correction/progress.h"
#include "common/model/correction/tiling.h"
#include "common/model/correction/topology.h"
#include "common/model/report_msg.h"
#include "common/util/map.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/project/project_api.h"
#include "tandrel/common/cabinet.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace vyx::ws {
class WebSocket;
}

namespace pylora::splitV2 {
class ISplit;
}
namespace pylora::splitV4 {
class ISplit;
}

namespace pylora::correction {

// The most coefficient bytes (before base64) one packet carries either way.
inline constexpr int64_t numberOfBytesPerTransfer = 104857600;

inline constexpr const char* kCoefficientProgressChange = "coefficientProgressChange";
inline constexpr const char* kParseCoefficientDBFileChange = "parseCoefficientDBFileChange";

// Durations and folders of the engine; tests shorten and move them.
struct EngineOptions {
  std::chrono::nanoseconds requestTimeout = CorrectionHttpReqTimeout;
  // Least time between the starts of two downloads, process-wide.
  std::chrono::nanoseconds downloadSpacing = std::chrono::seconds(1);
  // Packet files of downloads; by default "Download/coefficient" in the
  // program's data folder.
  std::string downloadRoot;
};

// The name of a file or folder a screen id or device key becomes part of:
// one path element, not "." or "..". The device folder is the key with its
// first ":" made "-".
bool IsPathElement(std::string_view name);
// Objects of an upload or export packet: as many as fit into the packet
// size, at least one (one object alone may exceed it), at most `count`.
size_t ObjectsPerPacket(uint32_t bytesPerPixel, int64_t maxSize, size_t count);
// Band rows of a screen export packet, one cabinet per output: at least one,
// at most maxH.
int32_t RowsPerPacket(uint32_t bytesPerPixel, size_t outputs, int32_t maxW, int32_t maxH);
std::string DeviceFolderName(std::string_view deviceKey);

class Intermedia {
 public:
  Intermedia(std::shared_ptr<IProject> project, vyx::LoggerPtr logger, std::shared_ptr<vyx::ws::WebSocket> webSocket,
             std::shared_ptr<DataCenter> dataCenter, std::shared_ptr<vyx::IExceptionManager> exception,
             EngineOptions timings = {});
  Intermedia(const Intermedia&) = delete;
  Intermedia& operator=(const Intermedia&) = delete;

  // ---- state of the running operation (set up by the service)
  correction::Progress Progress;
  const std::shared_ptr<CabinetMap> Cabinets = std::make_shared<CabinetMap>();
  pylora::Map<std::string, ScreenInfos> ScreenInfoMap;

  IProject& Project() const { return *project_; }
  vyx::ILogger& Logger() const { return *logger_; }
  vyx::IExceptionManager& Exception() const { return *exception_; }
  bool HasException() const { return exception_ != nullptr; }
  const EngineOptions& Timings() const { return timings_; }

  // Fills the cabinet table with the screen's cabinets from the project index.
  void BuildScreenTopologyCabinets(const std::string& screenId);

  // ---- uploads, one device each; outcomes go to the progress record

  // A screen database, tile by tile, cut per cabinet (or module).
  void UploadScreenCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4, splitV2::ISplit& v2,
                                  const std::string& deviceKey, CoefficientDBVersion version,
                                  CoefficientTypeEnum type, uint32_t bytesPerPixel, int layers,
                                  std::vector<CabinetTemp> cabinets);
  // A cabinet database, object by object, as many objects a packet as fit.
  void UploadCabinetCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4, splitV2::ISplit& v2,
                                   const std::map<std::string, std::string>& objectSerials,
                                   const ObjCorrectionParams& objects, const std::string& deviceKey,
                                   CoefficientDBVersion version, CoefficientTypeEnum type, uint32_t bytesPerPixel);

  // ---- device requests

  // PUT of one packet; the packet goes as soon as its body is made.
  vyx::Error SendCorrectionData(CoefficientTypeEnum type, tandrel::cabinet::CabinetsCoefficient packet,
                                const std::string& deviceKey, int index);
  // An error "invalid deviceKey :<key>" unless the device is in the device
  // table; every device request checks this first.
  vyx::Error CheckDeviceKey(const std::string& deviceKey) const;
  // A request to a device of the device table: the data of its answer
  // envelope, or the coded error of the request. `body` is JSON text.
  vyx::Result<std::string> SendHTTPRequest(const std::string& deviceKey, const std::string& method,
                                           const std::string& path, std::string body,
                                           std::chrono::nanoseconds timeout, const std::string& contentType = {});
  // GET with a JSON body; the answer's data decoded into *reply.
  template <class Request, class Reply>
  vyx::Error GetDeviceData(const std::string& deviceKey, const std::string& path, const Request& body, Reply* reply);
  // PUT of a parameter record.
  template <class Request>
  vyx::Error SetDeviceParam(const std::string& deviceKey, const std::string& path, const Request& body,
                            std::chrono::nanoseconds timeout);

  // ---- pushes
  // Upload percent of a batch, then the progress record for the screen.
  void BatchReportProgress(const std::string& screenId);
  // The progress record for the screen, with the percent as it stands.
  void ExportReportProgress(const std::string& screenId);
  void ReportParseDBFile(const std::vector<CoefficientDBInfo>& infos);

  // ---- downloads, one device each (coefficient exports)

  // Bands of whole cabinets, one cabinet per output in each packet, written
  // as areas of the screen.
  void ExportScreenCorrectionData(int fd, splitV4::ISplit& v4, const std::string& deviceKey,
                                  const std::string& screenId, CoefficientTypeEnum type, uint32_t bytesPerPixel);
  // As many objects a packet as fit, written as objects.
  void ExportCabinetCorrectionData(const std::string& screenId, int fd, CorrectObject objType, splitV4::ISplit& v4,
                                   const ObjCorrectionParams& objects, const std::string& deviceKey,
                                   CoefficientTypeEnum type, const std::vector<int>& intervals);
  // One paced GET whose answer body is saved into the file.
  vyx::Error SendDownloadRequest(const std::string& deviceKey, const std::string& path, const std::string& filePath,
                                 std::string body, std::chrono::nanoseconds timeout);
  // Parser tasks of one device download: 2 when the screen's first device
  // reports correction speed version 1 first, else 1.
  size_t GetHttpNum(const std::string& screenId);
  // "<download root>/<screen>/<ip-port>"; an error for names that are no
  // single path element.
  vyx::Result<std::string> PacketFolder(const std::string& screenId, const std::string& deviceKey);
  // Waits until the last download start is at least the spacing ago, then
  // counts this start; callers queue on the lock while one waits.
  void PaceDownload();

 private:
  vyx::Error GetDeviceDataText(const std::string& deviceKey, const std::string& path, std::string body,
                               std::string* data);
  vyx::Error SetDeviceParamText(const std::string& deviceKey, const std::string& path, std::string body,
                                std::chrono::nanoseconds timeout);
  void PushProgress(const std::string& screenId, bool exportPush);
  // Hands a push to every web client; one the library refuses is logged.
  void Broadcast(const model::ReportMsg& report);
  std::string DownloadRoot();

  std::shared_ptr<IProject> project_;
  vyx::LoggerPtr logger_;
  std::shared_ptr<vyx::ws::WebSocket> webSocket_;
  std::shared_ptr<DataCenter> dataCenter_;
  std::shared_ptr<vyx::IExceptionManager> exception_;
  EngineOptions timings_;

  std::mutex downloadMu_;
  std::chrono::steady_clock::time_point lastDownloadAt_{};
  bool downloaded_ = false;
};

// The process-wide engine: the first call builds it with its arguments,
// every later call returns it and ignores them.
Intermedia& GetIntermediaInstance(std::shared_ptr<IProject> project, vyx::LoggerPtr logger,
                                  std::shared_ptr<vyx::ws::WebSocket> webSocket, std::shared_ptr<DataCenter> dataCenter,
                                  std::shared_ptr<vyx::IExceptionManager> exception);

namespace testing {
// Lets the next GetIntermediaInstance build a new engine (with these
// timings), so that each test's framework objects reach it. The old engine
// must no longer be in use.
void ResetIntermediaInstance(EngineOptions timings = {});
}  // namespace testing

template <class Request, class Reply>
vyx::Error Intermedia::GetDeviceData(const std::string& deviceKey, const std::string& path, const Request& body,
                                     Reply* reply) {
  std::string data;
  if (vyx::Error e = GetDeviceDataText(deviceKey, path, json::Encode(body), &data)) return e;
  if (vyx::Error e = json::Decode(data, reply)) {
    logger_->Error("GetDeviceData json decode failed: {}", e);
    return e;
  }
  return {};
}

template <class Request>
vyx::Error Intermedia::SetDeviceParam(const std::string& deviceKey, const std::string& path, const Request& body,
                                      std::chrono::nanoseconds timeout) {
  return SetDeviceParamText(deviceKey, path, json::Encode(body), timeout);
}

}  // namespace pylora::correction
