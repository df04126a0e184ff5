// The vocabulary of the correction service: coefficient kinds with their
// sizes and device paths, correction objects and database versions, the
// request records of commands 84 to 89, the analysis of a database file and
// the coefficient records that move between databases and devices.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/util/rect.h"
#include "tandrel/common/cabinet.h"
#include "tandrel/common/geometry.h"

namespace pylora::correction {

// ---- kinds, objects, versions, states (plain unsigned numbers in JSON) ----

enum CoefficientTypeEnum : uint16_t {
  ChromaCoefficientType = 0,
  MultilayerCoefficientType = 1,
  LowGrayCoefficientType = 2,
  // Defined, but no operation supports them.
  AllCoefficientType = 3,
  LineCoefficientType = 4,
  DynamicCoefficientType = 5,
  AdaptiveCoefficientType = 6,
};

enum CorrectObject : uint8_t { ScreenType = 1, CabinetType = 2, ModulesType = 3 };

enum CoefficientDBVersion : uint8_t { V2Version = 1, V3Version = 2, V4Version = 3 };

enum OperationType : uint8_t { Upload = 0, Export = 1 };

enum Status : uint8_t { Free = 0, Doing = 1, End = 2, Fail = 3 };

// ---- constants ----

inline constexpr std::chrono::seconds CorrectionHttpReqTimeout{1800};
inline constexpr int64_t DoingPercent = 90;
inline constexpr int64_t ProgressFinishPercent = 100;
inline constexpr int64_t ExportPercentStep = 2;
inline constexpr int64_t DefaultLayerSize = 1;
inline constexpr int64_t pixelSplitRect = 2073600;
inline constexpr int64_t pixelSplitRectWidth = 1920;
inline constexpr int64_t pixelSplitRectHeight = 1080;

inline constexpr uint32_t chromaCoefficientBytesNum = 18;
inline constexpr uint32_t multilayerCoefficientBytesNum = 8;  // per layer
inline constexpr uint32_t lowGaryCoefficientBytesNum = 18;

// Bytes per pixel of a kind (per layer for multilayer); 0 for other kinds.
uint32_t GetBytesNum(CoefficientTypeEnum kind);
// The device API path of a kind; other kinds print a note on standard output
// and give the empty text.
std::string GetCoefficientUrl(CoefficientTypeEnum kind);

// ---- commands 84 to 89 ----

inline constexpr uint32_t CmdCodeParseDBFile = 84;
inline constexpr uint32_t CmdCodeUploadScreenCoefficient = 85;
inline constexpr uint32_t CmdCodeBatchUploadScreenCoefficient = 86;
inline constexpr uint32_t CmdCodeUploadCabinetCoefficient = 87;
inline constexpr uint32_t CmdCodeExportScreenCoefficient = 88;
inline constexpr uint32_t CmdCodeExportCabinetCoefficient = 89;

// Body of command 84; the command's data is the path list itself.
struct ParseDBFileReqParam {
  std::vector<std::string> Path;
  bool operator==(const ParseDBFileReqParam&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("path", &ParseDBFileReqParam::Path)); }
};
PYLORA_JSON_CODEC(ParseDBFileReqParam);

// The objects chosen on one device.
struct DeviceCabinetModules {
  std::string DeviceKey;
  std::vector<uint64_t> CabinetIDs;
  std::vector<std::string> ModuleIDs;  // "<cabinet id>/..."
  bool operator==(const DeviceCabinetModules&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceCabinetModules;
    return json::Fields(json::Field("deviceKey", &D::DeviceKey), json::Field("cabinetIDs", &D::CabinetIDs),
                        json::Field("moduleIDs", &D::ModuleIDs));
  }
};
PYLORA_JSON_CODEC(DeviceCabinetModules);

// Command 85.
struct UploadScreenCoefficientReqParam {
  std::string ScreenID;
  std::string CoefficientDBPath;
  std::vector<CoefficientTypeEnum> CoefficientType;
  CorrectObject ObjType{};
  std::vector<DeviceCabinetModules> CabinetModules;
  bool operator==(const UploadScreenCoefficientReqParam&) const = default;
  static constexpr auto JsonFields() {
    using U = UploadScreenCoefficientReqParam;
    return json::Fields(json::Field("screenID", &U::ScreenID), json::Field("path", &U::CoefficientDBPath),
                        json::Field("coefficientType", &U::CoefficientType), json::Field("objType", &U::ObjType),
                        json::Field("cabinetModules", &U::CabinetModules));
  }
};
PYLORA_JSON_CODEC(UploadScreenCoefficientReqParam);

// One cabinet or module of a cabinet upload, and the database serial whose
// coefficients it gets.
struct CabinetSnInfo {
  uint64_t CabinetID = 0;
  std::string ModuleID;
  std::string OriginSN;  // logged only
  std::string TargetSN;
  bool operator==(const CabinetSnInfo&) const = default;
  static constexpr auto JsonFields() {
    using C = CabinetSnInfo;
    return json::Fields(json::Field("cabinetID", &C::CabinetID), json::Field("moduleID", &C::ModuleID),
                        json::Field("originSN", &C::OriginSN), json::Field("targetSN", &C::TargetSN));
  }
};
PYLORA_JSON_CODEC(CabinetSnInfo);

// The chosen objects of one device ("cabinetInfos" in JSON; the member
// cannot share its record's name).
struct CabinetInfos {
  std::string DeviceKey;
  std::vector<CabinetSnInfo> SnInfos;
  bool operator==(const CabinetInfos&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceKey", &CabinetInfos::DeviceKey),
                        json::Field("cabinetInfos", &CabinetInfos::SnInfos));
  }
};
PYLORA_JSON_CODEC(CabinetInfos);

// One file of a batch upload.
struct CoefficientDBInfos {
  std::string FilePath;
  std::vector<CoefficientTypeEnum> CoefficientType;
  std::vector<DeviceCabinetModules> CabinetModules;
  std::vector<CabinetInfos> IDList;
  bool operator==(const CoefficientDBInfos&) const = default;
  static constexpr auto JsonFields() {
    using C = CoefficientDBInfos;
    return json::Fields(json::Field("filePath", &C::FilePath), json::Field("coefficientType", &C::CoefficientType),
                        json::Field("cabinetModules", &C::CabinetModules), json::Field("idList", &C::IDList));
  }
};
PYLORA_JSON_CODEC(CoefficientDBInfos);

// Command 86.
struct BatchUploadCoefficientReqParam {
  std::string ScreenID;
  CorrectObject CorrectionMode{};
  std::vector<correction::CoefficientDBInfos> CoefficientDBInfos;
  bool operator==(const BatchUploadCoefficientReqParam&) const = default;
  static constexpr auto JsonFields() {
    using B = BatchUploadCoefficientReqParam;
    return json::Fields(json::Field("screenID", &B::ScreenID), json::Field("correctionMode", &B::CorrectionMode),
                        json::Field("coefficientDBInfo", &B::CoefficientDBInfos));
  }
};
PYLORA_JSON_CODEC(BatchUploadCoefficientReqParam);

// Command 87.
struct CabinetUploadCoefficientParam {
  std::vector<CabinetInfos> IDList;
  CorrectObject ObjType{};
  std::vector<CoefficientTypeEnum> CoefficientType;
  std::string CoefficientDBPath;
  bool operator==(const CabinetUploadCoefficientParam&) const = default;
  static constexpr auto JsonFields() {
    using C = CabinetUploadCoefficientParam;
    return json::Fields(json::Field("idList", &C::IDList), json::Field("objType", &C::ObjType),
                        json::Field("coefficientType", &C::CoefficientType),
                        json::Field("path", &C::CoefficientDBPath));
  }
};
PYLORA_JSON_CODEC(CabinetUploadCoefficientParam);

// Command 88.
struct ExportScreenCoefficientReqParam {
  std::string ScreenID;
  std::string CoefficientDBPath;  // the database to create
  std::vector<CoefficientTypeEnum> CoefficientType;
  bool operator==(const ExportScreenCoefficientReqParam&) const = default;
  static constexpr auto JsonFields() {
    using E = ExportScreenCoefficientReqParam;
    return json::Fields(json::Field("screenID", &E::ScreenID), json::Field("path", &E::CoefficientDBPath),
                        json::Field("coefficientType", &E::CoefficientType));
  }
};
PYLORA_JSON_CODEC(ExportScreenCoefficientReqParam);

// Command 89.
struct CabinetExportCoefficientParam {
  std::vector<DeviceCabinetModules> CabinetModules;
  CorrectObject ObjType{};
  std::vector<CoefficientTypeEnum> CoefficientType;
  std::string CoefficientDBPath;
  bool operator==(const CabinetExportCoefficientParam&) const = default;
  static constexpr auto JsonFields() {
    using C = CabinetExportCoefficientParam;
    return json::Fields(json::Field("cabinetModules", &C::CabinetModules), json::Field("objType", &C::ObjType),
                        json::Field("coefficientType", &C::CoefficientType),
                        json::Field("path", &C::CoefficientDBPath));
  }
};
PYLORA_JSON_CODEC(CabinetExportCoefficientParam);

// ---- analysis of one database file (reply of 84, and its pushes) ----

struct CoefficientDBInfo {
  correction::CorrectObject CorrectObject{};
  std::optional<std::vector<std::string>> ObjSNList;  // null when none are listed
  std::optional<std::vector<CoefficientTypeEnum>> CoefficientType;
  tandrel::Size Size;  // the screen's, or one cabinet's for a cabinet database
  int64_t MultilayerNum = 0;
  std::string FilePath;
  bool ParseResult = false;
  bool operator==(const CoefficientDBInfo&) const = default;
  static constexpr auto JsonFields() {
    using C = CoefficientDBInfo;
    return json::Fields(json::Field("correctObject", &C::CorrectObject), json::Field("objSNList", &C::ObjSNList),
                        json::Field("coefficientType", &C::CoefficientType), json::Field("size", &C::Size),
                        json::Field("multilayerNum", &C::MultilayerNum), json::Field("filePath", &C::FilePath),
                        json::Field("parseResult", &C::ParseResult));
  }
};
PYLORA_JSON_CODEC(CoefficientDBInfo);

// ---- coefficient data (in memory only) ----

// Coefficient bytes. A std::string keeps a zero byte after its last byte,
// which the cut of the V4 library expects after an area's bytes.
using Bytes = std::string;

// The coefficients of one rectangle of a screen.
struct AreaCorrectionData {
  uint64_t CabinetID = 0;
  tandrel::Rect Rect;
  Bytes Data;
  bool operator==(const AreaCorrectionData&) const = default;
};

// The coefficients of one object (cabinet or module) by serial.
struct ObjCorrectionData {
  std::string SN;
  Bytes Data;
  rectu32::Size Size;
  std::pair<uint32_t, uint32_t> Dims() const { return Size.Dims(); }
  bool operator==(const ObjCorrectionData&) const = default;
};

// One object of a device: its serial, its identifier (a decimal cabinet id
// or a module identifier) and its rectangle(s) inside the cabinet.
struct ObjCorrectionParam {
  std::string Sn;
  std::string ID;
  tandrel::cabinet::CabinetCoefficient CorrectionBaseData;
  bool operator==(const ObjCorrectionParam&) const = default;
};

struct ObjCorrectionParams {
  int64_t MaxSize = 0;  // the largest object's pixels
  std::vector<ObjCorrectionParam> ObjParams;
  bool operator==(const ObjCorrectionParams&) const = default;
};

// Layer parameters of multilayer coefficients, as the devices take them.
struct MultilayerCoefficientParam {
  uint32_t InLayer = 0;
  uint8_t InVldBitLayer = 0;
  bool operator==(const MultilayerCoefficientParam&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("inLayer", &MultilayerCoefficientParam::InLayer),
                        json::Field("inVldBitLayer", &MultilayerCoefficientParam::InVldBitLayer));
  }
};
PYLORA_JSON_CODEC(MultilayerCoefficientParam);
using MultilayerCoefficientParams = std::vector<MultilayerCoefficientParam>;

// The cabinet id at the head of a module identifier ("12/3" gives 12); 0 when
// the text before the first "/" is no decimal number.
uint64_t CabinetIDOfModule(std::string_view moduleID);

}  // namespace pylora::correction
