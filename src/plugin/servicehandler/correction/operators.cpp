#include "plugin/servicehandler/correction/operators.h"

#include <bit>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/orvik_error.h"
#include "plugin/servicehandler/correction/engine_task.h"

namespace pylora::correction {

namespace {

// One guarded task per device; returns when all have ended, on every way out.
// A task that ends by an exception has failed its device, as a device's own
// failure does; the guard still logs it (and ends the process unless tasks
// recover).
class DeviceTasks {
 public:
  explicit DeviceTasks(Intermedia& engine) : engine_(engine) {}
  ~DeviceTasks() { Wait(); }
  void Start(const std::string& deviceKey, std::function<void()> step) {
    auto failing = [&engine = engine_, step = std::move(step)] {
      try {
        step();
      } catch (...) {
        engine.Progress.SetStatus(Fail);
        throw;
      }
    };
    tasks_.emplace_back(engine_, std::move(failing),
                        EngineTask::Options{fmt::format("[{}]", deviceKey), "device task failed"});
  }
  void Wait() {
    for (auto& t : tasks_) t.Join();
    tasks_.clear();
  }

 private:
  Intermedia& engine_;
  std::vector<EngineTask> tasks_;
};

class BaseOperator : public ICoefficientOperator {
 public:
  BaseOperator(CoefficientTypeEnum type, Intermedia& engine) : type_(type), engine_(engine) {}

  void UploadScreenCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4, splitV2::ISplit& v2,
                                  CoefficientDBVersion version, const DeviceCabinets& devices) override {
    DeviceTasks tasks(engine_);
    for (const auto& [key, cabinets] : devices) {
      engine_.Logger().Info("UploadScreenCorrectionData deviceKey:{} cabinets:{}", key, json::Encode(cabinets));
      tasks.Start(key, [&, key = key, &cabinets = cabinets] { UploadScreenDevice(screenId, fd, v4, v2, version, key, cabinets); });
    }
  }

  void UploadCabinetCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4, splitV2::ISplit& v2,
                                   CoefficientDBVersion version, const DeviceObjects& devices,
                                   const ObjectSerials& serials) override {
    DeviceTasks tasks(engine_);
    for (const auto& [key, objects] : devices) {
      tasks.Start(key, [&, key = key, &objects = objects] {
        UploadCabinetDevice(screenId, fd, v4, v2, version, serials, objects, key);
      });
    }
  }

  void ExportScreenCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4, int layers) override {
    DeviceTasks tasks(engine_);
    for (const std::string& key : engine_.Project().GetDeviceListInScreen(screenId)) {
      engine_.Logger().Info("ExportScreenCorrectionData deviceKey:{}", key);
      tasks.Start(key, [&, key] {
        engine_.ExportScreenCorrectionData(fd, v4, key, screenId, type_, ExportBytesPerPixel(layers));
      });
    }
  }

  void ExportCabinetCorrectionData(const std::string& screenId, int fd, CorrectObject objType, splitV4::ISplit& v4,
                                   const DeviceObjects& devices) override {
    DeviceTasks tasks(engine_);
    for (const auto& [key, objects] : devices) {
      tasks.Start(key, [&, key = key, &objects = objects] { ExportCabinetDevice(screenId, fd, objType, v4, objects, key); });
    }
  }

 protected:
  uint32_t BytesPerPixel() const { return GetBytesNum(type_); }
  virtual uint32_t ExportBytesPerPixel(int) const { return BytesPerPixel(); }

  virtual void UploadScreenDevice(const std::string& screenId, int fd, splitV4::ISplit& v4, splitV2::ISplit& v2,
                                  CoefficientDBVersion version, const std::string& key,
                                  const std::vector<CabinetTemp>& cabinets) {
    engine_.UploadScreenCorrectionData(screenId, fd, v4, v2, key, version, type_, BytesPerPixel(), 1, cabinets);
  }
  virtual void UploadCabinetDevice(const std::string& screenId, int fd, splitV4::ISplit& v4, splitV2::ISplit& v2,
                                   CoefficientDBVersion version, const ObjectSerials& serials,
                                   const ObjCorrectionParams& objects, const std::string& key) {
    engine_.UploadCabinetCorrectionData(screenId, fd, v4, v2, serials, objects, key, version, type_, BytesPerPixel());
  }
  virtual void ExportCabinetDevice(const std::string& screenId, int fd, CorrectObject objType, splitV4::ISplit& v4,
                                   const ObjCorrectionParams& objects, const std::string& key) {
    engine_.ExportCabinetCorrectionData(screenId, fd, objType, v4, objects, key, type_, {});
  }

  CoefficientTypeEnum type_;
  Intermedia& engine_;
};

class MultilayerOperator final : public BaseOperator {
 public:
  explicit MultilayerOperator(Intermedia& engine) : BaseOperator(MultilayerCoefficientType, engine) {}

 private:
  uint32_t ExportBytesPerPixel(int layers) const override {
    return static_cast<uint32_t>(multilayerCoefficientBytesNum * std::max(layers, 0));
  }

  void UploadScreenDevice(const std::string& screenId, int fd, splitV4::ISplit& v4, splitV2::ISplit& v2,
                          CoefficientDBVersion version, const std::string& key,
                          const std::vector<CabinetTemp>& cabinets) override {
    std::vector<uint64_t> ids;
    for (const auto& c : cabinets) ids.push_back(c.CabinetId);
    vyx::Result<int> layers = SetMultilayerParam(fd, v4, v2, version, ScreenType, key, ids);
    if (!layers.ok()) {
      engine_.Logger().Error("UploadScreenCorrectionData setMultilayerParam failed:{}", layers.error());
      engine_.Progress.SetStatus(Fail);
      return;
    }
    engine_.UploadScreenCorrectionData(screenId, fd, v4, v2, key, version, type_,
                                       multilayerCoefficientBytesNum * static_cast<uint32_t>(layers.value()),
                                       layers.value(), cabinets);
  }

  void UploadCabinetDevice(const std::string& screenId, int fd, splitV4::ISplit& v4, splitV2::ISplit& v2,
                           CoefficientDBVersion version, const ObjectSerials& serials,
                           const ObjCorrectionParams& objects, const std::string& key) override {
    std::vector<uint64_t> ids;
    for (const auto& o : objects.ObjParams) ids.push_back(o.CorrectionBaseData.CabinetID);
    vyx::Result<int> layers = SetMultilayerParam(fd, v4, v2, version, CabinetType, key, ids);
    if (!layers.ok()) {
      engine_.Logger().Error("UploadScreenCorrectionData setMultilayerParam failed:{}", layers.error());
      engine_.Progress.SetStatus(Fail);
      return;
    }
    engine_.UploadCabinetCorrectionData(screenId, fd, v4, v2, serials, objects, key, version, type_,
                                        multilayerCoefficientBytesNum * static_cast<uint32_t>(layers.value()));
  }

  void ExportCabinetDevice(const std::string& screenId, int fd, CorrectObject objType, splitV4::ISplit& v4,
                           const ObjCorrectionParams& objects, const std::string& key) override {
    uint64_t first = objects.ObjParams.empty() ? 0 : objects.ObjParams.front().CorrectionBaseData.CabinetID;
    vyx::Result<std::vector<int>> intervals = CabinetLayerIntervals(key, first);
    if (!intervals.ok()) {
      engine_.Logger().Error("ExportScreenCorrectionData getScreenLayerIntervalList failed: {}", intervals.error());
      engine_.Progress.SetStatus(Fail);
      return;
    }
    engine_.ExportCabinetCorrectionData(screenId, fd, objType, v4, objects, key, type_, intervals.value());
  }

  // Reads the layer parameters out of the database and gives them to the
  // device; the layer count for this device's upload.
  vyx::Result<int> SetMultilayerParam(int fd, splitV4::ISplit& v4, splitV2::ISplit& v2, CoefficientDBVersion version,
                                      CorrectObject objType, const std::string& key,
                                      const std::vector<uint64_t>& ids) {
    MultilayerCoefficientParams params;
    if (version == V2Version) {
      if (objType != ScreenType) {
        engine_.Logger().Error("getV2DBMultilayerParam objType is not screen");
        return OrvikErr(InvalidParam);
      }
      vyx::Result<splitV2::ObjInfo> info = v2.GetObjInfo();
      int32_t w = info.ok() ? info.value().Width : 0, h = info.ok() ? info.value().Height : 0;
      vyx::Result<MultilayerCoefficientParams> list = v2.GetLayerIntervalList(ScreenType, {0, 0, w, h});
      if (!list.ok()) return OrvikErr(InvalidParam, list.error());
      params = std::move(list.value());
      engine_.Logger().Info("getV2DBMultilayerParam params:{}", json::Encode(params));
    } else {
      vyx::Result<std::vector<int>> intervals = v4.GetLayerIntervalList(fd);
      if (!intervals.ok()) {
        engine_.Logger().Error("Upload Screen multilayer coefficient GetLayerIntervalList failed: {}",
                               intervals.error());
        return OrvikErr(InvalidParam, intervals.error());
      }
      engine_.Logger().Info("get layer interval: {}", json::Encode(intervals.value()));
      params = LayerParameters(intervals.value());
    }
    multiLayer_.store(static_cast<int>(params.size()));
    const int layers = static_cast<int>(params.size());
    CabinetMultilayerCoefficientParam record{ids, std::move(params)};
    if (vyx::Error e = engine_.SetDeviceParam(key, kSetLayerParameterPath, record, engine_.Timings().requestTimeout)) {
      engine_.Logger().Error("Upload Screen multilayer coefficient  send setMultilayerParam request failed: {}", e);
      return e;
    }
    return layers;
  }

  vyx::Result<std::vector<int>> CabinetLayerIntervals(const std::string& key, uint64_t cabinetId) {
    LayerParameterRequest body{{cabinetId}};
    engine_.Logger().Info("getCabinetLayerIntervalList body:{}", json::Encode(body));
    MultilayerCoefficientParams reply;
    if (vyx::Error e = engine_.GetDeviceData(key, kLayerParameterPath, body, &reply)) {
      engine_.Logger().Error("GetDeviceData failed: {}", e);
      return e;
    }
    engine_.Logger().Info("getCabinetLayerIntervalList reply:{}", json::Encode(reply));
    std::vector<int> out;
    for (const auto& p : reply) out.push_back(static_cast<int>(p.InLayer));
    return out;
  }

  // Set by every upload task to the same value; each task uses its own copy.
  std::atomic<int> multiLayer_{0};
};

}  // namespace

MultilayerCoefficientParams LayerParameters(const std::vector<int>& intervals) {
  MultilayerCoefficientParams out;
  for (size_t i = 0; i < intervals.size(); ++i) {
    MultilayerCoefficientParam p;
    p.InLayer = static_cast<uint32_t>(intervals[i]);
    if (i > 0) {
      uint32_t step = static_cast<uint32_t>(intervals[i]) - static_cast<uint32_t>(intervals[i - 1]);
      p.InVldBitLayer = step == 0 ? 0 : static_cast<uint8_t>(std::bit_width(step) - 1);
    }
    out.push_back(p);
  }
  return out;
}

std::unique_ptr<ICoefficientOperator> NewCoefficientOperator(CoefficientTypeEnum type, Intermedia& engine) {
  if (type == MultilayerCoefficientType) return std::make_unique<MultilayerOperator>(engine);
  return std::make_unique<BaseOperator>(type, engine);
}

}  // namespace pylora::correction
