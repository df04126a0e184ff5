// Coefficient operators: one upload or export of one coefficient type for all
// devices of an operation, one guarded task per device, returning when every
// device task has ended. The multilayer operator first agrees on the layer
// parameters with each device.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/model/correction/correction.h"
#include "common/model/correction/tiling.h"
#include "plugin/servicehandler/correction/intermedia.h"

namespace pylora::correction {

inline constexpr const char* kLayerParameterPath = "/api/v1/device/correctionop/cabinets/multilayer/parameter";
inline constexpr const char* kSetLayerParameterPath =
    "/api/v1/device/correctionop/cabinets/multilayer/coefficient/parameter";

using DeviceObjects = std::map<std::string, ObjCorrectionParams>;    // device key -> its objects
using DeviceCabinets = std::map<std::string, std::vector<CabinetTemp>>;  // device key -> its targets
using ObjectSerials = std::map<std::string, std::string>;             // object id -> database serial

// What a device is asked for: the layer parameters of these cabinets.
struct LayerParameterRequest {
  std::vector<uint64_t> IdList;
  static constexpr auto JsonFields() { return json::Fields(json::Field("idList", &LayerParameterRequest::IdList)); }
};

// What a device is given before a multilayer upload.
struct CabinetMultilayerCoefficientParam {
  std::vector<uint64_t> Cids;
  MultilayerCoefficientParams MultilayerParams;
  bool operator==(const CabinetMultilayerCoefficientParam&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("cids", &CabinetMultilayerCoefficientParam::Cids),
                        json::Field("multilayerParams", &CabinetMultilayerCoefficientParam::MultilayerParams));
  }
};

// "inVldBitLayer" of each interval: the whole part of log2 of the step from
// the previous interval (as an unsigned 32-bit number), 0 for the first and
// for a step of 0.
MultilayerCoefficientParams LayerParameters(const std::vector<int>& intervals);

class ICoefficientOperator {
 public:
  virtual ~ICoefficientOperator() = default;
  virtual void ExportCabinetCorrectionData(const std::string& screenId, int fd, CorrectObject objType,
                                           splitV4::ISplit& v4, const DeviceObjects& devices) = 0;
  virtual void ExportScreenCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4, int layers) = 0;
  virtual void UploadCabinetCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4,
                                           splitV2::ISplit& v2, CoefficientDBVersion version,
                                           const DeviceObjects& devices, const ObjectSerials& serials) = 0;
  virtual void UploadScreenCorrectionData(const std::string& screenId, int fd, splitV4::ISplit& v4,
                                          splitV2::ISplit& v2, CoefficientDBVersion version,
                                          const DeviceCabinets& devices) = 0;
};

// Chroma and low-gray: the base operator; multilayer: with layer
// parameters; any other type: a base operator whose bytes per pixel are 0.
std::unique_ptr<ICoefficientOperator> NewCoefficientOperator(CoefficientTypeEnum type, Intermedia& engine);

}  // namespace pylora::correction
