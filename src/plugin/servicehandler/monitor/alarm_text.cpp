#include "plugin/servicehandler/monitor/alarm_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/json/json.h"

namespace pylora::monitor {

namespace {

std::string Sel(const Multilingual& m, LanguageType lang) { return m.MultilingualSelect(lang); }

std::string Num(int64_t v) { return std::to_string(v); }

std::string FormatFixed(float v, const char* format) {
  double d = v;  // widened first, then rounded from the exact value
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, format, d);
  return buf;
}

// A decimal integer as the peers read one ("+5" included); anything else is 0.
int64_t AtoiOrZero(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return 0;
  }
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : 0;
}

template <class T>
void TakeMember(const nlohmann::ordered_json& value, T* field) {
  T v{};
  if (!json::FromJson(value, &v)) *field = v;
}

bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(key[i]) != lower(name[i])) return false;
  }
  return true;
}

}  // namespace

std::string Fill(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 's') &&
        next != args.end()) {
      out += *next++;
      ++i;
      continue;
    }
    out += format[i];
  }
  return out;
}

int64_t PhyNumber(int64_t index) {
  // Wraps like the devices' own arithmetic instead of overflowing.
  return static_cast<int64_t>(static_cast<uint64_t>(index) - 40u);
}

std::string OneDecimal(float v) { return FormatFixed(v, "%.1f"); }
std::string NoDecimals(float v) { return FormatFixed(v, "%.0f"); }

std::vector<tandrel::report::ErrorCodeExtendInfo> DecodeErrorCodeExtend(std::string_view text) {
  std::vector<tandrel::report::ErrorCodeExtendInfo> out;
  std::vector<nlohmann::ordered_json> items;
  if (json::Decode(text, &items)) return out;
  for (const auto& item : items) {
    tandrel::report::ErrorCodeExtendInfo e;
    if (item.is_object()) {
      for (const auto& [key, value] : item.items()) {
        if (value.is_null()) continue;
        // Exact names first, then without regard to case, as every record reads.
        if (key == "index" || (KeyIs(key, "index"))) {
          TakeMember(value, &e.Index);
        } else if (KeyIs(key, "status")) {
          TakeMember(value, &e.Status);
        } else if (KeyIs(key, "value")) {
          TakeMember(value, &e.Value);
        } else if (KeyIs(key, "errorCode")) {
          TakeMember(value, &e.ErrorCode);
        }
      }
    }
    out.push_back(e);
  }
  return out;
}

std::pair<std::string, std::string> getIndexByErrorCode(ErrorCode code, LanguageType lang) {
  const Multilingual* quantity = nullptr;
  const Multilingual* object = nullptr;
  auto set = [&](const Multilingual& q, const Multilingual* o) {
    quantity = &q;
    object = o;
  };
  switch (code) {
    case MainBoardVoltageHigh: case MainBoardVoltageLow: case MainBoardVoltageNormal:
      set(text::Voltage, &text::MainBoard);
      break;
    case MainBoardTempHigh: case MainBoardTempLow: case MainBoardTempNormal:
      set(text::Temp, &text::MainBoard);
      break;
    case DeviceMasterWorkBackupReady: case DeviceMasterWorkBackupWork: case DeviceMasterWorkBackupInvalid:
    case DeviceMasterInvalidBackupReady: case DeviceMasterInvalidBackupWork: case DeviceMasterInvalidBackupInvalid:
      set(text::Connect, &text::DeviceBackup);
      break;
    case MainBoardFanSpeedHigh: case MainBoardFanSpeedLow: case LeftFanSpeedHigh: case LeftFanSpeedLow:
    case RightFanSpeedHigh: case RightFanSpeedLow: case MainBoardFanSpeedNormal: case LeftFanSpeedNormal:
    case RightFanSpeedNormal:
      set(text::Speed, &text::MainBoardFan);
      break;
    case FPGAAFanSpeedHigh: case FPGAAFanSpeedLow: case FPGAAFanSpeedNormal: case FpgaFanSpeedHigh:
    case FpgaFanSpeedLow: case FpgaFanSpeedNormal:
      set(text::Speed, &text::FPGAAFan);
      break;
    case FPGABFanSpeedHigh: case FPGABFanSpeedLow: case FPGABFanSpeedNormal:
      set(text::Speed, &text::FPGABFan);
      break;
    case PHYTempHigh: case PHYTempNormal: case PHYTempLow:
      set(text::Temp, &text::OutputCardPHY);
      break;
    case ScreenSourceDisconnect: case ScreenSourceNormal: case Inactive:
      set(text::Connect, &text::InputSource);
      break;
    case NetPortDisconnect: case NetPortNormal: case NoTopologyNetPortDisconnect:
      set(text::Connect, &text::EthernetOutput);
      break;
    case FiberPortDisconnect: case FiberPortNormal: case NoTopologyFiberPortDisconnect:
      set(text::Connect, &text::OPTOutput);
      break;
    case GenLockPortDisConnect: case GenLockPortNormal: case GenlockUnused:
      set(text::Connect, &text::GenLock);
      break;
    case VirtualNetPortDisConnect: case VirtualNetPortNormal: case NoTopologyVirtualNetPortDisconnect:
      set(text::Connect, &text::EthernetOPTOutput);
      break;
    case CabinetDisconnect: case CabinetConnectNormal:
      set(text::Connect, &text::EthernetCabinet);
      break;
    case CabinetVoltageHigh: case CabinetVoltageLow: case CabinetVoltageNormal:
      set(text::Voltage, &text::HubCabinet);
      break;
    case CabinetTempHigh: case CabinetTempLow: case CabinetTempNormal:
      set(text::Temp, &text::Cabinet);
      break;
    case ModuleVoltageHigh: case ModuleVoltageLow: case ModuleVoltageNormal:
      set(text::Voltage, &text::Module);
      break;
    case ModuleTempHigh: case ModuleTempLow: case ModuleTempNormal:
      set(text::Temp, &text::Module);
      break;
    case CabinetSmokeError: case CabinetSmokeNormal:
      set(text::Smoke, &text::HubCabinet);
      break;
    case ModuleCableError: case ModuleCableNormal:
      set(text::Cabling, &text::Module);
      break;
    case RvCardPhyHigh: case RvCardPhyLow: case RvCardPhyNormal:
      set(text::Temp, &text::CabinetPHY);
      break;
    case HubTempHigh: case HubTempLow: case HubTempNormal:
      set(text::Temp, &text::HubCabinet);
      break;
    case CabinetHumidityHigh: case CabinetHumidityLow: case CabinetHumidityNormal:
      set(text::Humidity, &text::HubCabinet);
      break;
    case SubCardDisconnect: case SubCardNormal: case SubCardVersionOrModelIdDiffer: case SubCardVersionMatching:
      set(text::Connect, nullptr);
      break;
    case CabinetPowerDisconnect: case CabinetPowerNormal:
      set(text::Power, &text::HubCabinet);
      break;
    case SubCardTempLow: case SubCardTempNormal: case SubCardTempHigh:
      set(text::Temp, nullptr);
      break;
    case SubCardVolLow: case SubCardVolNormal: case SubCardVolHigh:
      set(text::Voltage, nullptr);
      break;
    case MfCardOnLine: case MfCardOffLine:
      set(text::Connect, &text::MultifunctionCard);
      break;
    case LightSensorOnLine: case LightSensorOffLine:
      set(text::Connect, &text::LightSensor);
      break;
    case TransmitterOnLine: case TransmitterOffLine:
      set(text::Connect, &text::ThreeDEmitter);
      break;
    case InputFiberDisconnect: case InputFiberNormal: case InputFiberInactive:
      set(text::Connect, &text::InputFiber);
      break;
    default:
      // The case fans: three codes per fan, high, low, normal.
      if (code >= CaseFan1SpeedHigh && code <= CaseFan6SpeedNormal) set(text::Speed, &text::MainBoardFan);
      break;
  }
  if (quantity == nullptr) return {};
  return {Sel(*quantity, lang), object ? Sel(*object, lang) : std::string()};
}

std::string getMonitorStatus(AlarmStatus status, LanguageType lang) {
  switch (status) {
    case tandrel::report::NormalAlarmStatus: return Sel(text::NormalAlarmStatus, lang);
    case tandrel::report::WarningAlarmStatus: return Sel(text::WarningAlarmStatus, lang);
    case tandrel::report::TroubleAlarmStatus: return Sel(text::TroubleAlarmStatus, lang);
    default: return {};
  }
}

std::string getAlarmStatus(AlarmStatus status, LanguageType lang) {
  if (status == tandrel::report::NormalAlarmStatus) return Sel(text::RecoveredAlarmStatus, lang);
  return getMonitorStatus(status, lang);
}

std::string ValueSize(float value, float min, float max, LanguageType lang) {
  if (min == 0 || max == 0) return {};
  if (value < min) return Sel(text::Lower, lang);
  if (value >= max) return Sel(text::Higher, lang);
  return {};
}

float CelsiusToFahrenheit(float v) {
  // Two single-precision steps; the build keeps them from fusing.
  float scaled = v * 1.8f;
  return scaled + 32.0f;
}

std::pair<std::string, std::string> getTempCurrentValue(std::string_view extend, std::string_view device, float value,
                                                        float min, float max, int64_t temperatureType,
                                                        LanguageType lang) {
  std::string unit = "°C";
  const bool fahrenheit = temperatureType == model::Fahrenheit;
  if (fahrenheit) {
    unit = "°F";
    value = CelsiusToFahrenheit(value);
    min = CelsiusToFahrenheit(min);
    max = CelsiusToFahrenheit(max);
  }
  std::string current;
  if (device == Sel(text::CabinetPHY, lang)) {
    const std::string format = Sel(text::CabinetPHYTemp, lang);
    for (const auto& e : DecodeErrorCodeExtend(extend)) {
      float v = fahrenheit ? CelsiusToFahrenheit(e.Value) : e.Value;
      current += Fill(format, {Num(e.Index), OneDecimal(v) + unit});
    }
  } else {
    current = OneDecimal(value) + unit;
  }
  std::string normal = Fill(Sel(text::OtherNormalDescribe, lang), {OneDecimal(min) + unit, OneDecimal(max) + unit});
  return {current, normal};
}

std::string getTempCurrentValue(int64_t temperatureType, LanguageType lang, std::string_view extend,
                                std::string_view device, float value, const Multilingual& phyKind) {
  const bool fahrenheit = temperatureType == model::Fahrenheit;
  const std::string unit = fahrenheit ? "°F" : "°C";
  if (device != Sel(phyKind, lang)) return OneDecimal(fahrenheit ? CelsiusToFahrenheit(value) : value) + unit;
  const std::string lead = phyKind == text::OutputCardPHY ? std::string() : Sel(phyKind, lang);
  std::string current;
  for (const auto& e : DecodeErrorCodeExtend(extend)) {
    float v = fahrenheit ? CelsiusToFahrenheit(e.Value) : e.Value;
    // The word stays Chinese in every language.
    current += lead + " PHY" + Num(PhyNumber(e.Index)) + " 温度 " + OneDecimal(v) + unit + "\n";
  }
  return current;
}

std::pair<std::string, std::string> getCabinetPowerCurrentValue(ErrorCode, LanguageType lang,
                                                                std::string_view extend) {
  std::string current = Sel(text::CabinetPower, lang);
  const std::string format = Sel(text::CabinetBackupPowerError, lang);
  for (const auto& e : DecodeErrorCodeExtend(extend)) {
    current += Fill(format, {Num(e.Index + 1), getMonitorStatus(e.Status, lang)});
  }
  return {current, Sel(text::CabinetBackupPowerNormal, lang)};
}

std::pair<std::string, std::string> getConnectValue(ErrorCode code, LanguageType lang) {
  auto pair = [&](const Multilingual& current, const Multilingual& normal) {
    return std::pair<std::string, std::string>(Sel(current, lang), Sel(normal, lang));
  };
  switch (code) {
    case DeviceMasterWorkBackupReady: return pair(text::DeviceBackupRecoverDescribe, text::DeviceBackupRecoverDescribe);
    case DeviceMasterWorkBackupWork: return pair(text::DeviceBackupWarnError, text::DeviceBackupRecoverDescribe);
    case DeviceMasterWorkBackupInvalid: return pair(text::DeviceBackupMasterError, text::DeviceBackupRecoverDescribe);
    case DeviceMasterInvalidBackupWork: return pair(text::DeviceBackupSlaveError, text::DeviceBackupRecoverDescribe);
    case ScreenSourceDisconnect: return pair(text::InputSourceError, text::InputSourceNormal);
    case ScreenSourceNormal: return pair(text::InputSourceNormal, text::InputSourceNormal);
    case Inactive: return pair(text::NoInputSourceInScreen, text::NoInputSourceInScreen);
    case GenLockPortDisConnect: return pair(text::GenLockError, text::GenLockNormal);
    case GenLockPortNormal: return pair(text::GenLockNormal, text::GenLockNormal);
    case GenlockUnused: return pair(text::GenLockUnused, text::GenLockUnused);
    case CabinetDisconnect: return pair(text::HubCabinetNetCableError, text::HubCabinetNetCableNormal);
    case CabinetConnectNormal: return pair(text::HubCabinetNetCableNormal, text::HubCabinetNetCableNormal);
    case MfCardOnLine: return pair(text::MultifunctionCardNormal, text::MultifunctionCardNormal);
    case MfCardOffLine: return pair(text::MultifunctionCardError, text::MultifunctionCardNormal);
    case LightSensorOnLine: return pair(text::LightSensorNormal, text::LightSensorNormal);
    case LightSensorOffLine: return pair(text::LightSensorError, text::LightSensorNormal);
    case TransmitterOnLine: return pair(text::ThreeDEmitterNormal, text::ThreeDEmitterNormal);
    case TransmitterOffLine: return pair(text::ThreeDEmitterError, text::ThreeDEmitterNormal);
    case InputFiberDisconnect: return pair(text::InputFiberError, text::InputFiberNormal);
    case InputFiberNormal: return pair(text::InputFiberNormal, text::InputFiberNormal);
    case InputFiberInactive: return pair(text::NoInputFiberInScreen, text::NoInputFiberInScreen);
    default: return {};
  }
}

std::pair<std::string, std::string> getCardValue(ErrorCode code, LanguageType lang, CardSlotType cardType, uint8_t n) {
  const bool out = cardType == tandrel::report::OutputSubCard;
  const std::string num = Num(n);
  auto filled = [&](const Multilingual& in, const Multilingual& o) { return Fill(Sel(out ? o : in, lang), {num}); };
  switch (code) {
    case SubCardDisconnect:
      return {filled(text::InputCardError, text::OutputCardError), filled(text::InputCardNormal, text::OutputCardNormal)};
    case SubCardNormal:
      return {filled(text::InputCardNormal, text::OutputCardNormal),
              filled(text::InputCardNormal, text::OutputCardNormal)};
    case SubCardVersionOrModelIdDiffer:
      return {filled(text::InputCardMatchError, text::OutputCardMatchError),
              filled(text::InputCardNormal, text::OutputCardMatchNormal)};
    case SubCardVersionMatching:
      return {filled(text::InputCardMatchNormal, text::OutputCardMatchNormal),
              filled(text::InputCardMatchNormal, text::OutputCardMatchNormal)};
    case PHYTempHigh: case PHYTempNormal: case PHYTempLow:
      return {Sel(text::OutputCardPHYTemp, lang), {}};
    case SubCardTempLow: case SubCardTempNormal: case SubCardTempHigh:
      return {Sel(out ? text::OutputCardTemp : text::InputCardTemp, lang), {}};
    case SubCardVolLow: case SubCardVolNormal: case SubCardVolHigh:
      return {Sel(out ? text::OutputCardVoltage : text::InputCardVoltage, lang), {}};
    default:
      return {};
  }
}

std::pair<std::string, std::string> getNetPortValue(ErrorCode code, LanguageType lang, uint8_t out, int8_t port,
                                                    int8_t opt) {
  const std::string portText = Num(port), optText = Num(opt);
  const std::string prefix = out != 0 ? Fill(Sel(text::OutputCardLocation, lang), {Num(out)}) : std::string();
  auto one = [&](const Multilingual& m, std::initializer_list<std::string_view> args) { return Fill(Sel(m, lang), args); };
  switch (code) {
    case NetPortDisconnect:
      return {one(text::EthernetOutputError, {portText}), one(text::EthernetOutputNormal, {portText})};
    case NetPortNormal:
      return {one(text::EthernetOutputNormal, {portText}), one(text::EthernetOutputNormal, {portText})};
    case NoTopologyNetPortDisconnect:
      return {one(text::EthernetOutputNoCabinetInScreen, {portText}),
              one(text::EthernetOutputNoCabinetInScreen, {portText})};
    case FiberPortDisconnect:
      return {prefix + one(text::OPTOutputError, {optText}), prefix + one(text::OPTOutputNormal, {optText})};
    case FiberPortNormal:
      return {prefix + one(text::OPTOutputNormal, {optText}), prefix + one(text::OPTOutputNormal, {optText})};
    case NoTopologyFiberPortDisconnect:
      return {prefix + one(text::OPTOutputNoTopology, {optText}), prefix + one(text::OPTOutputNoTopology, {optText})};
    case VirtualNetPortDisConnect:
      return {prefix + one(text::EthernetOPTOutputError, {optText, portText}),
              prefix + one(text::EthernetOPTOutputNormal, {optText, portText})};
    case VirtualNetPortNormal:
      return {prefix + one(text::EthernetOPTOutputNormal, {optText, portText}),
              prefix + one(text::EthernetOPTOutputNormal, {optText, portText})};
    case NoTopologyVirtualNetPortDisconnect:
      return {prefix + one(text::EthernetOPTOutputNoCabinetInScreen, {optText, portText}),
              prefix + one(text::EthernetOPTOutputNoCabinetInScreen, {optText, portText})};
    case GenLockPortDisConnect:
      return {Sel(text::GenLockError, lang), Sel(text::GenLockNormal, lang)};
    case GenLockPortNormal:
      return {Sel(text::GenLockNormal, lang), Sel(text::GenLockNormal, lang)};
    case GenlockUnused:
      return {Sel(text::GenLockUnused, lang), Sel(text::GenLockUnused, lang)};
    default:
      return {};
  }
}

int8_t convertNumberToPort(int8_t port) {
  auto before = static_cast<int8_t>(port - 1);  // wraps as 8-bit arithmetic does
  return static_cast<int8_t>(before / 10);
}

std::string getSmokeCurrentValue(ErrorCode code, LanguageType lang) {
  if (code == CabinetSmokeError) return Sel(text::CabinetSmokeWarn, lang);
  if (code == CabinetSmokeNormal) return Sel(text::CabinetSmokeNormal, lang);
  return {};
}

std::string getCablingCurrentValue(ErrorCode code, LanguageType lang) {
  if (code == ModuleCableError) return Sel(text::ModuleCableError, lang);
  if (code == ModuleCableNormal) return Sel(text::ModuleCableNormal, lang);
  return {};
}

uint8_t getInputCardIndex(uint32_t model, uint8_t slot) {
  if (model == kCardNumberedModelA || model == kCardNumberedModelB) return static_cast<uint8_t>(slot + 1);
  return 0;
}

uint8_t getOutputCardIndex(uint32_t model, uint8_t slot) {
  if (model == kCardNumberedModelA) return static_cast<uint8_t>(slot - 7);
  if (model == kCardNumberedModelB) return static_cast<uint8_t>(slot - 1);
  return 0;
}

std::string getLocation(uint32_t model, uint8_t slot, CardSlotType cardType, std::string_view portText,
                        std::string_view indexText, std::string_view name, std::string_view moduleText) {
  std::string loc;
  if (cardType == tandrel::report::InputSubCard) {
    uint8_t n = getInputCardIndex(model, slot);
    loc = n != 0 ? std::string(name) + "_IN" + Num(n) : std::string(name);
  } else if (cardType == tandrel::report::OutputSubCard) {
    uint8_t n = getOutputCardIndex(model, slot);
    loc = n != 0 ? std::string(name) + "_OUT" + Num(n) : std::string(name);
  }
  if (!portText.empty()) loc += "_P" + Num(AtoiOrZero(portText) + 1);
  if (!indexText.empty()) loc += "_" + Num(AtoiOrZero(indexText) + 1);
  if (!moduleText.empty()) loc += "_" + Num(AtoiOrZero(moduleText) + 1);
  return loc;
}

std::string getDeviceAlarmLocation(std::string_view name, std::string_view ip) {
  return std::string(name) + "(" + std::string(ip) + ")";
}

std::string getDeviceIP(std::string_view deviceKey) {
  size_t colon = deviceKey.find(':');
  if (colon == std::string_view::npos || deviceKey.find(':', colon + 1) != std::string_view::npos) return {};
  return std::string(deviceKey.substr(0, colon));
}

std::string constructInputFiberName(const tandrel::report::InputFiberAlarmInfo& info, LanguageType lang) {
  const bool backup = info.FiberType == 1;
  if (lang == model::English) return info.SourceName + "(" + (backup ? "Backup" : "Primary") + ")";
  if (lang == model::Chinese) return info.SourceName + "(" + (backup ? "备" : "主") + ")";
  return {};
}

}  // namespace pylora::monitor
