// The monitoring table of a diagnosis report: per device a fault row and an
// alarm row, each listing per error code the catalogue's words and one note
// per record with its location, time and details.
#include <algorithm>
#include <map>
#include <optional>
#include <type_traits>

#include "plugin/servicehandler/monitor/alarm_catalogue.h"
#include "plugin/servicehandler/monitor/email_alarm_service.h"
#include "plugin/servicehandler/monitor/row_text.h"
#include "plugin/servicehandler/project/project_api.h"

namespace pylora::monitor {

namespace {

namespace report = tandrel::report;
using rowtext::Dec;
using rowtext::Layout;
using rowtext::Quantity;
using rowtext::QuantityOf;
using rowtext::Sel;
using screen::MonitorInfoTableItem;
using screen::MonitorInfoTableItemDetailNote;
using screen::MonitorInfoTableItemProblemType;

// Sub-cards of different types share their plain codes; the catalogue keeps
// the output-card ones apart by an offset. Wraps rather than overflows on
// codes no device sends.
ErrorCode SubCardKey(const report::SubCardAlarmInfo& r) {
  return static_cast<ErrorCode>(static_cast<uint64_t>(r.CardType) * OutPutInputCardErrCodeDiff +
                                static_cast<uint64_t>(r.ErrorCode));
}

template <class R>
ErrorCode KeyOf(const R& r) {
  if constexpr (std::is_same_v<R, report::SubCardAlarmInfo>) {
    return SubCardKey(r);
  } else {
    return r.ErrorCode;
  }
}

// Calls fn(record, key) for every record of the status, list after list in
// the table's order.
template <class Fn>
void ForEachRecord(AlarmStatus status, const report::AlarmInfoResult& info, Fn&& fn) {
  auto each = [&](const auto& list) {
    for (const auto& r : tandrel::Items(list)) {
      if (r.AlarmStatus == status) fn(r, KeyOf(r));
    }
  };
  each(info.CabinetAlarmInfos);
  each(info.ModuleAlarmInfos);
  each(info.SourceAlarmInfos);
  each(info.DeviceAlarmInfos);
  each(info.NetPortAlarmInfos);
  each(info.CardAlarmInfos);
  each(info.MfCardAlarmInfos);
  each(info.PeripheralAlarmInfos);
  each(info.TransmitterAlarmInfos);
  each(info.InputFiberAlarmInfos);
}

// Date above clock time.
std::string TwoLineTime(std::string timestamp) {
  std::replace(timestamp.begin(), timestamp.end(), ' ', '\n');
  return timestamp;
}

// The notes of one device in one language and temperature unit.
class NoteMaker {
 public:
  NoteMaker(LanguageType lang, int64_t unit, uint32_t model, std::string name, std::string ip,
            vyx::LoggerPtr log)
      : lang_(lang), unit_(unit), model_(model), name_(std::move(name)), ip_(std::move(ip)), log_(std::move(log)) {}

  template <class R>
  MonitorInfoTableItemDetailNote Note(const R& r) {
    MonitorInfoTableItemDetailNote n;
    n.Time = TwoLineTime(r.Timestamp);
    std::tie(n.Location, n.Details) = Describe(r);
    return n;
  }

 private:
  using Texts = std::pair<std::string, std::string>;  // location, details

  // What the standard details are made of: quantity, object and verdict.
  struct Words {
    std::string quantity, object, verdict;
    Quantity kind = Quantity::kOther;
  };
  Words WordsOf(ErrorCode code) const {
    Words w;
    std::tie(w.quantity, w.object) = getIndexByErrorCode(code, lang_);
    w.kind = QuantityOf(w.quantity, lang_);
    return w;
  }
  template <class R>
  Words MeasuredWordsOf(const R& r) const {
    Words w = WordsOf(r.ErrorCode);
    w.verdict = ValueSize(r.Value, r.MinNormalValue, r.MaxNormalValue, lang_);
    return w;
  }
  std::string Standard(const Words& w, const std::string& value) const {
    return Layout(w.object, w.quantity, value, w.verdict);
  }
  std::string Connect(ErrorCode code) const { return getConnectValue(code, lang_).first; }
  // A connection text numbered by the record's position, one-based in 8 bits.
  std::string NumberedConnect(ErrorCode code, uint8_t index) const {
    return Fill(Connect(code), {Dec(static_cast<uint8_t>(index + 1))});
  }

  Texts Describe(const report::CabinetAlarmInfo& r) const {
    Words w = MeasuredWordsOf(r);
    std::string x;
    switch (w.kind) {
      case Quantity::kPower: x = getCabinetPowerCurrentValue(r.ErrorCode, lang_, r.ErrorCodeExtend).first; break;
      case Quantity::kVoltage: x = OneDecimal(r.Value) + "V"; break;
      case Quantity::kTemp:
        x = getTempCurrentValue(unit_, lang_, r.ErrorCodeExtend, w.object, r.Value, text::CabinetPHY);
        break;
      case Quantity::kHumidity: x = NoDecimals(r.Value) + "%"; break;
      case Quantity::kSmoke: x = getSmokeCurrentValue(r.ErrorCode, lang_); break;
      case Quantity::kConnect: x = Connect(r.ErrorCode); break;
      default: break;
    }
    return {getLocation(model_, r.OutputCardId, report::OutputSubCard, Dec(r.NetPortIndex), Dec(r.CabinetIndex),
                        name_, ""),
            Standard(w, x)};
  }

  Texts Describe(const report::ModuleAlarmInfo& r) const {
    Words w = MeasuredWordsOf(r);
    std::string x;
    switch (w.kind) {
      case Quantity::kVoltage: x = OneDecimal(r.Value) + "V"; break;
      case Quantity::kTemp: x = getTempCurrentValue(unit_, lang_, "", w.object, r.Value, text::CabinetPHY); break;
      case Quantity::kCabling: x = getCablingCurrentValue(r.ErrorCode, lang_); break;
      default: break;
    }
    return {getLocation(model_, r.OutputCardId, report::OutputSubCard, Dec(r.NetPortIndex), Dec(r.CabinetIndex),
                        name_, Dec(r.Index)),
            Standard(w, x)};
  }

  Texts Describe(const report::SourceAlarmInfo& r) const {
    Words w = WordsOf(r.ErrorCode);
    std::string x;
    if (w.kind == Quantity::kConnect) {
      x = rowtext::InputCardPrefix(model_, r.InputCardID, lang_) + Fill(Connect(r.ErrorCode), {r.SourceName});
    }
    std::string location = getLocation(model_, r.InputCardID, report::InputSubCard, "", "", name_, "") + "_" +
                           r.SourceName;
    log_->Info("ConstructPDFByAlarmStatus Location {}", location);
    return {location, Standard(w, x)};
  }

  Texts Describe(const report::DeviceAlarmInfo& r) const {
    Words w = WordsOf(r.ErrorCode);
    std::string x;
    switch (w.kind) {
      case Quantity::kVoltage: x = OneDecimal(r.Value) + "V"; break;
      case Quantity::kTemp:
        x = monitor::getTempCurrentValue("", "", r.Value, r.MinNormalValue, r.MaxNormalValue, unit_, lang_).first;
        break;
      case Quantity::kSpeed: x = NoDecimals(r.Value) + "r/m"; break;
      case Quantity::kConnect: x = Connect(r.ErrorCode); break;
      default: break;
    }
    std::string location = getDeviceAlarmLocation(name_, ip_);
    const ErrCodeTable& catalogue = ErrCode();
    auto entry = catalogue.find(r.ErrorCode);
    if (entry == catalogue.end()) {
      log_->Error("this errorCode not exist {}", r.ErrorCode);
      return {location, ""};
    }
    return {location, entry->second.Describe.MultilingualSelect(lang_) + " " + x};
  }

  Texts Describe(const report::NetPortAlarmInfo& r) const {
    Words w = WordsOf(r.ErrorCode);
    std::string x;
    if (w.kind == Quantity::kConnect) {
      // Only a port under an optical port is counted within its group of ten.
      int8_t opt = r.ErrorCode == VirtualNetPortDisConnect
                       ? static_cast<int8_t>(convertNumberToPort(r.NetPortIndex) + 1)
                       : int8_t{1};
      x = getNetPortValue(r.ErrorCode, lang_, getOutputCardIndex(model_, r.OutputCardID), r.NetPortIndex, opt).first;
    }
    return {getDeviceAlarmLocation(name_, ip_), Standard(w, x)};
  }

  Texts Describe(const report::SubCardAlarmInfo& r) const {
    Words w = MeasuredWordsOf(r);
    std::string device;
    uint8_t n = 0;
    if (!w.object.empty()) {
      device = w.object;
    } else if (r.CardType == report::InputSubCard) {
      device = Sel(text::InputCard, lang_);
      n = getInputCardIndex(model_, r.CardID);
    } else if (r.CardType == report::OutputSubCard) {
      device = Sel(text::OutputCard, lang_);
      n = getOutputCardIndex(model_, r.CardID);
    }
    // Chosen by code, not by text: in Chinese the output-card and PHY texts
    // are the same word.
    const bool phy = EmailAlarmService::isCardPHYTemp(r.ErrorCode);
    const std::string card = getCardValue(r.ErrorCode, lang_, r.CardType, n).first;
    std::string x;
    switch (w.kind) {
      case Quantity::kVoltage: x = Fill(card, {Dec(n), OneDecimal(r.Value) + "V"}); break;
      case Quantity::kTemp: {
        std::string t = getTempCurrentValue(unit_, lang_, r.ErrorCodeExtend, phy ? device : std::string(), r.Value,
                                            text::OutputCardPHY);
        x = phy ? t : Fill(card, {Dec(n), t});
        break;
      }
      default: x = card; break;
    }
    std::string location = getLocation(model_, r.CardID, r.CardType, "", "", name_, "");
    if (phy) return {location, device + x + " \n " + w.verdict};
    w.object = device;
    return {location, Standard(w, x)};
  }

  Texts Describe(const report::MfCardAlarmInfo& r) const {
    Words w = WordsOf(r.ErrorCode);
    std::string x = w.kind == Quantity::kConnect ? NumberedConnect(r.ErrorCode, r.Index) : std::string();
    return {getLocation(model_, r.OutputCardId, report::OutputSubCard, Dec(r.NetPortId), Dec(r.Index), name_, ""),
            Standard(w, x)};
  }

  Texts Describe(const report::PeripheralAlarmInfo& r) const {
    Words w = WordsOf(r.ErrorCode);
    std::string x = w.kind == Quantity::kConnect ? NumberedConnect(r.ErrorCode, r.Index) : std::string();
    // The lowest byte of the multifunction card id is the input-card slot.
    return {getLocation(model_, static_cast<uint8_t>(r.MfCardId & 0xFF), report::InputSubCard, Dec(r.Index), "",
                        name_, ""),
            Standard(w, x)};
  }

  Texts Describe(const report::TransmitterAlarmInfo& r) const {
    Words w = WordsOf(r.ErrorCode);
    std::string x = w.kind == Quantity::kConnect ? NumberedConnect(r.ErrorCode, r.Index) : std::string();
    return {getLocation(model_, r.OutputCardId, report::OutputSubCard, Dec(r.NetPortId), Dec(r.Index), name_, ""),
            Standard(w, x)};
  }

  Texts Describe(const report::InputFiberAlarmInfo& r) const {
    Words w = WordsOf(r.ErrorCode);
    std::string x;
    if (w.kind == Quantity::kConnect) {
      x = rowtext::InputCardPrefix(model_, r.InputCardID, lang_) +
          Fill(Connect(r.ErrorCode), {constructInputFiberName(r, lang_)});
    }
    return {getLocation(model_, r.InputCardID, report::InputSubCard, "", "", name_, ""), Standard(w, x)};
  }

  const LanguageType lang_;
  const int64_t unit_;
  const uint32_t model_;
  const std::string name_;
  const std::string ip_;
  const vyx::LoggerPtr log_;
};

}  // namespace

void EmailAlarmService::SetProject(std::shared_ptr<IProject> project) {
  std::lock_guard lock(projectMu_);
  project_ = std::move(project);
}

std::shared_ptr<IProject> EmailAlarmService::Project() const {
  std::lock_guard lock(projectMu_);
  return project_.lock();
}

std::map<ErrorCode, int64_t> EmailAlarmService::getAlarmErrorCount(AlarmStatus status,
                                                                   const report::AlarmInfoResult& info) {
  std::map<ErrorCode, int64_t> counts;
  ForEachRecord(status, info, [&](const auto&, ErrorCode key) { ++counts[key]; });
  return counts;
}

MonitorInfoTableItem EmailAlarmService::ConstructPDFByAlarmStatus(AlarmStatus status, const std::string& deviceKey,
                                                                  int64_t temperatureType, LanguageType lang,
                                                                  const report::AlarmInfoResult& info) {
  MonitorInfoTableItem row;
  row.Level = getMonitorStatus(status, lang);
  const std::map<ErrorCode, int64_t> counts = getAlarmErrorCount(status, info);

  // An unknown device has no name and no card numbers.
  std::optional<model::DeviceInfo> device;
  if (std::shared_ptr<IProject> project = Project()) device = project->GetDeviceInfoFromMap(deviceKey);
  NoteMaker notes(lang, temperatureType, device ? device->DeviceModuleID : 0,
                  device ? device->DeviceCustomName : std::string(), getDeviceIP(deviceKey), Log());

  // One pass puts every note under its key, in list order.
  std::map<ErrorCode, std::vector<MonitorInfoTableItemDetailNote>> byKey;
  ForEachRecord(status, info, [&](const auto& r, ErrorCode key) { byKey[key].push_back(notes.Note(r)); });

  const ErrCodeTable& catalogue = ErrCode();
  for (const auto& [key, count] : counts) {
    MonitorInfoTableItemProblemType problem = GetDescribe(key, lang, catalogue);
    problem.DetailNote = std::move(byKey[key]);
    row.Count.push_back(Dec(count));
    row.ProblemType.push_back(std::move(problem));
  }
  return row;
}

std::vector<MonitorInfoTableItem> EmailAlarmService::GetPDFAlarms(
    const std::vector<std::string>& deviceKeys, const std::vector<report::AlarmInfoResult>& alarmInfoResult) {
  static const report::AlarmInfoResult kNoResult;
  std::vector<MonitorInfoTableItem> rows;
  rows.reserve(deviceKeys.size() * 2);
  for (size_t i = 0; i < deviceKeys.size(); ++i) {
    const report::AlarmInfoResult& info = i < alarmInfoResult.size() ? alarmInfoResult[i] : kNoResult;
    for (AlarmStatus status : {report::TroubleAlarmStatus, report::WarningAlarmStatus}) {
      // Read per row: a setting changed meanwhile shows from the next row on.
      const int64_t unit = TemperatureType();
      const LanguageType lang = Language();
      rows.push_back(ConstructPDFByAlarmStatus(status, deviceKeys[i], unit, lang, info));
    }
  }
  return rows;
}

}  // namespace pylora::monitor
