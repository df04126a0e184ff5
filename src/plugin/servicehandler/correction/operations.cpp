// Commands 85 to 89: uploads of a screen, a batch or single cabinets from a
// database to the devices, and exports of a screen or single cabinets from
// the devices into a new database.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/correction/text.h"
#include "common/model/orvik_error.h"
#include "common/request/request.h"
#include "common/util/file.h"
#include "plugin/servicehandler/correction/correction_service.h"
#include "plugin/servicehandler/correction/engine_task.h"
#include "plugin/servicehandler/correction/operators.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::correction {

namespace {

using Clock = std::chrono::steady_clock;

const char* kParamInvalid = "uploadCabinetDBCoefficient param is invalid";

bool HoldsMultilayer(const std::vector<CoefficientTypeEnum>& types) {
  return std::find(types.begin(), types.end(), MultilayerCoefficientType) != types.end();
}

// A progress ticker: `tick` every period until it answers false or the
// ticker goes out of scope.
class Ticker {
 public:
  Ticker(Intermedia& engine, std::chrono::milliseconds period, std::function<bool()> tick) {
    auto body = [this, period, tick = std::move(tick)](std::stop_token stop) {
      std::mutex m;
      std::unique_lock lock(m);
      for (;;) {
        if (cv_.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) return;
        if (!tick()) return;
      }
    };
    task_.emplace(engine, vyx::TaskFunction(body));
  }

 private:
  std::condition_variable_any cv_;
  std::optional<EngineTask> task_;  // after cv_: it goes first
};

std::unique_ptr<Ticker> UploadTicker(Intermedia& engine, std::chrono::milliseconds period, const std::string& screenId,
                                     size_t types) {
  return std::make_unique<Ticker>(engine, period, [&engine, screenId, types] {
    if (engine.Progress.CompletedType() == static_cast<int64_t>(types)) return false;
    if (engine.Progress.SingleFileProgress() >= 0.9) return false;
    engine.Progress.SetSingleFileProgress(engine.Progress.SingleFileProgress() + 0.05);
    engine.BatchReportProgress(screenId);
    return true;
  });
}

std::unique_ptr<Ticker> ExportTicker(Intermedia& engine, std::chrono::milliseconds period, const std::string& screenId,
                                     size_t types) {
  return std::make_unique<Ticker>(engine, period, [&engine, screenId, types] {
    if (engine.Progress.CompletedType() == static_cast<int64_t>(types)) return false;
    if (!engine.Progress.StepPercent(ExportPercentStep, DoingPercent)) return false;
    engine.ExportReportProgress(screenId);
    return true;
  });
}

ObjCorrectionParam Object(std::string sn, std::string id, uint64_t cid, uint32_t x, uint32_t y, uint32_t w,
                          uint32_t h) {
  tandrel::cabinet::CabinetCoefficient base;
  base.CabinetID = cid;
  base.CoefficientList = std::vector<tandrel::cabinet::RegionCoefficient>{{{{w, h}, {x, y}}, ""}};
  return {std::move(sn), std::move(id), std::move(base)};
}

std::vector<std::string> KeysOf(const DeviceObjects& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  return keys;
}

// ---- targets -----------------------------------------------------------------

uint32_t GetPixelCount(Intermedia& engine, vyx::ILogger& log, const std::string& screenId, CorrectObject objType,
                       const std::vector<DeviceCabinetModules>& modules, size_t types) {
  uint32_t count = 0;
  switch (objType) {
    case ScreenType: {
      if (screenId == "invalidScreenID") {
        log.Error("ScreenType getPixelCount screenID is InvalidScreenID");
        return 0;
      }
      std::optional<ScreenInfos> screen = engine.ScreenInfoMap.Find(screenId);
      if (!screen) {
        log.Error("getPixelCount get screen {} failed", screenId);
        return 0;
      }
      count = static_cast<uint32_t>(screen->RectSize.width) * static_cast<uint32_t>(screen->RectSize.height);
      break;
    }
    case CabinetType:
      for (const auto& entry : modules) {
        for (uint64_t id : entry.CabinetIDs) {
          auto [c, found] = engine.Cabinets->GetCabinet(id);
          if (found) count += static_cast<uint32_t>(c.Size.width) * static_cast<uint32_t>(c.Size.height);
        }
      }
      break;
    case ModulesType:
      for (const auto& entry : modules) {
        for (const std::string& moduleId : entry.ModuleIDs) {
          auto [c, found] = engine.Cabinets->GetCabinet(CabinetIDOfModule(moduleId));
          if (!found) continue;
          for (const auto& m : c.ModuleInfo) {
            if (m.ID == moduleId) count += m.Width * m.Height;
          }
        }
      }
      break;
    default:
      return 0;
  }
  return count * static_cast<uint32_t>(types);
}

vyx::Result<DeviceCabinets> GetUploadScreenCoefficientMap(Intermedia& engine, vyx::ILogger& log,
                                                          const std::string& screenId, CorrectObject objType,
                                                          const std::vector<DeviceCabinetModules>& modules) {
  DeviceCabinets map;
  std::set<uint64_t> cabinetIds;
  std::set<std::string> moduleIds;
  for (const auto& entry : modules) {
    cabinetIds.insert(entry.CabinetIDs.begin(), entry.CabinetIDs.end());
    moduleIds.insert(entry.ModuleIDs.begin(), entry.ModuleIDs.end());
  }
  auto whole = [](const CabinetInfo& c) {
    return CabinetTemp{c.CabinetID, {c.AbsolutePosition.x, c.AbsolutePosition.y, c.Size.width, c.Size.height}, {0, 0}};
  };
  switch (objType) {
    case ScreenType:
      if (screenId.empty()) return vyx::Error::New("invalid screenID");
      engine.Cabinets->Foreach([&](const CabinetInfo& c) {
        if (c.ScreenID == screenId) map[c.DeviceKey].push_back(whole(c));
        return true;
      });
      break;
    case CabinetType:
      engine.Cabinets->Foreach([&](const CabinetInfo& c) {
        if (cabinetIds.contains(c.CabinetID)) {
          log.Debug("getUploadScreenCoefficientMap cabinet:{}", json::Encode(c));
          map[c.DeviceKey].push_back(whole(c));
        }
        return true;
      });
      break;
    case ModulesType:
      engine.Cabinets->Foreach([&](const CabinetInfo& c) {
        for (const auto& m : c.ModuleInfo) {
          if (!moduleIds.contains(m.ID)) continue;
          auto mx = static_cast<int32_t>(m.X), my = static_cast<int32_t>(m.Y);
          map[c.DeviceKey].push_back({c.CabinetID,
                                      {c.AbsolutePosition.x + mx, c.AbsolutePosition.y + my,
                                       static_cast<int32_t>(m.Width), static_cast<int32_t>(m.Height)},
                                      {mx, my}});
        }
        return true;
      });
      break;
    default:
      log.Error("unknown object type:{}", static_cast<int>(objType));
      return map;
  }
  log.Debug("get deviceCabinetMap: {}", json::Encode(map));
  return map;
}

vyx::Result<DeviceObjects> GetUploadCabinetCoefficientMap(Intermedia& engine, vyx::ILogger& log,
                                                          CorrectObject objType, const ObjectSerials& serials) {
  if (objType != CabinetType && objType != ModulesType) {
    vyx::Error e = vyx::Error::New(fmt::format("unsupport objType: {}", static_cast<int>(objType)));
    log.Error("{}", e);
    return e;
  }
  DeviceObjects map;
  engine.Cabinets->Foreach([&](const CabinetInfo& c) {
    ObjCorrectionParams& device = map[c.DeviceKey];
    if (objType == CabinetType) {
      std::string id = std::to_string(c.CabinetID);
      if (serials.contains(id)) {
        device.ObjParams.push_back(Object(c.CabinetSN, id, c.CabinetID, 0, 0, static_cast<uint32_t>(c.Size.width),
                                          static_cast<uint32_t>(c.Size.height)));
        device.MaxSize = std::max<int64_t>(device.MaxSize, int64_t{c.Size.width} * c.Size.height);
      }
    } else {
      for (const auto& m : c.ModuleInfo) {
        if (!serials.contains(m.ID)) continue;
        device.ObjParams.push_back(Object(m.Flag, m.ID, c.CabinetID, static_cast<uint32_t>(m.X),
                                          static_cast<uint32_t>(m.Y), m.Width, m.Height));
        device.MaxSize = std::max<int64_t>(device.MaxSize, int64_t{m.Width} * m.Height);
      }
    }
    return true;
  });
  // Devices with nothing to send are no part of the operation.
  std::erase_if(map, [](const auto& entry) { return entry.second.ObjParams.empty(); });
  log.Info("getUploadCabinetCoefficientMap p:{}", map.size());
  return map;
}

DeviceObjects GetOperateCabinetCoefficientMap(Intermedia& engine, vyx::ILogger& log, CorrectObject objType,
                                              const std::vector<uint64_t>& cabinetIds,
                                              const std::vector<std::string>& moduleIds) {
  DeviceObjects map;
  if (objType == CabinetType) {
    for (uint64_t id : cabinetIds) {
      auto [c, found] = engine.Cabinets->GetCabinet(id);
      if (!found) continue;
      ObjCorrectionParams& device = map[c.DeviceKey];
      std::string sn = c.CabinetSN.empty() ? std::to_string(c.CabinetID) : c.CabinetSN;
      device.ObjParams.push_back(Object(sn, "", c.CabinetID, 0, 0, static_cast<uint32_t>(c.Size.width),
                                        static_cast<uint32_t>(c.Size.height)));
      device.MaxSize = std::max<int64_t>(device.MaxSize, int64_t{c.Size.width} * c.Size.height);
    }
  } else if (objType == ModulesType) {
    for (const std::string& moduleId : moduleIds) {
      auto [c, found] = engine.Cabinets->GetCabinet(CabinetIDOfModule(moduleId));
      if (!found) continue;
      auto m = std::find_if(c.ModuleInfo.begin(), c.ModuleInfo.end(),
                            [&](const JSONModuleFlag& f) { return f.ID == moduleId; });
      if (m == c.ModuleInfo.end()) continue;
      ObjCorrectionParams& device = map[c.DeviceKey];
      device.ObjParams.push_back(Object(m->Flag.empty() ? moduleId : m->Flag, "", c.CabinetID,
                                        static_cast<uint32_t>(m->X), static_cast<uint32_t>(m->Y), m->Width,
                                        m->Height));
      device.MaxSize = std::max<int64_t>(device.MaxSize, int64_t{m->Width} * m->Height);
    }
  } else {
    log.Error("unsupport object type:{}", static_cast<int>(objType));
  }
  log.Info("get deviceCabinetMap:{}", map.size());
  return map;
}

std::vector<std::string> KeyList(Intermedia& engine) {
  std::optional<std::vector<std::string>> keys = engine.Progress.FileDeviceKeyList();
  return keys ? *keys : std::vector<std::string>{};
}

}  // namespace

// ---- uploads -----------------------------------------------------------------

vyx::Error CorrectionService::UploadScreenDBCoefficient(const std::string& screenId, const std::string& path,
                                                        const std::vector<CoefficientTypeEnum>& types,
                                                        CorrectObject objType,
                                                        const std::vector<DeviceCabinetModules>& cabinetModules) {
  auto start = Clock::now();
  engine_.Cabinets->Reset();
  MakeScreenInfo(screenId);
  engine_.Progress.SetSingleFileProgress(0);
  engine_.Progress.SetCompletedType(0);
  log_->Info("uploadScreenCoefficient makeScreenInfo------>   finish .... {}", MillisSince(start));
  std::vector<std::string> keys = engine_.Project().GetDeviceListInScreen(screenId);
  log_->Info("uploadScreenCoefficient GetDeviceListInScreen------>   finish .... {}", MillisSince(start));

  return Template(screenId, path, Upload, [&](int fd, splitV4::DBSplitter& v4, splitV2::DBSplitter& v2) -> vyx::Error {
    engine_.Progress.SetFileDeviceKeyList(keys);
    engine_.Progress.SetTotalPixelNum(GetPixelCount(engine_, *log_, screenId, objType, cabinetModules, types.size()));
    log_->Info("uploadScreenCoefficient getPixelCount------>   finish .... {}", MillisSince(start));
    vyx::Result<DeviceCabinets> map = GetUploadScreenCoefficientMap(engine_, *log_, screenId, objType, cabinetModules);
    if (!map.ok()) {
      log_->Error("getUploadScreenCoefficientMap failed: {}", map.error());
      return map.error();
    }
    auto ticker = UploadTicker(engine_, timings_.tickerPeriod, screenId, types.size());
    for (CoefficientTypeEnum type : types) {
      NewCoefficientOperator(type, engine_)->UploadScreenCorrectionData(screenId, fd, v4, v2, DBVersion(), map.value());
      if (engine_.Progress.Status() == Fail) return vyx::Error::New("upload screen Correction Data failed");
      engine_.Progress.AddCompletedType();
    }
    log_->Info("uploadScreenCoefficient UploadScreenCorrectionData------>   finish .... {}", MillisSince(start));
    return {};
  });
}

vyx::Result<model::ScreensInfo> CorrectionService::AskScreens(const std::string& deviceKey) {
  if (vyx::Error e = engine_.CheckDeviceKey(deviceKey)) {
    log_->Error("{}", e);
    return e;
  }
  vyx::Result<model::ScreensInfo> screens = engine_.Project().GetScreenInfo(deviceKey, model::NoNeedCabinetInfo, 0);
  if (screens.ok()) log_->Debug("screens of {}: {}", deviceKey, json::Encode(screens.value()));
  return screens;
}

vyx::Error CorrectionService::UploadCabinetDBCoefficient(const std::vector<CabinetInfos>& idList,
                                                         CorrectObject objType,
                                                         const std::vector<CoefficientTypeEnum>& types,
                                                         const std::string& path) {
  engine_.Progress.SetSingleFileProgress(0);
  engine_.Progress.SetCompletedType(0);
  engine_.Cabinets->Reset();
  if (idList.empty() || idList.front().SnInfos.empty()) return vyx::Error::New(kParamInvalid);
  vyx::Result<model::ScreensInfo> screens = AskScreens(idList.front().DeviceKey);
  if (!screens.ok()) return screens.error();
  const CabinetSnInfo& first = idList.front().SnInfos.front();
  uint64_t cabinetId = 0;
  if (objType == ModulesType) {
    cabinetId = CabinetIDOfModule(first.ModuleID);
  } else if (objType == CabinetType) {
    cabinetId = first.CabinetID;
  } else {
    return vyx::Error::New("objType is invalid");
  }
  const std::string screenId = GetScreenID(cabinetId, tandrel::Items(screens.value().Screens));
  log_->Info("uploadCabinetDBCoefficient cabinetID:{},screenID:{}", cabinetId, screenId);
  MakeScreenInfo(screenId);

  return Template(screenId, path, Upload, [&](int fd, splitV4::DBSplitter& v4, splitV2::DBSplitter& v2) -> vyx::Error {
    log_->Info("uploadCabinetDBCoefficient start,param:{}", json::Encode(idList));
    ObjectSerials serials;
    for (const auto& entry : idList) {
      for (const auto& item : entry.SnInfos) {
        std::string key = objType == ModulesType ? item.ModuleID : std::to_string(item.CabinetID);
        log_->Debug("uploadCabinetDBCoefficient item:{} originSN:{} targetSN:{}", key, item.OriginSN, item.TargetSN);
        serials[key] = item.TargetSN;
      }
    }
    log_->Info("uploadCabinetDBCoefficient objectMap:{}", json::Encode(serials));
    vyx::Result<DeviceObjects> map = GetUploadCabinetCoefficientMap(engine_, *log_, objType, serials);
    if (!map.ok()) {
      log_->Error("get Upload Cabinet Coefficient Map failed: {}", map.error());
      return map.error();
    }
    engine_.Progress.SetFileDeviceKeyList(KeysOf(map.value()));
    engine_.Progress.SetTotalPixelNum(static_cast<uint32_t>(serials.size() * types.size()));
    auto ticker = UploadTicker(engine_, timings_.tickerPeriod, screenId, types.size());
    for (CoefficientTypeEnum type : types) {
      NewCoefficientOperator(type, engine_)
          ->UploadCabinetCorrectionData(screenId, fd, v4, v2, DBVersion(), map.value(), serials);
      if (engine_.Progress.Status() == Fail) return vyx::Error::New("upload Cabinet Correction Data failed");
      engine_.Progress.AddCompletedType();
    }
    return {};
  });
}

vyx::HandleResult CorrectionService::UploadScreenCoefficient(const vyx::MessagePtr& message) {
  auto start = Clock::now();
  const auto* param = CommandData<UploadScreenCoefficientReqParam>(message);
  if (!param) return WarpFastMessage(EncodeFailed, nullptr, DataTypeError(message->GetData()));
  log_->Info("param data is {}", json::Encode(*param));
  engine_.Progress.BatchUploadReset(Upload);
  if (vyx::Error e = UploadScreenDBCoefficient(param->ScreenID, param->CoefficientDBPath, param->CoefficientType,
                                               param->ObjType, param->CabinetModules)) {
    return WarpFastMessage(SendFailed, KeyList(engine_), e);
  }
  log_->Info("uploadScreenCoefficient ------>   finish .... {}", MillisSince(start));
  ::malloc_trim(0);
  return WarpFastMessage(Success, nullptr);
}

vyx::HandleResult CorrectionService::BatchUploadScreenCoefficient(const vyx::MessagePtr& message) {
  auto start = Clock::now();
  const auto* param = message->DataAs<BatchUploadCoefficientReqParam>();
  log_->Info("coefficient params : {}", param ? json::Encode(*param) : std::string("<nil>"));
  if (!param) {
    log_->Error("{}", DataTypeError(message->GetData()));
    return WarpFastMessage(EncodeFailed, nullptr, DataTypeError(message->GetData()));
  }
  engine_.Progress.BatchUploadReset(Upload);
  engine_.Progress.SetTotalDBFileNum(static_cast<int64_t>(param->CoefficientDBInfos.size()));
  engine_.Progress.SetStatus(Doing);

  for (const CoefficientDBInfos& file : param->CoefficientDBInfos) {
    engine_.Progress.SetSingleFileStatus(Fail);
    vyx::Error parseError;
    CoefficientDBInfo info = ParseOne(file.FilePath, &parseError);
    if (parseError) {
      log_->Error(" parsing correction file failed {}", parseError);
      continue;
    }
    vyx::Error err;
    switch (param->CorrectionMode) {
      case ScreenType:
        err = UploadScreenDBCoefficient(param->ScreenID, file.FilePath, file.CoefficientType, ScreenType,
                                        file.CabinetModules);
        break;
      case CabinetType:
      case ModulesType:
        err = info.CorrectObject == ScreenType
                  ? UploadScreenDBCoefficient(param->ScreenID, file.FilePath, file.CoefficientType,
                                              param->CorrectionMode, file.CabinetModules)
                  : UploadCabinetDBCoefficient(file.IDList, param->CorrectionMode, file.CoefficientType,
                                               file.FilePath);
        break;
      default:
        // Nothing to upload: no error, and the file is not counted.
        engine_.Progress.SetSingleFileStatus(End);
        continue;
    }
    engine_.Progress.AddCompletedFile();
    if (err) {
      log_->Error("batchUploadScreenCoefficient {} failed: {}", file.FilePath, err);
      engine_.Progress.SetSingleFileProgress(1);
    } else {
      engine_.Progress.SetSingleFileStatus(End);
    }
  }
  engine_.Progress.SetStatus(End);
  engine_.BatchReportProgress(param->ScreenID);
  ::malloc_trim(0);
  log_->Info("uploadScreenCoefficient ------>   finish  {}", MillisSince(start));
  return WarpFastMessage(engine_.Progress.SingleFileStatus() == Fail ? SendFailed : Success, nullptr);
}

vyx::HandleResult CorrectionService::UploadCabinetCoefficient(const vyx::MessagePtr& message) {
  auto start = Clock::now();
  const auto* param = CommandData<CabinetUploadCoefficientParam>(message);
  if (!param) return WarpFastMessage(EncodeFailed, nullptr, DataTypeError(message->GetData()));
  engine_.Progress.BatchUploadReset(Upload);
  if (vyx::Error e =
          UploadCabinetDBCoefficient(param->IDList, param->ObjType, param->CoefficientType, param->CoefficientDBPath)) {
    return WarpFastMessage(SendFailed, KeyList(engine_), e);
  }
  log_->Info("uploadCabinetCoefficient ------>   finish .... {}", MillisSince(start));
  ::malloc_trim(0);
  return WarpFastMessage(Success, nullptr);
}

// ---- exports ------------------------------------------------------------------

vyx::Result<std::vector<int>> CorrectionService::GetScreenLayerIntervalList(const std::string& screenId) {
  ScreenInfos screen = engine_.Project().ScreenTopologyCabinets(screenId);
  std::string key;
  uint64_t cabinetId = 0;
  for (const auto& device : screen.DevScreenInfos) {
    for (const auto& canvas : device.Canvases) {
      if (canvas.Cabinets.empty()) continue;
      cabinetId = canvas.Cabinets.front().CabinetID;
      key = device.DeviceKey;
    }
  }
  MultilayerCoefficientParams reply;
  if (vyx::Error e = engine_.GetDeviceData(key, kLayerParameterPath, LayerParameterRequest{{cabinetId}}, &reply)) {
    log_->Error("GetDeviceData failed: {}", e);
    return e;
  }
  std::vector<int> out;
  for (const auto& p : reply) out.push_back(static_cast<int>(p.InLayer));
  return out;
}

vyx::Error CorrectionService::ExportScreenDBCoefficient(const std::string& screenId, const std::string& path,
                                                        const std::vector<CoefficientTypeEnum>& types) {
  auto start = Clock::now();
  engine_.Progress.SetPercent(0);
  engine_.Progress.SetCompletedType(0);
  engine_.Cabinets->Reset();
  MakeScreenInfo(screenId);
  log_->Info("exportScreenDBCoefficient makeScreenInfo------>   finish .... {}", MillisSince(start));
  std::vector<std::string> keys = engine_.Project().GetDeviceListInScreen(screenId);
  std::optional<ScreenInfos> screen = engine_.ScreenInfoMap.Find(screenId);
  if (!screen) {
    log_->Error("ExportScreenCorrectionData get screen {} failed", screenId);
    return vyx::Error::New("export screen Correction Data get screen failed");
  }
  log_->Info("getPixelCount get screen {} window: {}", screenId, json::Encode(screen->RectSize));

  return Template(screenId, path, Export, [&](int fd, splitV4::DBSplitter& v4, splitV2::DBSplitter&) -> vyx::Error {
    engine_.Progress.SetFileDeviceKeyList(keys);
    int layers = 0;
    if (HoldsMultilayer(types)) {
      vyx::Result<std::vector<int>> intervals = GetScreenLayerIntervalList(screenId);
      if (!intervals.ok()) {
        log_->Error("ExportScreenCorrectionData getScreenLayerIntervalList failed: {}", intervals.error());
        return intervals.error();
      }
      layers = static_cast<int>(intervals.value().size());
    }
    // The database's header and screen record.
    vyx::Error written = [&]() -> vyx::Error {
      if (vyx::Error e = v4.WriteDBInfo(fd, ScreenType)) {
        vyx::Error wrapped = vyx::Error::Wrap(e, fmt::format("handleExportScreenCoefficient WriteDBInfo faild: {}", e));
        log_->Error("{}", wrapped);
        return wrapped;
      }
      engine_.Progress.SetTotalPixelNum(static_cast<uint32_t>(screen->RectSize.width) *
                                        static_cast<uint32_t>(screen->RectSize.height) *
                                        static_cast<uint32_t>(types.size()));
      std::vector<int> intervals;
      if (HoldsMultilayer(types)) {
        vyx::Result<std::vector<int>> again = GetScreenLayerIntervalList(screenId);
        if (!again.ok()) {
          log_->Error("ExportScreenCorrectionData getScreenLayerIntervalList failed: {}", again.error());
          return again.error();
        }
        log_->Info("exportScreenDBCoefficient isExistMultilayer");
        intervals = again.value();
      }
      if (vyx::Error e2 = v4.WriteAreaInfo(fd, screenId, screen->RectSize, intervals)) {
        log_->Error("handleExportScreenCoefficient WriteAreaInfo failed: {}", e2);
        return e2;
      }
      return {};
    }();
    if (written) {
      log_->Error("writeScreenInfoToDB failed: {}", written);
      return written;
    }
    auto ticker = ExportTicker(engine_, timings_.tickerPeriod, screenId, types.size());
    for (CoefficientTypeEnum type : types) {
      NewCoefficientOperator(type, engine_)->ExportScreenCorrectionData(screenId, fd, v4, layers);
      if (engine_.Progress.Status() == Fail) return vyx::Error::New("export screen Correction Data failed");
      engine_.Progress.AddCompletedType();
    }
    log_->Info("template ExportScreenCorrectionData------>   finish .... {}", MillisSince(start));
    return {};
  });
}

vyx::Error CorrectionService::ExportCabinetDBCoefficient(const std::vector<DeviceCabinetModules>& cabinetModules,
                                                         CorrectObject objType,
                                                         const std::vector<CoefficientTypeEnum>& types,
                                                         const std::string& path) {
  auto start = Clock::now();
  engine_.Progress.SetPercent(0);
  engine_.Progress.SetCompletedType(0);
  engine_.Cabinets->Reset();
  if (cabinetModules.empty()) return vyx::Error::New(kParamInvalid);
  const DeviceCabinetModules& first = cabinetModules.front();
  vyx::Result<model::ScreensInfo> screens = AskScreens(first.DeviceKey);
  if (!screens.ok()) return screens.error();
  uint64_t cabinetId = 0;
  if (objType == CabinetType) {
    if (first.CabinetIDs.empty()) return vyx::Error::New(kParamInvalid);
    cabinetId = first.CabinetIDs.front();
  } else if (objType == ModulesType) {
    if (first.ModuleIDs.empty()) return vyx::Error::New(kParamInvalid);
    cabinetId = CabinetIDOfModule(first.ModuleIDs.front());
  } else {
    return vyx::Error::New("objType is invalid");
  }
  const std::string screenId = GetScreenID(cabinetId, tandrel::Items(screens.value().Screens));
  log_->Info("exportCabinetDBCoefficient cabinetID:{},screenID:{}", cabinetId, screenId);
  MakeScreenInfo(screenId);
  // The devices' caches are cleared on every way out from here.
  struct ClearCache {
    CorrectionService& service;
    const std::string& screenId;
    ~ClearCache() {
      if (vyx::Error e = service.DeleteCoefficientCacheInDevice(screenId)) {
        service.log_->Error("deleteCoefficientCacheInDevice err: {}", e);
      }
    }
  } clear{*this, screenId};

  return Template(screenId, path, Export, [&](int fd, splitV4::DBSplitter& v4, splitV2::DBSplitter&) -> vyx::Error {
    if (vyx::Error e = v4.WriteDBInfo(fd, objType)) {
      vyx::Error wrapped = vyx::Error::Wrap(e, fmt::format("handleExportScreenCoefficient WriteDBInfo faild: {}", e));
      log_->Error("{}", wrapped);
      return wrapped;
    }
    log_->Info("template WriteDBInfo------>   finish .... {}", MillisSince(start));
    std::vector<uint64_t> cabinetIds;
    std::vector<std::string> moduleIds;
    for (const auto& entry : cabinetModules) {
      cabinetIds.insert(cabinetIds.end(), entry.CabinetIDs.begin(), entry.CabinetIDs.end());
      moduleIds.insert(moduleIds.end(), entry.ModuleIDs.begin(), entry.ModuleIDs.end());
    }
    size_t objects = objType == CabinetType ? cabinetIds.size() : moduleIds.size();
    engine_.Progress.SetTotalPixelNum(static_cast<uint32_t>(objects * types.size()));
    DeviceObjects map = GetOperateCabinetCoefficientMap(engine_, *log_, objType, cabinetIds, moduleIds);
    engine_.Progress.SetFileDeviceKeyList(KeysOf(map));
    auto ticker = ExportTicker(engine_, timings_.tickerPeriod, screenId, types.size());
    for (CoefficientTypeEnum type : types) {
      NewCoefficientOperator(type, engine_)->ExportCabinetCorrectionData(screenId, fd, objType, v4, map);
      if (engine_.Progress.Status() == Fail) return vyx::Error::New("export Cabinet Correction Data failed");
    }
    ticker.reset();
    engine_.Progress.SetPercent(ProgressFinishPercent);
    engine_.ExportReportProgress(screenId);
    return {};
  });
}

vyx::HandleResult CorrectionService::ExportReply(const std::function<vyx::Error(const std::string& work)>& exportTo,
                                                 const std::string& target, const std::function<void()>& onSuccess) {
  // Never written in the server's folders, nor over a symlink, a FIFO or a device.
  if (vyx::Error e = CheckClientWritePath("path", target)) {
    vyx::Error err = vyx::Error::New(fmt::format("template Create db failed: {}", e));
    log_->Info("{}", err);
    return WarpFastMessage(SendFailed, KeyList(engine_), err);
  }
  // The work file beside the target: a copy of it, or empty for a new one.
  std::filesystem::path targetPath(target);
  std::filesystem::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : ".";
  std::string pattern = (folder / ("." + targetPath.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    vyx::Error e = vyx::Error::New(fmt::format("template Create db failed: open {}: {}", target, std::strerror(errno)));
    log_->Info("{}", e);
    return WarpFastMessage(SendFailed, KeyList(engine_), e);
  }
  const std::string work = pattern;
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  mode_t mode = existed ? (st.st_mode & 07777) : [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  ::fchmod(fd, mode);
  ::close(fd);
  std::error_code ec;
  if (existed) std::filesystem::copy_file(target, work, std::filesystem::copy_options::overwrite_existing, ec);
  vyx::Error err = ec ? vyx::Error::New(fmt::format("template Create db failed: {}", ec.message())) : exportTo(work);
  if (!err && ::rename(work.c_str(), target.c_str()) != 0) {
    err = vyx::Error::New(fmt::format("rename {} failed: {}", target, std::strerror(errno)));
  }
  if (err) {
    ::unlink(work.c_str());
    return WarpFastMessage(SendFailed, KeyList(engine_), err);
  }
  onSuccess();
  return WarpFastMessage(Success, nullptr);
}

vyx::HandleResult CorrectionService::ExportScreenCoefficient(const vyx::MessagePtr& message) {
  auto start = Clock::now();
  const auto* param = CommandData<ExportScreenCoefficientReqParam>(message);
  if (!param) return WarpFastMessage(EncodeFailed, nullptr, DataTypeError(message->GetData()));
  engine_.Progress.SetFileDeviceKeyList({});
  return ExportReply(
      [&](const std::string& work) { return ExportScreenDBCoefficient(param->ScreenID, work, param->CoefficientType); },
      param->CoefficientDBPath, [&] {
        engine_.Progress.SetPercent(ProgressFinishPercent);
        engine_.ExportReportProgress(param->ScreenID);
        log_->Info("exportScreenCoefficient ------>   finish .... {}", MillisSince(start));
        if (vyx::Error e = DeleteCoefficientCacheInDevice(param->ScreenID)) {
          log_->Error("deleteCoefficientCacheInDevice err: {}", e);
        }
      });
}

vyx::HandleResult CorrectionService::ExportCabinetCoefficient(const vyx::MessagePtr& message) {
  auto start = Clock::now();
  const auto* param = CommandData<CabinetExportCoefficientParam>(message);
  if (!param) return WarpFastMessage(EncodeFailed, nullptr, DataTypeError(message->GetData()));
  if (param->CabinetModules.empty()) return WarpFastMessage(InvalidParam, nullptr, vyx::Error::New(kParamInvalid));
  log_->Info("get cabinet export param: {}", json::Encode(*param));
  engine_.Progress.SetFileDeviceKeyList({});
  return ExportReply(
      [&](const std::string& work) {
        return ExportCabinetDBCoefficient(param->CabinetModules, param->ObjType, param->CoefficientType, work);
      },
      param->CoefficientDBPath,
      [&] { log_->Info("exportCabinetCoefficient ------>   finish .... {}", MillisSince(start)); });
}

}  // namespace pylora::correction
