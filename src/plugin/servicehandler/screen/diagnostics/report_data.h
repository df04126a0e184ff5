// The data of a run's diagnosis report: the overview block and one section
// per diagnosis type, built from the results the run collected. The
// builders read a copy of the run taken after collection ended and keep no
// state of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/model/email_config.h"
#include "plugin/servicehandler/monitor/email_alarm_api.h"
#include "plugin/servicehandler/screen/diagnostics/report_records.h"
#include "plugin/servicehandler/screen/diagnostics/run.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::diagnostics {

// What the origin-point comparison gives the report: the table rows and the
// comparison CSV file it wrote.
struct OriginComparison {
  std::vector<OriginCompareInfoTableItem> Rows;
  std::string CsvPath;
};

// The origin-point comparison of the devices' diagnosis results.
class IOriginPointCompare {
 public:
  virtual ~IOriginPointCompare() = default;
  // `results` are the devices' "originCompare" records, in run order.
  virtual vyx::Result<OriginComparison> CompareOriginPointDataFromDiagnostics(
      const std::vector<json::RawMessage>& results) = 0;
};

// The diagnosis types, as the web client numbers them.
enum DiagnosisType : int64_t {
  TypeLedDetect = 1,
  TypeOriginCompare = 2,
  TypeSelfCheck = 3,
  TypeMonitor = 4,
  TypeSignalInterruptions = 5,
  TypeErrorBit = 6,
};

class ReportData {
 public:
  struct Deps {
    std::shared_ptr<IEmailAlarm> emailAlarm;           // the monitoring rows
    std::shared_ptr<IOriginPointCompare> originCompare;  // absent: the comparison fails
  };

  ReportData(Deps deps, vyx::LoggerPtr log);

  // The whole record: the part before the cover page, then the sections.
  // The run's types are sorted in place first (SortTypes); the run's
  // OriginPointPath may change.
  PDFInfo genPDFInfo(RunView& run, model::LanguageType lang, const std::string& staticPath) const;
  // Overview, Item, FirstType, LangType, the contents' title, SysType and
  // StaticPath; expects the run's types sorted.
  PDFInfo genPDFFrame(const RunView& run, model::LanguageType lang, const std::string& staticPath) const;
  // One build per type, in the order of its first appearance in the run's
  // types, then Status.
  void genContents(RunView& run, model::LanguageType lang, PDFInfo* info) const;

  // The run's types ascending, each once.
  static void SortTypes(RunView& run);

  PDFInfoBaseInfo genBaseInfo(const RunView& run, model::LanguageType lang) const;
  LedDetectInfo genLedDetectInfo(const RunView& run, model::LanguageType lang) const;
  // Nothing when the comparison failed; on success the run's
  // OriginPointPath becomes the comparison's CSV file.
  std::optional<OriginCompareInfo> genOriginCompareInfo(RunView& run, model::LanguageType lang) const;
  InspectInfo genInspectInfo(const RunView& run, model::LanguageType lang) const;
  MonitorInfo genMonitorInfo(const RunView& run, model::LanguageType lang) const;
  SignalInterruptions genSignalInterruptions(const RunView& run, model::LanguageType lang) const;
  ErrorBit genErrorBit(const RunView& run, model::LanguageType lang) const;

  // The device's result, or null (logged) when it has none.
  const DeviceResult* getInterruptMsg(const RunView& run, const std::string& deviceKey) const;
  // The unit of a change object's count.
  std::string getOPDObjectUint(const std::string& object, model::LanguageType lang) const;
  static std::vector<std::string> removeDuplicates(const std::vector<std::string>& list);

 private:
  Deps deps_;
  vyx::LoggerPtr log_;
};

}  // namespace pylora::diagnostics
