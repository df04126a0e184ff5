#include "plugin/servicehandler/screen/diagnostics/report_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>
#include <utility>

#include "plugin/servicehandler/screen/diagnostics/device_results.h"
#include "plugin/servicehandler/screen/diagnostics/report_texts.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::diagnostics {
namespace {

using model::LanguageType;

// A raw part of a device result decoded into its record; a part the device
// left out keeps the record's zero value, one that does not decode is logged
// and reported as missing.
template <class T>
bool DecodePart(vyx::ILogger& log, const json::RawMessage& raw, T* out, const char* what, const std::string& key) {
  if (raw.text.empty()) return true;
  if (vyx::Error e = DecodeResultPart(raw.text, out)) {
    log.Error("diagnosis report: {} of device {} does not decode: {}", what, key, e);
    return false;
  }
  return true;
}

DiagnosticsBaseInfo BaseInfoOf(vyx::ILogger& log, const DeviceResult& r, const std::string& key) {
  DiagnosticsBaseInfo base;
  if (!DecodePart(log, r.BaseInfo, &base, "baseInfo", key)) return {};
  return base;
}

std::vector<RvCardCollectInfo> CollectedOf(vyx::ILogger& log, const DeviceResult& r, const std::string& key) {
  std::vector<RvCardCollectInfo> out;
  for (const json::RawMessage& raw : tandrel::Items(r.CollectedInfo)) {
    RvCardCollectInfo info;
    if (DecodePart(log, raw, &info, "collectedInfo", key)) out.push_back(std::move(info));
  }
  return out;
}

TableHeader Header(const char* key, const Multilingual& label, LanguageType lang) {
  return TableHeader{key, label.ToString(lang)};
}

// Ascending, each type once.
std::vector<int64_t> Sorted(const tandrel::List<int64_t>& types) {
  std::vector<int64_t> out(tandrel::Items(types).begin(), tandrel::Items(types).end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string Join(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += list[i];
  }
  return out;
}

// The second part of a module id with more than two parts, read as a
// decimal integer; 0 otherwise.
int64_t ModuleIndex(const std::string& moduleId) {
  std::vector<std::string_view> parts;
  std::string_view rest = moduleId;
  for (;;) {
    size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() <= 2) return 0;
  std::string_view digits = parts[1];
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return 0;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// n + 1 wrapping as the device's own arithmetic does, never overflowing.
int64_t Plus1(int64_t n) { return static_cast<int64_t>(static_cast<uint64_t>(n) + 1); }

// "%s_OUT %d_P%d_%d" for device type 1, "%s_P%d_%d" otherwise; each +1 in
// its field's own width.
std::string CardPosition(const std::string& device, int64_t deviceType, const RvCardCollectInfo& c) {
  unsigned port = static_cast<uint16_t>(c.NetPortIndex + 1);
  unsigned cabinet = static_cast<uint32_t>(c.CabinetIndex + 1u);
  if (deviceType == 1)
    return fmt::format("{}_OUT {}_P{}_{}", device, static_cast<uint8_t>(c.OutputCardIndex + 1), port, cabinet);
  return fmt::format("{}_P{}_{}", device, port, cabinet);
}

template <class Row>
void SetRowOrNormal(std::vector<Row>* list, std::string* state, Row row, bool found, LanguageType lang) {
  if (found)
    list->push_back(std::move(row));
  else
    *state = text::SeverityNormal.ToString(lang);
}

}  // namespace

ReportData::ReportData(Deps deps, vyx::LoggerPtr log) : deps_(std::move(deps)), log_(std::move(log)) {
  if (!log_) log_ = vyx::DefaultLogger();
}

std::vector<std::string> ReportData::removeDuplicates(const std::vector<std::string>& list) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const std::string& s : list)
    if (seen.insert(s).second) out.push_back(s);
  return out;
}

const DeviceResult* ReportData::getInterruptMsg(const RunView& run, const std::string& deviceKey) const {
  auto it = run.InterruptMsg.find(deviceKey);
  if (it == run.InterruptMsg.end()) {
    log_->Error("genLedDetectInfo device InterruptMsg is not found：{}", deviceKey);
    return nullptr;
  }
  return &it->second;
}

std::string ReportData::getOPDObjectUint(const std::string& object, LanguageType lang) const {
  if (object == "Controller" || object == "控制器") return text::DeviceUint.ToString(lang);
  if (object == "Cabinet" || object == "箱体" || object == "Module" || object == "模组")
    return text::NumberUint.ToString(lang);
  if (object == "RvCard" || object == "接收卡") return text::RvCardUnit.ToString(lang);
  log_->Info("Unknown object {}", object);
  return {};
}

// ---- overview ---------------------------------------------------------------

PDFInfoBaseInfo ReportData::genBaseInfo(const RunView& run, LanguageType lang) const {
  PDFInfoBaseInfo out;
  for (int64_t type : Sorted(run.Request.Type)) {
    if (type == TypeMonitor) continue;
    if (const Multilingual* name = FindDiagnosticOption(type)) out.Diagnostics.push_back(name->ToString(lang));
  }
  out.Diagnostics.push_back(text::MonitoringItems.ToString(lang));

  std::string screenName;
  std::vector<std::string> controllers, rvCards;
  for (const std::string& key : run.Devices) {
    const DeviceResult* r = getInterruptMsg(run, key);
    if (r == nullptr) continue;
    DiagnosticsBaseInfo base = BaseInfoOf(*log_, *r, key);
    screenName = base.ScreenName;
    controllers.push_back(base.DeviceModel);
    for (const std::string& card : tandrel::Items(base.RvCardTypeList)) rvCards.push_back(card);
  }

  std::time_t t = static_cast<std::time_t>(run.Request.StartTime);
  std::tm local{};
  localtime_r(&t, &local);
  std::string date = fmt::format("{:04}/{:02}/{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::string time = fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);

  out.CoverTitle = text::CoverTitle.ToString(lang);
  out.Title = text::BaseInfoTitle.ToString(lang);
  out.Headers = {Header("code", text::BaseInfoHeaderCode, lang), Header("desc", text::BaseInfoHeaderDesc, lang)};
  out.List = {
      {text::BaseInfoTr1.ToString(lang), date},
      {text::BaseInfoTr2.ToString(lang), time},
      {text::BaseInfoTr3.ToString(lang), screenName},
      {text::BaseInfoTr4.ToString(lang), Join(removeDuplicates(controllers))},
      {text::BaseInfoTr5.ToString(lang), Join(removeDuplicates(rvCards))},
  };
  out.DiagnosticsTitle = text::BaseInfoDiagnosticsTitle.ToString(lang);
  return out;
}

// ---- section 1: LED errors ---------------------------------------------------

LedDetectInfo ReportData::genLedDetectInfo(const RunView& run, LanguageType lang) const {
  LedDetectInfoTableItem row;
  size_t met = 0, abnormal = 0;
  const std::string unit = text::NumberUint.ToString(lang);
  for (const std::string& key : run.Devices) {
    const DeviceResult* r = getInterruptMsg(run, key);
    if (r == nullptr) {
      log_->Warn("genLedDetectInfo not find deviceKey:{}", key);
      continue;
    }
    DiagnosticsBaseInfo base = BaseInfoOf(*log_, *r, key);
    for (const json::RawMessage& raw : tandrel::Items(r->LedDetect)) {
      PointDetectResult cabinet;
      if (!DecodePart(*log_, raw, &cabinet, "ledDetect", key)) continue;
      for (const ModulePointCheckResult& module : tandrel::Items(cabinet.ModuleRes)) {
        int64_t index = ModuleIndex(module.ModuleID);
        unsigned cabinetNo = static_cast<uint32_t>(cabinet.CabinetIndex + 1u);
        if (base.DeviceType == 0)
          row.ModulePosition.push_back(fmt::format("{}_OUT {}_P{}_{}_{}", base.DeviceName,
                                                   static_cast<uint8_t>(cabinet.OutputCardIndex + 1),
                                                   Plus1(cabinet.OutputIndex), cabinetNo, Plus1(index)));
        else
          row.ModulePosition.push_back(
              fmt::format("{}_P{}_{}_{}", base.DeviceName, Plus1(cabinet.OutputIndex), cabinetNo, Plus1(index)));
        row.DeadPointCount.push_back(fmt::format("{}{}", tandrel::Items(module.PointDetectResult).size(), unit));
        const DeadPointCount& dead = module.DeadPointCount;
        if (dead.R != 0 || dead.G != 0 || dead.B != 0) ++abnormal;
        ++met;
      }
    }
  }
  LedDetectInfo out;
  out.Subtitle = text::LEDFrameError.ToString(lang);
  if (met == 0) {
    out.State = text::SeverityNormal.ToString(lang);
    return out;
  }
  out.Headers = {Header("moduleCount", text::LedDetectModuleCount, lang),
                 Header("modulePosition", text::LedDetectModulePosition, lang),
                 Header("deadPointCount", text::LedDetectDeadPointCount, lang)};
  row.ModuleCount = fmt::format("{}{}", abnormal, unit);
  out.List.push_back(std::move(row));
  return out;
}

// ---- section 2: origin-data comparison ---------------------------------------

std::optional<OriginCompareInfo> ReportData::genOriginCompareInfo(RunView& run, LanguageType lang) const {
  OriginCompareInfo out;
  out.Subtitle = text::OriginInfoComparison.ToString(lang);
  out.Headers = {Header("changeObject", text::OriginCompareChangeObject, lang),
                 Header("changeCount", text::OriginCompareChangeCount, lang),
                 Header("changePosition", text::OriginCompareChangePosition, lang),
                 Header("changeItem", text::OriginCompareChangeItem, lang)};
  out.RemarkInfo = text::OriginCompareRemarkInfo.ToString(lang);

  std::vector<json::RawMessage> results;
  for (const std::string& key : run.Devices)
    if (const DeviceResult* r = getInterruptMsg(run, key)) results.push_back(r->OriginCompare);

  vyx::Result<OriginComparison> compared =
      deps_.originCompare ? deps_.originCompare->CompareOriginPointDataFromDiagnostics(results)
                          : vyx::Result<OriginComparison>(vyx::Error::New("origin-point comparison is not available"));
  if (!compared.ok()) {
    log_->Error("genOriginCompareInfo compareOriginPointData fail:{}", compared.error());
    return std::nullopt;
  }
  run.OriginPointPath = compared->CsvPath;
  if (compared->Rows.empty()) {
    out.State = text::SeverityNormal.ToString(lang);
    return out;
  }
  out.List = std::move(compared->Rows);
  for (OriginCompareInfoTableItem& row : out.List)
    row.ChangeCountString = fmt::format("{}{}", row.ChangeCount, getOPDObjectUint(row.ChangeObject, lang));
  return out;
}

// ---- section 3: controller self-check -----------------------------------------

InspectInfo ReportData::genInspectInfo(const RunView& run, LanguageType lang) const {
  InspectInfoTableItem faults{text::SeverityError.ToString(lang), {}, {}};
  InspectInfoTableItem alarms{text::SeverityWarning.ToString(lang), {}, {}};
  for (const std::string& key : run.Devices) {
    const DeviceResult* r = getInterruptMsg(run, key);
    if (r == nullptr) continue;
    DeviceSelfCheckMonitorInfo check;
    if (!DecodePart(*log_, r->InspectInfo, &check, "inspectInfo", key)) continue;
    InspectInfoTableItem* row = check.Result == 2 ? &faults : check.Result == 1 ? &alarms : nullptr;
    if (row == nullptr) continue;
    row->Position.push_back(BaseInfoOf(*log_, *r, key).DeviceName);
    row->InspectInfo.push_back(check.Info);
  }
  InspectInfo out;
  out.Subtitle = text::DeviceSelfCheck.ToString(lang);
  out.Headers = {Header("level", text::InspectLevel, lang), Header("position", text::InspectPosition, lang),
                 Header("inspectInfo", text::InspectInfo, lang)};
  if (!faults.Position.empty()) out.List.push_back(std::move(faults));
  if (!alarms.Position.empty()) out.List.push_back(std::move(alarms));
  if (out.List.empty()) out.State = text::SeverityNormal.ToString(lang);
  return out;
}

// ---- section 4: monitoring parameters -------------------------------------------

MonitorInfo ReportData::genMonitorInfo(const RunView& run, LanguageType lang) const {
  MonitorInfo out;
  out.Subtitle = text::MonitoringItems.ToString(lang);
  out.Headers = {Header("level", text::MonitorLevel, lang), Header("count", text::MonitorCount, lang),
                 Header("problemType", text::MonitorProblemType, lang)};
  out.SubHeaders = {text::MonitorPossibleCauses.ToString(lang), text::MonitorSuggestion.ToString(lang),
                    text::MonitorDetailedNote.ToString(lang),   text::MonitorLocation.ToString(lang),
                    text::MonitorTime.ToString(lang),           text::MonitorDetails.ToString(lang)};

  std::vector<std::string> keys;
  std::vector<tandrel::report::AlarmInfoResult> alarms;
  for (const std::string& key : run.Devices) {
    log_->Info("genMonitorInfo deviceKey is {}", key);
    const DeviceResult* r = getInterruptMsg(run, key);
    if (r == nullptr) continue;
    tandrel::report::AlarmInfoResult alarm;
    if (!DecodePart(*log_, r->AlarmInfo, &alarm, "alarmInfo", key)) alarm = {};
    keys.push_back(key);
    alarms.push_back(std::move(alarm));
  }
  if (keys.empty()) {
    out.State = text::SeverityNormal.ToString(lang);
    return out;
  }
  if (deps_.emailAlarm) out.List = deps_.emailAlarm->GetPDFAlarms(keys, alarms);
  out.IsEmpty = std::all_of(out.List.begin(), out.List.end(),
                            [](const screen::MonitorInfoTableItem& row) { return row.ProblemType.empty(); });
  if (out.IsEmpty) out.State = text::SeverityNormal.ToString(lang);
  return out;
}

// ---- sections 5 and 6: signal interruptions and packet loss -----------------------

SignalInterruptions ReportData::genSignalInterruptions(const RunView& run, LanguageType lang) const {
  SignalInterruptionTableItem row;
  const std::string unit = text::TimeUnit.ToString(lang);
  for (const std::string& key : run.Devices) {
    const DeviceResult* r = getInterruptMsg(run, key);
    if (r == nullptr) continue;
    DiagnosticsBaseInfo base = BaseInfoOf(*log_, *r, key);
    for (const RvCardCollectInfo& card : CollectedOf(*log_, *r, key)) {
      if (card.InterruptCount == 0) continue;
      row.Position.push_back(CardPosition(base.DeviceName, base.DeviceType, card));
      row.Number.push_back(fmt::format("{}{}", card.InterruptCount, unit));
    }
  }
  SignalInterruptions out;
  out.Subtitle = text::RvCardSignInterruptNum.ToString(lang);
  out.Headers = {Header("position", text::SignInterruptPosition, lang),
                 Header("number", text::SignInterruptNumber, lang)};
  bool found = !row.Position.empty();
  SetRowOrNormal(&out.List, &out.State, std::move(row), found, lang);
  return out;
}

ErrorBit ReportData::genErrorBit(const RunView& run, LanguageType lang) const {
  ErrorBitTableItem row;
  const std::string unit = text::NumberUint.ToString(lang);
  for (const std::string& key : run.Devices) {
    const DeviceResult* r = getInterruptMsg(run, key);
    if (r == nullptr) continue;
    DiagnosticsBaseInfo base = BaseInfoOf(*log_, *r, key);
    for (const RvCardCollectInfo& card : CollectedOf(*log_, *r, key)) {
      uint32_t sum = 0;  // 32 bits, as the counters are
      for (const ErrorBitInfo& e : tandrel::Items(card.ErrorBit)) sum += e.Value;
      if (sum == 0) continue;
      row.Position.push_back(CardPosition(base.DeviceName, base.DeviceType, card));
      row.Number.push_back(fmt::format("{}{}", sum, unit));
    }
  }
  ErrorBit out;
  out.Subtitle = text::CumulativeBitErrors.ToString(lang);
  out.Headers = {Header("position", text::BitErrorPosition, lang), Header("number", text::BitErrorNumber, lang)};
  bool found = !row.Position.empty();
  SetRowOrNormal(&out.List, &out.State, std::move(row), found, lang);
  return out;
}

// ---- the whole record ------------------------------------------------------------

PDFInfo ReportData::genPDFFrame(const RunView& run, LanguageType lang, const std::string& staticPath) const {
  PDFInfo info;
  info.StaticPath = staticPath;
  info.BaseInfo = genBaseInfo(run, lang);
  std::vector<int64_t> types = Sorted(run.Request.Type);
  for (int64_t type : types)
    if (type != TypeMonitor) info.Contents.Item.push_back(type);
  info.Contents.Item.push_back(TypeMonitor);
  info.FirstType = types.empty() ? 0 : types.front();
  info.LangType = lang == model::Chinese ? "CN" : "EN";
  info.Contents.Title = text::ContentTitle.ToString(lang);
  return info;
}

void ReportData::SortTypes(RunView& run) {
  if (run.Request.Type) *run.Request.Type = Sorted(run.Request.Type);
}

void ReportData::genContents(RunView& run, LanguageType lang, PDFInfo* info) const {
  ContentList& list = info->Contents.List;
  // A client may name a type any number of times: each is built once.
  std::set<int64_t> built;
  for (int64_t type : tandrel::Items(run.Request.Type)) {
    if (!built.insert(type).second) continue;
    switch (type) {
      case TypeLedDetect:
        list.LedDetectInfo = genLedDetectInfo(run, lang);
        break;
      case TypeOriginCompare:
        list.OriginCompareInfo = genOriginCompareInfo(run, lang);
        break;
      case TypeSelfCheck:
        list.InspectInfo = genInspectInfo(run, lang);
        break;
      case TypeMonitor:
        list.MonitorInfo = genMonitorInfo(run, lang);
        break;
      case TypeSignalInterruptions:
        list.SignalInterruptions = genSignalInterruptions(run, lang);
        break;
      case TypeErrorBit:
        list.ErrorBit = genErrorBit(run, lang);
        break;
      default:
        log_->Error("unknown diagnostics type {}", type);
    }
  }
  info->Contents.Status = run.Request.Result == 0 ? text::SeverityNormal.ToString(lang) : std::string();
}

PDFInfo ReportData::genPDFInfo(RunView& run, LanguageType lang, const std::string& staticPath) const {
  SortTypes(run);
  PDFInfo info = genPDFFrame(run, lang, staticPath);
  genContents(run, lang, &info);
  return info;
}

}  // namespace pylora::diagnostics
