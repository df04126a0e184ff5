// The rows of an alarm mail: one per record that is still within the daily
// limit, in the language and temperature unit of the moment.
#include <set>

#include <fmt/format.h>

#include "plugin/servicehandler/monitor/alarm_catalogue.h"
#include "plugin/servicehandler/monitor/email_alarm_service.h"
#include "plugin/servicehandler/monitor/row_text.h"

namespace pylora::monitor {

namespace {

namespace report = tandrel::report;
using screen::Alarm;

using rowtext::Dec;
using rowtext::Layout;
using rowtext::Quantity;
using rowtext::QuantityOf;
using rowtext::Sel;

std::string Range(const Multilingual& form, LanguageType lang, const std::string& min, const std::string& max) {
  return Fill(Sel(form, lang), {min, max});
}

template <class R>
void SetState(Alarm& a, const R& r, LanguageType lang) {
  a.AlarmStatus = r.AlarmStatus;
  a.Date = r.Timestamp;
  a.Status = getAlarmStatus(r.AlarmStatus, lang);
}

// Card-attached connection rows name their port counted from one (8-bit).
template <class R>
void SetConnect(Alarm& a, const R& r, LanguageType lang) {
  const std::string number = Dec(static_cast<uint8_t>(r.Index + 1));
  auto [v, n] = getConnectValue(r.ErrorCode, lang);
  a.Value = Fill(v, {number});
  a.NormalRange = Fill(n, {number});
}

}  // namespace

bool EmailAlarmService::isCardPHYTemp(ErrorCode code) {
  return code == PHYTempHigh || code == PHYTempNormal || code == PHYTempLow;
}

std::pair<std::string, std::string> EmailAlarmService::getTempCurrentValue(std::string_view extend,
                                                                           std::string_view device, float value,
                                                                           float min, float max) {
  int64_t unit = TemperatureType();
  LanguageType lang = Language();
  return monitor::getTempCurrentValue(extend, device, value, min, max, unit, lang);
}

std::pair<std::string, std::string> EmailAlarmService::getOutPutPhyTempCurrentValue(std::string_view extend, float min,
                                                                                    float max) {
  const bool fahrenheit = TemperatureType() == model::Fahrenheit;
  const LanguageType lang = Language();
  const std::string unit = fahrenheit ? "°F" : "°C";
  if (fahrenheit) {
    min = CelsiusToFahrenheit(min);
    max = CelsiusToFahrenheit(max);
  }
  const std::string object = Sel(text::OutputCardPHY, lang);
  std::string current;
  for (const auto& e : DecodeErrorCodeExtend(extend)) {
    float v = fahrenheit ? CelsiusToFahrenheit(e.Value) : e.Value;
    current += Fill("%s%s %s%s\n", {object, Dec(PhyNumber(e.Index)), OneDecimal(v), unit});
  }
  return {current, Range(text::OtherNormalDescribe, lang, OneDecimal(min) + unit, OneDecimal(max) + unit)};
}

Alarm EmailAlarmService::constructCabinetAlarm(uint32_t model, const std::string& name, const report::CabinetAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  std::string verdict = ValueSize(r.Value, r.MinNormalValue, r.MaxNormalValue, lang);
  a.Index = quantity;
  a.Device = object + quantity;
  if (a.Index.empty() || a.Device.empty()) return a;
  SetState(a, r, lang);
  a.Value = OneDecimal(r.Value);
  a.Location = getLocation(model, r.OutputCardId, report::OutputSubCard, Dec(r.NetPortIndex), Dec(r.CabinetIndex), name, "");
  switch (QuantityOf(quantity, lang)) {
    case Quantity::kPower:
      std::tie(a.Value, a.NormalRange) = getCabinetPowerCurrentValue(r.ErrorCode, lang, r.ErrorCodeExtend);
      break;
    case Quantity::kVoltage:
      a.Value = Layout(object, quantity, OneDecimal(r.Value) + "V", verdict);
      a.NormalRange = Range(text::NewOtherNormalDescribe, lang, OneDecimal(r.MinNormalValue) + "V",
                            OneDecimal(r.MaxNormalValue) + "V");
      break;
    case Quantity::kTemp: {
      // The receiving-card PHY codes list every PHY of the extension.
      auto [t, n] = getTempCurrentValue(r.ErrorCodeExtend, object, r.Value, r.MinNormalValue, r.MaxNormalValue);
      a.Value = Layout(object, quantity, t, verdict);
      a.NormalRange = n;
      break;
    }
    case Quantity::kHumidity:
      a.Value = Layout(object, quantity, NoDecimals(r.Value) + "%", verdict);
      a.NormalRange =
          Range(text::OtherNormalDescribe, lang, NoDecimals(r.MinNormalValue) + "%", NoDecimals(r.MaxNormalValue) + "%");
      break;
    case Quantity::kSmoke:
      a.Value = getSmokeCurrentValue(r.ErrorCode, lang);
      a.NormalRange = Sel(text::CabinetSmokeNormal, lang);
      break;
    case Quantity::kConnect:
      std::tie(a.Value, a.NormalRange) = getConnectValue(r.ErrorCode, lang);
      break;
    default:
      break;
  }
  return a;
}

Alarm EmailAlarmService::constructModuleAlarm(uint32_t model, const std::string& name, const report::ModuleAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  std::string verdict = ValueSize(r.Value, r.MinNormalValue, r.MaxNormalValue, lang);
  a.Index = quantity;
  a.Device = object + quantity;
  if (a.Index.empty() || a.Device.empty()) return a;
  SetState(a, r, lang);
  a.Value = OneDecimal(r.Value);
  a.Location = getLocation(model, r.OutputCardId, report::OutputSubCard, Dec(r.NetPortIndex), Dec(r.CabinetIndex), name,
                           Dec(r.Index));
  switch (QuantityOf(quantity, lang)) {
    case Quantity::kVoltage:
      a.Value = Layout(object, quantity, OneDecimal(r.Value) + "V", verdict);
      a.NormalRange = Range(text::OtherNormalDescribe, lang, OneDecimal(r.MinNormalValue) + "V",
                            OneDecimal(r.MaxNormalValue) + "V");
      break;
    case Quantity::kTemp: {
      auto [t, n] = getTempCurrentValue("", "", r.Value, r.MinNormalValue, r.MaxNormalValue);
      a.Value = Layout(object, quantity, t, verdict);
      a.NormalRange = n;
      break;
    }
    case Quantity::kCabling:
      a.Value = getCablingCurrentValue(r.ErrorCode, lang);
      a.NormalRange = Sel(text::ModuleCableNormal, lang);
      break;
    default:
      break;
  }
  return a;
}

Alarm EmailAlarmService::constructSourceAlarm(uint32_t model, const std::string& name, const report::SourceAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  if (quantity.empty() || object.empty()) return a;
  a.Index = quantity;
  a.Device = object + quantity;
  SetState(a, r, lang);
  a.Location = getLocation(model, r.InputCardID, report::InputSubCard, "", "", name, "") + "_" + r.SourceName;
  if (QuantityOf(quantity, lang) == Quantity::kConnect) {
    std::string prefix = rowtext::InputCardPrefix(model, r.InputCardID, lang);
    auto [v, normal] = getConnectValue(r.ErrorCode, lang);
    a.Value = prefix + Fill(v, {r.SourceName});
    a.NormalRange = prefix + Fill(normal, {r.SourceName});
  }
  return a;
}

Alarm EmailAlarmService::constructDeviceAlarm(const std::string& name, const std::string& ip,
                                              const report::DeviceAlarmInfo& r) {
  const LanguageType lang = Language();
  const ErrCodeTable& catalogue = ErrCode();
  if (!catalogue.contains(r.ErrorCode)) Log()->Error("this errorCodeValue not exist {}", r.ErrorCode);
  Alarm a;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  std::string verdict = ValueSize(r.Value, r.MinNormalValue, r.MaxNormalValue, lang);
  a.Index = quantity;
  a.Device = object + quantity;
  if (a.Index.empty() || a.Device.empty()) return a;
  a.Name = name;
  SetState(a, r, lang);
  a.Location = getDeviceAlarmLocation(name, ip);
  switch (QuantityOf(quantity, lang)) {
    case Quantity::kVoltage:
      a.Value = Layout(object, quantity, OneDecimal(r.Value) + "V", verdict);
      a.NormalRange = Range(text::OtherNormalDescribe, lang, OneDecimal(r.MinNormalValue) + "V",
                            OneDecimal(r.MaxNormalValue) + "V");
      break;
    case Quantity::kTemp: {
      auto [t, n] = getTempCurrentValue("", "", r.Value, r.MinNormalValue, r.MaxNormalValue);
      a.Value = Layout(object, quantity, t, verdict);
      a.NormalRange = n;
      break;
    }
    case Quantity::kSpeed: {
      const std::string describe = LookupErrCode(catalogue, r.ErrorCode).Describe.MultilingualSelect(lang);
      a.Value = Fill("%s %s", {describe, NoDecimals(r.Value) + "r/m"});
      a.NormalRange = Range(text::OtherNormalDescribe, lang, NoDecimals(r.MinNormalValue) + "r/m",
                            NoDecimals(r.MaxNormalValue) + "r/m");
      break;
    }
    case Quantity::kConnect:
      std::tie(a.Value, a.NormalRange) = getConnectValue(r.ErrorCode, lang);
      break;
    default:
      break;
  }
  return a;
}

Alarm EmailAlarmService::constructNetPortAlarm(uint32_t, const std::string& name, const std::string& ip,
                                               const report::NetPortAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  if (quantity.empty() || object.empty()) return a;
  a.Index = quantity;
  a.Device = object + quantity;
  SetState(a, r, lang);
  a.Location = getDeviceAlarmLocation(name, ip);
  if (QuantityOf(quantity, lang) == Quantity::kConnect) {
    // Ports under an optical port are numbered within their group of ten.
    int8_t opt = r.OutputPortType == 5 ? static_cast<int8_t>(convertNumberToPort(r.NetPortIndex) + 1) : int8_t{1};
    std::tie(a.Value, a.NormalRange) =
        getNetPortValue(r.ErrorCode, lang, static_cast<uint8_t>(r.OutputCardID + 1), r.NetPortIndex, opt);
  }
  return a;
}

Alarm EmailAlarmService::constructSubCardAlarm(uint32_t model, const std::string& name, const std::string&,
                                               const report::SubCardAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Location = getLocation(model, r.CardID, r.CardType, "", "", name, "");
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  a.Index = quantity;
  a.Device = object;
  if (quantity.empty()) return a;
  if (r.CardType == report::InputSubCard) {
    a.Device = Sel(text::InputCard, lang);
  } else if (r.CardType == report::OutputSubCard) {
    a.Device = Sel(text::OutputCard, lang);
  }
  SetState(a, r, lang);
  uint8_t number = 0;
  if (r.CardType == report::InputSubCard) number = getInputCardIndex(model, r.CardID);
  if (r.CardType == report::OutputSubCard) number = getOutputCardIndex(model, r.CardID);
  auto [f, n] = getCardValue(r.ErrorCode, lang, r.CardType, number);
  a.Value = f;
  a.NormalRange = n;
  switch (QuantityOf(quantity, lang)) {
    case Quantity::kVoltage:
      a.Value = Fill(f, {Dec(number), OneDecimal(r.Value) + "V"});
      a.NormalRange = Range(text::OtherNormalDescribe, lang, OneDecimal(r.MinNormalValue) + "V",
                            OneDecimal(r.MaxNormalValue) + "V");
      break;
    case Quantity::kTemp: {
      auto [t, range] = isCardPHYTemp(r.ErrorCode)
                            ? getOutPutPhyTempCurrentValue(r.ErrorCodeExtend, r.MinNormalValue, r.MaxNormalValue)
                            : getTempCurrentValue("", "", r.Value, r.MinNormalValue, r.MaxNormalValue);
      a.Value = Fill(f, {Dec(number), t});
      a.NormalRange = range;
      break;
    }
    default:
      break;
  }
  return a;
}

Alarm EmailAlarmService::constructMfCardAlarm(uint32_t model, const std::string& name, const report::MfCardAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  if (quantity.empty() || object.empty()) return a;
  a.Index = quantity;
  a.Device = object + quantity;
  SetState(a, r, lang);
  a.Location = getLocation(model, r.OutputCardId, report::OutputSubCard, Dec(r.NetPortId), Dec(r.Index), name, "");
  if (QuantityOf(quantity, lang) == Quantity::kConnect) SetConnect(a, r, lang);
  return a;
}

Alarm EmailAlarmService::constructPeripheralAlarm(uint32_t model, const std::string& name,
                                                  const report::PeripheralAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  a.Index = quantity;
  a.Device = object;
  if (quantity.empty() || object.empty()) return a;
  SetState(a, r, lang);
  // The lowest byte of the multifunction card id is the input-card slot.
  a.Location = getLocation(model, static_cast<uint8_t>(r.MfCardId & 0xFF), report::InputSubCard, Dec(r.Index), "", name, "");
  if (QuantityOf(quantity, lang) == Quantity::kConnect) SetConnect(a, r, lang);
  return a;
}

Alarm EmailAlarmService::constructTransmitterAlarm(uint32_t model, const std::string& name,
                                                   const report::TransmitterAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  a.Index = quantity;
  a.Device = object;
  if (quantity.empty() || object.empty()) return a;
  SetState(a, r, lang);
  a.Location = getLocation(model, r.OutputCardId, report::OutputSubCard, Dec(r.NetPortId), Dec(r.Index), name, "");
  if (QuantityOf(quantity, lang) == Quantity::kConnect) SetConnect(a, r, lang);
  return a;
}

Alarm EmailAlarmService::constructInputFiberAlarm(uint32_t model, const std::string& name,
                                                  const report::InputFiberAlarmInfo& r) {
  const LanguageType lang = Language();
  Alarm a;
  a.Name = name;
  auto [quantity, object] = getIndexByErrorCode(r.ErrorCode, lang);
  if (quantity.empty() || object.empty()) return a;
  a.Index = quantity;
  a.Device = object + quantity;
  SetState(a, r, lang);
  const std::string label = constructInputFiberName(r, lang);
  a.Location = getLocation(model, r.InputCardID, report::InputSubCard, "", "", name, "") + "_" + label;
  if (QuantityOf(quantity, lang) == Quantity::kConnect) {
    std::string prefix = rowtext::InputCardPrefix(model, r.InputCardID, lang);
    auto [v, normal] = getConnectValue(r.ErrorCode, lang);
    a.Value = prefix + Fill(v, {label});
    a.NormalRange = prefix + Fill(normal, {label});
  }
  return a;
}

std::vector<Alarm> EmailAlarmService::constructEmailAlarmList(const AlarmData& d) {
  std::vector<Alarm> rows;
  std::set<std::string> keys;
  // Every record is checked against the limit before its row is built; its
  // key is counted once per report, after the last list.
  auto each = [&](const auto& list, auto build) {
    for (const auto& r : tandrel::Items(list)) {
      std::string key = fmt::format("{}-{}", d.ScreenID, r.ErrorCode);
      if (isExceedAlarmLimit(d.ScreenID, key)) continue;
      keys.insert(key);
      rows.push_back(build(r));
    }
  };
  const uint32_t model = d.DeviceModuleID;
  const std::string& name = d.DeviceName;
  each(d.CabinetAlarmInfoList, [&](const auto& r) { return constructCabinetAlarm(model, name, r); });
  each(d.ModuleAlarmInfoList, [&](const auto& r) { return constructModuleAlarm(model, name, r); });
  each(d.SourceAlarmInfoList, [&](const auto& r) { return constructSourceAlarm(model, name, r); });
  each(d.DeviceAlarmInfoList, [&](const auto& r) { return constructDeviceAlarm(name, d.DeviceIP, r); });
  each(d.NetPortAlarmInfoList, [&](const auto& r) { return constructNetPortAlarm(model, name, d.DeviceIP, r); });
  each(d.SubCardAlarmInfoList, [&](const auto& r) { return constructSubCardAlarm(model, name, d.DeviceIP, r); });
  each(d.MfCardAlarmInfoList, [&](const auto& r) { return constructMfCardAlarm(model, name, r); });
  each(d.PeripheralAlarmInfoList, [&](const auto& r) { return constructPeripheralAlarm(model, name, r); });
  each(d.TransmitterAlarmInfoList, [&](const auto& r) { return constructTransmitterAlarm(model, name, r); });
  each(d.InputFiberAlarmInfoList, [&](const auto& r) { return constructInputFiberAlarm(model, name, r); });
  for (const std::string& key : keys) RaiseAlarmCount(d.ScreenID, key);
  return rows;
}

}  // namespace pylora::monitor
