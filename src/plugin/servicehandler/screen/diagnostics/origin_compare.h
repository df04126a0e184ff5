// The origin-point comparison of a screen: the devices' comparison results,
// a change for every partner controller that did not answer, the report's
// table rows and the comparison CSV file. Framework-free.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point.h"
#include "plugin/servicehandler/screen/diagnostics/report_data.h"
#include "plugin/servicehandler/screen/diagnostics/report_records.h"
#include "tandrel/common/list.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::diagnostics {

inline constexpr const char* kOPDComparePath = "/api/v1/screen/diagnostics/originPoint/compare";

// Where a changed cabinet, receiving card or module sits.
struct RvCardLocation {
  uint64_t CabinetID = 0;
  uint8_t OutputCardIndex = 0;
  int64_t OutputIndex = 0;
  uint32_t CabinetIndex = 0;
  auto operator<=>(const RvCardLocation&) const = default;
  static constexpr auto JsonFields() {
    using L = RvCardLocation;
    return json::Fields(json::Field("cabinetID", &L::CabinetID), json::Field("outputCardIndex", &L::OutputCardIndex),
                        json::Field("outputIndex", &L::OutputIndex), json::Field("cabinetIndex", &L::CabinetIndex));
  }
};

// One changed item; its two values stay the JSON text the device sent.
struct OPDCompareResultInfo {
  uint64_t Id = 0;
  std::string ModuleId;
  std::string Name;
  int64_t Item = 0;
  tandrel::List<std::string> Path;
  json::RawMessage Current;
  json::RawMessage Origin;
  std::string ScreenId;
  RvCardLocation Location;
  bool operator==(const OPDCompareResultInfo&) const = default;
  static constexpr auto JsonFields() {
    using I = OPDCompareResultInfo;
    return json::Fields(json::Field("id", &I::Id), json::Field("moduleId", &I::ModuleId),
                        json::Field("name", &I::Name), json::Field("item", &I::Item), json::Field("path", &I::Path),
                        json::Field("current", &I::Current), json::Field("origin", &I::Origin),
                        json::Field("screenId", &I::ScreenId), json::Embed(&I::Location));
  }
};

// `opdCompareResult`: one device's comparison as the server keeps it; the
// device's own record lacks only DeviceKey.
struct OpdCompareResult {
  UpdateOPDReq Partners;  // "screenId" and "partners" at the top level
  tandrel::List<uint64_t> CabinetIDList;
  std::string SN;
  std::string ScreenName;
  std::string ControllerName;
  int64_t DeviceType = 0;
  std::string DeviceKey;
  tandrel::List<OPDCompareResultInfo> ControllerInfo;
  tandrel::List<OPDCompareResultInfo> CabinetInfo;
  tandrel::List<OPDCompareResultInfo> RvCardInfo;
  tandrel::List<OPDCompareResultInfo> ModuleInfo;
  bool operator==(const OpdCompareResult&) const = default;
  static constexpr auto JsonFields() {
    using R = OpdCompareResult;
    return json::Fields(json::Embed(&R::Partners), json::Field("cids", &R::CabinetIDList), json::Field("sn", &R::SN),
                        json::Field("screenName", &R::ScreenName), json::Field("controllerName", &R::ControllerName),
                        json::Field("deviceType", &R::DeviceType), json::Field("deviceKey", &R::DeviceKey),
                        json::Field("controllerInfo", &R::ControllerInfo), json::Field("cabinetInfo", &R::CabinetInfo),
                        json::Field("rvCardInfo", &R::RvCardInfo), json::Field("moduleInfo", &R::ModuleInfo));
  }
};
PYLORA_JSON_CODEC(OpdCompareResult);

// The data of command 104's reply.
struct CompareOPDReply {
  std::string CsvPath;
  tandrel::List<OpdCompareResult> CompareResult;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("csvPath", &CompareOPDReply::CsvPath),
                        json::Field("compareResult", &CompareOPDReply::CompareResult));
  }
};
PYLORA_JSON_CODEC(CompareOPDReply);

// A device's reply to the comparison request; *out is left as it was on
// failure.
vyx::Error DecodeCompareReply(std::string_view data, OpdCompareResult* out);

// The devices' own comparison records of their diagnosis results in the
// server's form: each record one result (an absent one empty, one that
// does not decode empty and logged), its values re-encoded as a decoded
// JSON value is (members sorted, numbers as 64-bit floats).
std::vector<OpdCompareResult> ResultsFromDiagnostics(const std::vector<json::RawMessage>& records, vyx::ILogger& log);

// Appends, once per serial number that some result names as a partner but
// no result carries, a result of that serial with the one controller item
// "connection" changed from online (1) to offline (2), named by the
// partner's device name (a later partner entry of a serial wins).
void AddMissingControllers(std::vector<OpdCompareResult>* results);

// `transferIdToPosition`: "_OUT<card>_P<output>_<cabinet>", each + 1 in its
// own width; without output card ("_P..") for device type 0.
std::string transferIdToPosition(const RvCardLocation& location, int64_t deviceType);

// `transferOPDCompareResult`: a controller, cabinet, receiving-card and
// module row, each only when it counts something. Controllers count per
// result, the others per distinct location within a result; positions and
// label lists in order of first appearance, each code's label once.
std::vector<OriginCompareInfoTableItem> transferOPDCompareResult(const std::vector<OpdCompareResult>& results);

// `sanitizeFileName`: only A-Z, a-z, 0-9, "_" and "-" are kept.
std::string sanitizeFileName(std::string_view name);
// The file name of a comparison: the catalogue's title, the screen name and
// the local time (YYYYMMDDhhmmss) joined by "_", sanitized, ".csv".
std::string CompareFileName(const std::string& screenName, const std::tm& local);
// One CSV field as written: quoted (quotes doubled) when it holds a comma,
// quote, CR or LF, begins with white space or is exactly "\.".
std::string CsvField(std::string_view field);
// The whole CSV text: the time line, the header line and one line per item,
// controllers first, then cabinets, receiving cards and modules.
std::string ComparisonCsv(const std::vector<OpdCompareResult>& results, const std::tm& local);

// `resultTransferToCsv`: writes the CSV text as the whole new content of
// `path` (its folder made; a crash leaves the old file or the new one) and
// gives the absolute path. Failure: coded error 17.
vyx::Result<std::string> resultTransferToCsv(const std::vector<OpdCompareResult>& results, const std::string& path,
                                             const std::tm& local);

// What `compareOriginPointData` gives: on failure `error` is set, `rows`
// still filled, `results` and `csvPath` empty.
struct ComparisonOutcome {
  std::vector<OpdCompareResult> results;  // with the missing controllers
  std::vector<OriginCompareInfoTableItem> rows;
  std::string csvPath;
  vyx::Error error;
};

// `compareOriginPointData`: the missing controllers added, the rows, and
// the CSV file in `opdFolder` (made 0755) named for the first result's
// screen and `now` in local time.
ComparisonOutcome compareOriginPointData(std::vector<OpdCompareResult> results, const std::string& opdFolder,
                                         std::chrono::system_clock::time_point now, vyx::ILogger& log);

// `compareOriginPointDataFromDiagnostics` for the report: the comparison
// of the devices' own records into the OPD folder; folder and logger are
// asked for at each comparison.
class OriginPointCompare final : public IOriginPointCompare {
 public:
  using FolderSource = std::function<std::string()>;
  using LogSource = std::function<vyx::LoggerPtr()>;
  OriginPointCompare(FolderSource opdFolder, LogSource log);
  vyx::Result<OriginComparison> CompareOriginPointDataFromDiagnostics(
      const std::vector<json::RawMessage>& results) override;

 private:
  FolderSource opdFolder_;
  LogSource log_;
};

}  // namespace pylora::diagnostics
