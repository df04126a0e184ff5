#include "plugin/servicehandler/correction/intermedia.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/correction/text.h"
#include "common/model/report_msg.h"
#include "common/request/request.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora::correction {

namespace {

using Clock = std::chrono::steady_clock;

rectu32::Rectangle ToU32(const tandrel::Rect& r) {
  return {{static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height)},
          {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y)}};
}

tandrel::Rect ToRect(const rectu32::Rectangle& r) {
  return {static_cast<int32_t>(r.point.px), static_cast<int32_t>(r.point.py), static_cast<int32_t>(r.size.w),
          static_cast<int32_t>(r.size.h)};
}

}  // namespace

size_t ObjectsPerPacket(uint32_t bytesPerPixel, int64_t maxSize, size_t count) {
  double n = std::floor(static_cast<double>(numberOfBytesPerTransfer) / static_cast<double>(bytesPerPixel) /
                        static_cast<double>(maxSize));
  if (n >= static_cast<double>(count)) return count;
  // The packet loop advances even when one object alone exceeds the size.
  return std::max<size_t>(1, static_cast<size_t>(n));
}

int32_t RowsPerPacket(uint32_t bytesPerPixel, size_t outputs, int32_t maxW, int32_t maxH) {
  double rows = std::floor(static_cast<double>(numberOfBytesPerTransfer) / static_cast<double>(bytesPerPixel) /
                           static_cast<double>(outputs) / static_cast<double>(maxW));
  if (rows >= static_cast<double>(maxH)) return maxH;
  return std::max<int32_t>(1, static_cast<int32_t>(rows));
}

Intermedia::Intermedia(std::shared_ptr<IProject> project, vyx::LoggerPtr logger,
                       std::shared_ptr<vyx::ws::WebSocket> webSocket, std::shared_ptr<DataCenter> dataCenter,
                       std::shared_ptr<vyx::IExceptionManager> exception, EngineOptions timings)
    : project_(std::move(project)),
      logger_(logger ? std::move(logger) : vyx::DefaultLogger()),
      webSocket_(std::move(webSocket)),
      dataCenter_(std::move(dataCenter)),
      exception_(std::move(exception)),
      timings_(timings) {}

namespace {
std::mutex engineMu;
// Built on the first call; it lives as long as the process (tests replace it).
Intermedia* processEngine = nullptr;
EngineOptions nextTimings;
}  // namespace

Intermedia& GetIntermediaInstance(std::shared_ptr<IProject> project, vyx::LoggerPtr logger,
                                  std::shared_ptr<vyx::ws::WebSocket> webSocket, std::shared_ptr<DataCenter> dataCenter,
                                  std::shared_ptr<vyx::IExceptionManager> exception) {
  std::lock_guard lock(engineMu);
  if (processEngine == nullptr) {
    processEngine = new Intermedia(std::move(project), std::move(logger), std::move(webSocket), std::move(dataCenter),
                                   std::move(exception), nextTimings);
  }
  return *processEngine;
}

namespace testing {
void ResetIntermediaInstance(EngineOptions timings) {
  std::lock_guard lock(engineMu);
  delete processEngine;
  processEngine = nullptr;
  nextTimings = timings;
}
}  // namespace testing

void Intermedia::BuildScreenTopologyCabinets(const std::string& screenId) {
  ScreenInfos screen = project_->ScreenTopologyCabinets(screenId);
  for (const auto& device : screen.DevScreenInfos) {
    for (const auto& canvas : device.Canvases) {
      for (const auto& cabinet : canvas.Cabinets) Cabinets->SetCabinet(cabinet);
    }
  }
}

// ---- screen upload ----------------------------------------------------------

void Intermedia::UploadScreenCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4,
                                            splitV2::ISplit& v2, const std::string& deviceKey,
                                            CoefficientDBVersion version, CoefficientTypeEnum type,
                                            uint32_t bytesPerPixel, int layers, std::vector<CabinetTemp> cabinets) {
  auto start = Clock::now();
  logger_->Info("UploadScreenCorrectionData deviceKey:{} pixelNum:{} cabinetList:{}", deviceKey, bytesPerPixel,
                json::Encode(cabinets));
  if (cabinets.empty()) {
    logger_->Info("cabinetList is zero");
    return;
  }
  if (bytesPerPixel == 0) {
    Progress.SetStatus(Fail);
    logger_->Error("pixelNum or maxW is zero");
    return;
  }
  std::stable_sort(cabinets.begin(), cabinets.end(), [](const CabinetTemp& a, const CabinetTemp& b) {
    return std::tie(a.Rect.y, a.Rect.x) < std::tie(b.Rect.y, b.Rect.x);
  });
  std::optional<ScreenInfos> screen = ScreenInfoMap.Find(screenId);
  if (!screen) {
    logger_->Error("UploadScreenCorrectionData get screen {} failed", screenId);
    Progress.SetStatus(Fail);
    return;
  }
  TileMap tiles = GetScreenDBSplitRectMap(*screen, cabinets);

  for (const auto& [tile, list] : tiles) {
    if (list.empty()) continue;
    tandrel::Rect tileRect = ToRect(tile);
    vyx::Result<Bytes> area = version == V2Version ? v2.SplitTargetAreaCoefficient(type, tileRect)
                                                   : v4.SplitTargetAreaCoefficient(fd, type, tileRect);
    if (!area.ok()) {
      Progress.SetStatus(Fail);
      logger_->Error("split target area failed,area: {}, coefficientType {}, err {}", json::Encode(tileRect),
                     static_cast<uint16_t>(type), area.error());
      return;
    }
    tandrel::cabinet::CabinetsCoefficient packet;
    for (const CabinetTemp& cabinet : list) {
      std::optional<rectu32::Rectangle> piece = tile.RelativeIn(ToU32(cabinet.Rect));
      if (!piece) continue;
      vyx::Result<Bytes> bytes = v4.CutTargetAreaCoefficient(area.value(), ToRect(*piece), type, layers,
                                                             tandrel::Size{static_cast<int32_t>(tile.size.w),
                                                                           static_cast<int32_t>(tile.size.h)});
      if (!bytes.ok()) {
        Progress.SetStatus(Fail);
        logger_->Error("split target area failed,area: {},err {}", json::Encode(*piece), bytes.error());
        return;
      }
      // The piece's place in its cabinet; a module adds its offset.
      tandrel::cabinet::RegionCoefficient region;
      region.Region.size = piece->size;
      region.Region.point.px = tile.point.px + piece->point.px - static_cast<uint32_t>(cabinet.Rect.x) +
                               static_cast<uint32_t>(cabinet.RelativePosition.x);
      region.Region.point.py = tile.point.py + piece->point.py - static_cast<uint32_t>(cabinet.Rect.y) +
                               static_cast<uint32_t>(cabinet.RelativePosition.y);
      region.CoefficientBase64 = Base64Encode(bytes.value());
      bytes.value() = Bytes();  // only the base64 text stays
      packet.push_back({cabinet.CabinetId, std::vector<tandrel::cabinet::RegionCoefficient>{std::move(region)}});
      Progress.Add(piece->size.w * piece->size.h);
    }
    area.value() = Bytes();  // the tile is cut; its bytes go before the packet is sent
    if (!packet.empty()) {
      if (vyx::Error e = SendCorrectionData(type, std::move(packet), deviceKey, 0)) {
        logger_->Error("SendCorrectionData failed,err {}", e);
        Progress.SetStatus(Fail);
      }
    }
    logger_->Info("ProcessedPixelNum : {},TotalPixelNum: {} ", Progress.ProcessedPixelNum(), Progress.TotalPixelNum());
    // Another device's failure ends this one after its current packet.
    if (Progress.Status() == Fail) return;
  }
  // Every packet of the device has arrived.
  Progress.RemoveSuccessDeviceKey(deviceKey);
  logger_->Info("UploadScreenCorrectionData deviceKey:{} takes {}", deviceKey, ElapsedText(Clock::now() - start));
}

// ---- cabinet upload ---------------------------------------------------------

void Intermedia::UploadCabinetCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4,
                                             splitV2::ISplit& v2,
                                             const std::map<std::string, std::string>& objectSerials,
                                             const ObjCorrectionParams& objects, const std::string& deviceKey,
                                             CoefficientDBVersion version, CoefficientTypeEnum type,
                                             uint32_t bytesPerPixel) {
  (void)screenId;
  logger_->Info("UploadCabinetCorrectionData deviceKey:{} pixelNum:{} objects:{}", deviceKey, bytesPerPixel,
                objects.ObjParams.size());
  if (bytesPerPixel == 0 || objects.MaxSize == 0) {
    Progress.SetStatus(Fail);
    logger_->Error("pixelNum or dstObjParam.MaxSize is zero");
    return;
  }
  const size_t count = objects.ObjParams.size();
  const size_t n = ObjectsPerPacket(bytesPerPixel, objects.MaxSize, count);
  logger_->Info("UploadCabinetCorrectionData get n:{}", n);

  for (size_t first = 0; first < count; first += n) {
    tandrel::cabinet::CabinetsCoefficient packet;
    size_t last = std::min(count, first + n);
    for (size_t i = first; i < last; ++i) {
      const ObjCorrectionParam& object = objects.ObjParams[i];
      auto serial = objectSerials.find(object.ID);
      if (serial == objectSerials.end()) {
        logger_->Error("impossible branch, {} no exist", object.ID);
        return;
      }
      tandrel::cabinet::CabinetCoefficient cabinet;
      cabinet.CabinetID = CabinetIDOfModule(object.ID);
      cabinet.CoefficientList.emplace();
      for (const auto& want : tandrel::Items(object.CorrectionBaseData.CoefficientList)) {
        vyx::Result<Bytes> bytes = version == V2Version
                                       ? v2.SplitTargetObjCoefficient(type, serial->second, ToRect(want.Region))
                                       : v4.SplitTargetObjCoefficient(fd, type, serial->second);
        if (!bytes.ok()) {
          Progress.SetStatus(Fail);
          logger_->Error("split target obj failed,area: {},err {}", serial->second, bytes.error());
          return;
        }
        logger_->Info("split target obj {} bytes:{}", serial->second, bytes.value().size());
        cabinet.CoefficientList->push_back({want.Region, Base64Encode(bytes.value())});
      }
      packet.push_back(std::move(cabinet));
    }
    if (packet.empty()) continue;
    if (Progress.Status() == Fail) return;
    if (vyx::Error e = SendCorrectionData(type, std::move(packet), deviceKey, 0)) {
      logger_->Error("SendCorrectionData failed,err {}", e);
      Progress.SetStatus(Fail);
    }
    Progress.Add(static_cast<uint32_t>(last - first));
    logger_->Info("ProcessedPixelNum : {},TotalPixelNum: {} ", Progress.ProcessedPixelNum(), Progress.TotalPixelNum());
    if (Progress.Status() == Fail) return;
  }
  // Every packet of the device has arrived.
  Progress.RemoveSuccessDeviceKey(deviceKey);
}

// ---- device requests --------------------------------------------------------

vyx::Error Intermedia::SendCorrectionData(CoefficientTypeEnum type, tandrel::cabinet::CabinetsCoefficient packet,
                                          const std::string& deviceKey, int index) {
  auto start = Clock::now();
  std::string path = GetCoefficientUrl(type);
  std::string body = json::Encode(packet);
  packet = {};  // only the body stays while it travels
  vyx::Result<std::string> sent = SendHTTPRequest(deviceKey, "PUT", path, std::move(body), timings_.requestTimeout);
  if (!sent.ok()) {
    vyx::Error e = vyx::Error::Wrap(
        sent.error(), fmt::format("send to device[{}] {} packet failed: {}", deviceKey, index + 1, sent.error()));
    logger_->Error("{}", e);
    return e;
  }
  logger_->Info("send to device[{}] {} packet success, takes {}", deviceKey, index, ElapsedText(Clock::now() - start));
  return {};
}

vyx::Error Intermedia::CheckDeviceKey(const std::string& deviceKey) const {
  if (!dataCenter_ || !dataCenter_->GetData(DataCenterMemDataDeviceInfo, {deviceKey}).ok()) {
    return vyx::Error::New("invalid deviceKey :" + deviceKey);
  }
  return {};
}

vyx::Result<std::string> Intermedia::SendHTTPRequest(const std::string& deviceKey, const std::string& method,
                                                     const std::string& path, std::string body,
                                                     std::chrono::nanoseconds timeout,
                                                     const std::string& contentType) {
  auto start = Clock::now();
  if (vyx::Error e = CheckDeviceKey(deviceKey)) {
    logger_->Error("SendHTTPRequest {}", e);
    return e;
  }
  HTTPContext request;
  request.URL = deviceKey + path;
  request.Method = method;
  request.ContentType = contentType.empty() ? "application/json" : contentType;
  request.Data = std::move(body);
  request.Timeout = timeout;
  vyx::Result<std::string> data = request.Request();
  request.Data.reset();
  if (!data.ok()) {
    logger_->Error("SendHTTPRequest request failed: {}", data.error());
    return data.error();
  }
  logger_->Info("SendHTTPRequest takes {}",
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return data;
}

vyx::Error Intermedia::GetDeviceDataText(const std::string& deviceKey, const std::string& path, std::string body,
                                         std::string* data) {
  vyx::Result<std::string> answer = SendHTTPRequest(deviceKey, "GET", path, std::move(body), timings_.requestTimeout);
  if (!answer.ok()) {
    vyx::Error e = vyx::Error::Wrap(answer.error(),
                                    fmt::format("GetDeviceData sendHTTPRequest failed: {}", answer.error()));
    logger_->Error("{}", e);
    return e;
  }
  *data = std::move(answer.value());
  return {};
}

vyx::Error Intermedia::SetDeviceParamText(const std::string& deviceKey, const std::string& path, std::string body,
                                          std::chrono::nanoseconds timeout) {
  vyx::Result<std::string> answer = SendHTTPRequest(deviceKey, "PUT", path, std::move(body), timeout);
  if (!answer.ok()) {
    logger_->Error("send request error: {}", answer.error());
    logger_->Error("device[{}] request failed", deviceKey);
    return answer.error();
  }
  return {};
}

// ---- pushes -----------------------------------------------------------------

void Intermedia::Broadcast(const model::ReportMsg& report) {
  if (!webSocket_) return;
  if (vyx::Error e = webSocket_->Broadcast(model::EncodePush("", report))) {
    logger_->Error("push {} lost: {}", report.EventType, e);
  }
}

void Intermedia::PushProgress(const std::string& screenId, bool exportPush) {
  Progress.SetScreenID(screenId);
  ProgressView view = Progress.Snapshot();
  vyx::Result<std::string> data = json::TryEncode(view);
  if (!data.ok()) {
    logger_->Error("report coefficient Progress marshal error :{}", data.error());
    return;
  }
  model::ReportMsg report{"pylora", kCoefficientProgressChange, json::RawMessage{data.value()}};
  Broadcast(report);
  if (exportPush) {
    logger_->Info("Export report coefficient progress: {}", data.value());
  } else {
    logger_->Info("report coefficient progress: {}", data.value());
  }
}

void Intermedia::BatchReportProgress(const std::string& screenId) {
  Progress.SetPercent(Progress.CalCurrentProgress());
  PushProgress(screenId, false);
}

void Intermedia::ExportReportProgress(const std::string& screenId) { PushProgress(screenId, true); }

void Intermedia::ReportParseDBFile(const std::vector<CoefficientDBInfo>& infos) {
  vyx::Result<std::string> data = json::TryEncode(infos);
  if (!data.ok()) {
    logger_->Error("Parse Coefficient DBFile marshal error :{}", data.error());
    return;
  }
  model::ReportMsg report{"pylora", kParseCoefficientDBFileChange, json::RawMessage{data.value()}};
  Broadcast(report);
}

void Intermedia::PaceDownload() {
  std::lock_guard lock(downloadMu_);
  if (downloaded_) {
    auto next = lastDownloadAt_ + timings_.downloadSpacing;
    // Held while waiting, so later downloads queue behind this one.
    if (Clock::now() < next) std::this_thread::sleep_until(next);
  }
  lastDownloadAt_ = Clock::now();
  downloaded_ = true;
}

}  // namespace pylora::correction
