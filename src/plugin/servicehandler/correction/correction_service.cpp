#include "plugin/servicehandler/correction/correction_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <typeindex>
#include <unordered_map>

#include <fmt/format.h>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/correction/text.h"
#include "common/model/orvik_error.h"
#include "common/request/device_http_client.h"
#include "common/request/request.h"
#include "common/util/file.h"
#include "plugin/servicehandler/correction/engine_task.h"
#include "plugin/servicehandler/correction/glimit/glimit.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxcore/bounded_queue.h"
#include "vyxcbb/vyxcore/bounded_tasks.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::correction {

namespace {

using Clock = std::chrono::steady_clock;

int64_t MicrosSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

bool HoldsMultilayer(const CoefficientDBInfo& info) {
  if (!info.CoefficientType) return false;
  for (auto t : *info.CoefficientType) {
    if (t == MultilayerCoefficientType) return true;
  }
  return false;
}

template <class F>
struct AtExit {
  F f;
  ~AtExit() { f(); }
};
template <class F>
AtExit(F) -> AtExit<F>;

// Deletes a converted copy when the operation ends.
struct RemoveCopy {
  std::string copy;
  ~RemoveCopy() {
    if (!copy.empty()) ::unlink(copy.c_str());
  }
};

}  // namespace

std::string DataTypeName(const std::any& data) {
  if (!data.has_value()) return "<nil>";
  static const std::unordered_map<std::type_index, std::string> names = {
      {typeid(std::string), "string"},
      {typeid(const char*), "string"},
      {typeid(std::vector<uint8_t>), "[]uint8"},
      {typeid(std::vector<std::string>), "[]string"},
      {typeid(std::nullptr_t), "<nil>"},
      {typeid(bool), "bool"},
      {typeid(int), "int"},
      {typeid(int8_t), "int8"},
      {typeid(int16_t), "int16"},
      {typeid(int64_t), "int64"},
      {typeid(uint8_t), "uint8"},
      {typeid(uint16_t), "uint16"},
      {typeid(uint32_t), "uint32"},
      {typeid(uint64_t), "uint64"},
      {typeid(float), "float32"},
      {typeid(double), "float64"},
      {typeid(json::RawMessage), "json.RawMessage"},
      {typeid(ParseDBFileReqParam), "model.ParseDBFileReqParam"},
      {typeid(UploadScreenCoefficientReqParam), "model.UploadScreenCoefficientReqParam"},
      {typeid(BatchUploadCoefficientReqParam), "model.BatchUploadCoefficientReqParam"},
      {typeid(CabinetUploadCoefficientParam), "model.CabinetUploadCoefficientParam"},
      {typeid(ExportScreenCoefficientReqParam), "model.ExportScreenCoefficientReqParam"},
      {typeid(CabinetExportCoefficientParam), "model.CabinetExportCoefficientParam"},
  };
  auto it = names.find(std::type_index(data.type()));
  if (it != names.end()) return it->second;
  return json::detail::Demangle(data.type());
}

vyx::Error DataTypeError(const std::any& data) {
  return vyx::Error::New("assert msg data to model.CorrectionParam failed, actual type:" + DataTypeName(data));
}

CorrectionService::CorrectionService(Intermedia& engine, vyx::LoggerPtr logger, ServiceTimings timings)
    : engine_(engine), log_(logger ? std::move(logger) : vyx::DefaultLogger()), timings_(timings) {}

vyx::HandleResult CorrectionService::Exclusive(const std::function<vyx::HandleResult()>& handler) {
  std::unique_lock lock(operationMu_, std::try_to_lock);
  if (!lock.owns_lock()) {
    log_->Error("{}", kOperationRunning);
    return WarpFastMessage(InternalErr, nullptr, vyx::Error::New(kOperationRunning));
  }
  return handler();
}

// ---- version and frame ------------------------------------------------------

CoefficientDBVersion CorrectionService::MakeSureDBVersion(const std::string& path) {
  splitV4::DBSplitter probe;
  if (probe.IsV4DB(path)) {
    log_->Info("db is v4");
    return V4Version;
  }
  if (probe.IsV2DB(path)) {
    log_->Info("db is v2");
    return V2Version;
  }
  log_->Info("db is v3");
  return V3Version;
}

vyx::Error CorrectionService::Template(const std::string& screenId, const std::string& path, OperationType type,
                                       const Body& body) {
  auto start = Clock::now();
  (void)screenId;
  std::error_code ec;
  if (type == Export && !std::filesystem::exists(path, ec)) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      std::string text = fmt::format("template Create db failed: open {}: {}", path, std::strerror(errno));
      log_->Info("{}", text);
      return vyx::Error::New(text);
    }
    ::close(fd);
  }
  // A FIFO or a device would hold the probes, the converter and the database
  // open for ever; a missing file is left to the steps below.
  if (IsExist(path)) {
    if (vyx::Error e = CheckClientReadPath("path", path)) {
      log_->Info("open coefficient db failed: {}", e);
      return OrvikErr(OpenFileFailed, e.Text());
    }
  }
  splitV4::DBSplitter v4;
  splitV2::DBSplitter v2;
  CoefficientDBVersion version = MakeSureDBVersion(path);
  dbVersion_.store(version);
  engine_.Progress.Reset(type);

  RemoveCopy converted;
  std::string openPath = path;
  int fd = 0;
  if (type == Upload && version == V3Version) {
    log_->Info("start convert db...");
    vyx::Result<std::string> copy = v4.ConvertDB(path);
    if (!copy.ok()) {
      std::string text = fmt::format("template convert db failed: {}", copy.error());
      log_->Info("{}", text);
      return OrvikErr(EncodeFailed, text);
    }
    log_->Info("convert db success");
    openPath = copy.value();
    if (openPath != path) converted.copy = openPath;
  }
  if (version == V2Version) {
    if (!v2.OpenDB(path)) return OrvikErr(EncodeFailed, "open db failed");
  } else {
    vyx::Result<int> opened = v4.OpenDB(openPath);
    if (!opened.ok()) {
      log_->Info("open coefficient db failed: {}", opened.error());
      return OrvikErr(OpenFileFailed, opened.error().Text());
    }
    fd = opened.value();
  }
  // Closed on every way out, a throwing body included, before the copy goes.
  AtExit close{[&] {
    if (version == V2Version) {
      v2.CloseDB();
    } else if (vyx::Error e = v4.CloseDB(fd)) {
      log_->Info("close coefficient db failed: {}", e);
    }
  }};

  log_->Info("template OpenDB------>   finish .... {}", MillisSince(start));
  log_->Info("template fn start");
  vyx::Error err = body(fd, v4, v2);
  if (err) {
    engine_.Progress.SetStatus(Fail);
    log_->Error("template do func failed: {}", err);
    return err;
  }
  log_->Info("template fn------>   finish .... {}", MillisSince(start));
  engine_.Progress.SetPercent(ProgressFinishPercent);
  engine_.Progress.SetStatus(End);
  return {};
}

void CorrectionService::MakeScreenInfo(const std::string& screenId) {
  ScreenInfos screen = engine_.Project().SortScreenCanvasRect(screenId);
  log_->Debug("makeScreenInfo screenInfos:{}", json::Encode(screen));
  engine_.ScreenInfoMap.ForceReplace(screenId, screen);
  engine_.BuildScreenTopologyCabinets(screenId);
  if (log_->Enabled(vyx::Level::Debug)) {
    std::vector<CabinetInfo> table;
    engine_.Cabinets->Foreach([&](const CabinetInfo& c) {
      table.push_back(c);
      return true;
    });
    log_->Debug("makeScreenInfo cabinetMap:{}", json::Encode(table));
  }
}

vyx::Error CorrectionService::DeleteCoefficientCacheInDevice(const std::string& screenId) {
  std::vector<std::string> keys = engine_.Project().GetDeviceListInScreen(screenId);
  for (const std::string& key : keys) log_->Info("deleteCoefficientCacheInDevice deviceKey:{}", key);
  // Every device at once, a bounded number at a time.
  vyx::ForEachBounded(keys.size(), vyx::kDefaultFanOut, [&](size_t i) {
    std::string url = "http://" + keys[i] + kCacheDeletePath;
    if (vyx::Error e = CheckDeviceRequest("POST", url)) {
      log_->Error("deleteCoefficientCacheInDevice GetFirmware NewRequest failed: {}", e);
      return;
    }
    vyx::Result<DeviceHttpResponse> answer =
        SharedDeviceHttpClient().Send("POST", url, {}, std::nullopt, timings_.cacheDeleteTimeout, kSmallAnswerLimit);
    if (!answer.ok()) log_->Error("Error sending request:{}", answer.error());
  });
  return {};
}

// ---- command 84 -------------------------------------------------------------

vyx::Result<CoefficientDBInfo> CorrectionService::AnalysisV4(const std::string& path, CoefficientDBVersion version) {
  auto start = Clock::now();
  splitV4::DBSplitter v4;
  RemoveCopy converted;
  std::string openPath = path;
  if (version == V3Version) {
    log_->Info("start convert db...");
    vyx::Result<std::string> copy = v4.ConvertDB(path);
    if (!copy.ok()) {
      std::string text = fmt::format("template convert db failed: {}", copy.error());
      log_->Info("{}", text);
      return OrvikErr(DecodeFailed, text);
    }
    log_->Info("convert db success");
    log_->Info("parseDBFile ConvertDB ------>   finish .... {}", MicrosSince(start));
    openPath = copy.value();
    if (openPath != path) converted.copy = openPath;
  }
  vyx::Result<int> fd = v4.OpenDB(openPath);
  if (!fd.ok()) {
    log_->Info("open coefficient db failed: {}", fd.error());
    return OrvikErr(OpenFileFailed, fd.error().Text());
  }
  struct Close {
    splitV4::DBSplitter& v4;
    int fd;
    vyx::ILogger& log;
    ~Close() {
      if (vyx::Error e = v4.CloseDB(fd)) log.Info("close coefficient db failed: {}", e);
    }
  } close{v4, fd.value(), *log_};

  log_->Info("parseDBFile OpenDB ------>   finish .... {}", MicrosSince(start));
  vyx::Result<CoefficientDBInfo> info = v4.AnalyticDB(fd.value());
  if (!info.ok()) {
    log_->Info("analytic db failed: {}", info.error());
    return {info.value(), OrvikErr(EncodeFailed, info.error().Text())};
  }
  log_->Info("parseDBFile dbInfo {}", json::Encode(info.value()));
  log_->Info("parseDBFile AnalyticDB ------>   finish .... {}", MicrosSince(start));
  if (HoldsMultilayer(info.value())) {
    vyx::Result<std::vector<int>> intervals = v4.GetLayerIntervalList(fd.value());
    if (!intervals.ok()) {
      log_->Info("GetLayerIntervalList failed: {}", intervals.error());
      return {info.value(), OrvikErr(EncodeFailed, intervals.error().Text())};
    }
    info.value().MultilayerNum = static_cast<int64_t>(intervals.value().size());
  }
  return info;
}

vyx::Result<CoefficientDBInfo> CorrectionService::AnalysisV2(const std::string& path) {
  auto start = Clock::now();
  splitV2::DBSplitter v2;
  if (!v2.OpenDB(path)) {
    log_->Info("open db failed: {}", "open db failed");
    return OrvikErr(OpenFileFailed, "open db failed");
  }
  struct Close {
    splitV2::DBSplitter& v2;
    ~Close() { v2.CloseDB(); }
  } close{v2};
  log_->Info("analysisV2DB OpenDB ------>   finish .... {}", MillisSince(start));
  vyx::Result<CoefficientDBInfo> info = v2.AnalyticDB();
  if (!info.ok()) {
    log_->Info("analytic db failed: {}", info.error());
    return {info.value(), OrvikErr(EncodeFailed, info.error().Text())};
  }
  log_->Info("analysisV2DB AnalyticDB ------>   finish .... {}", MillisSince(start));
  if (HoldsMultilayer(info.value())) {
    vyx::Result<int> layers = v2.GetMultiLayerSize();
    if (!layers.ok()) {
      log_->Info("GetMultiLayerSize failed: {}", layers.error());
      return {info.value(), OrvikErr(EncodeFailed, layers.error().Text())};
    }
    info.value().MultilayerNum = layers.value();
  }
  return info;
}

CoefficientDBInfo CorrectionService::ParseOne(const std::string& path, vyx::Error* error) {
  // Only an existing regular file reaches the probes, the converter or the database.
  if (vyx::Error e = CheckClientReadPath("path", path)) {
    log_->Info("open coefficient db failed: {}", e);
    CoefficientDBInfo out;
    out.FilePath = path;
    out.ParseResult = false;
    if (error) *error = OrvikErr(OpenFileFailed, e.Text());
    return out;
  }
  CoefficientDBVersion version = MakeSureDBVersion(path);
  vyx::Result<CoefficientDBInfo> info = version == V2Version ? AnalysisV2(path) : AnalysisV4(path, version);
  CoefficientDBInfo out = std::move(info.value());
  out.FilePath = path;
  out.ParseResult = info.ok();
  if (error) *error = info.error();
  return out;
}

vyx::HandleResult CorrectionService::ParseDBFile(const vyx::MessagePtr& message) {
  auto start = Clock::now();
  const auto* given = message->DataAs<std::vector<std::string>>();
  const std::vector<std::string> paths = given ? *given : std::vector<std::string>{};

  // Room for every result, so no parse task waits to deliver one.
  vyx::BoundedQueue<CoefficientDBInfo> results(paths.size());
  std::vector<CoefficientDBInfo> all;
  EngineTask collector(engine_, [&] {
    std::vector<CoefficientDBInfo> group;
    while (std::optional<CoefficientDBInfo> info = results.Pop()) {
      group.push_back(*info);
      all.push_back(std::move(*info));
      if (group.size() == 5) {
        engine_.ReportParseDBFile(group);
        group.clear();
      }
    }
    if (!group.empty()) engine_.ReportParseDBFile(group);
    log_->Info("parseDBFile report end!");
  });

  {
    GLimit limit(kParseLimit);
    for (const std::string& path : paths) {
      limit.Run([this, &results, path] {
        vyx::Error err;
        CoefficientDBInfo info = ParseOne(path, &err);
        if (err) log_->Info("parseDBFile {} failed: {}", vyx::Quote(path), vyx::Quote(err.Text()));
        results.Push(std::move(info));
      });
    }
    limit.Wait();
  }
  results.Close();
  collector.Join();
  log_->Info("parseDBFile finish ------>   start .... {}", MicrosSince(start));
  std::this_thread::sleep_for(timings_.parseReplyPause);
  std::optional<std::vector<CoefficientDBInfo>> reply;
  if (!all.empty()) reply = std::move(all);
  return WarpFastMessage(Success, std::move(reply));
}

}  // namespace pylora::correction
