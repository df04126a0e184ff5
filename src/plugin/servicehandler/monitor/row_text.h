// Small text helpers shared by the alarm mail rows and the report's alarm
// tables.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/servicehandler/monitor/alarm_text.h"

namespace pylora::monitor::rowtext {

inline std::string Sel(const Multilingual& m, LanguageType lang) { return m.MultilingualSelect(lang); }
inline std::string Dec(int64_t v) { return std::to_string(v); }

// The value cell "%s%s%s \n %s": object, quantity, value, range verdict.
inline std::string Layout(const std::string& object, const std::string& quantity, const std::string& value,
                          const std::string& verdict) {
  return object + quantity + value + " \n " + verdict;
}

// Which value rule a quantity text selects, compared in the row language.
enum class Quantity { kOther, kPower, kVoltage, kTemp, kHumidity, kSmoke, kCabling, kSpeed, kConnect };

inline Quantity QuantityOf(const std::string& q, LanguageType lang) {
  if (q == Sel(text::Power, lang)) return Quantity::kPower;
  if (q == Sel(text::Voltage, lang)) return Quantity::kVoltage;
  if (q == Sel(text::Temp, lang)) return Quantity::kTemp;
  if (q == Sel(text::Humidity, lang)) return Quantity::kHumidity;
  if (q == Sel(text::Smoke, lang)) return Quantity::kSmoke;
  if (q == Sel(text::Cabling, lang)) return Quantity::kCabling;
  if (q == Sel(text::Speed, lang)) return Quantity::kSpeed;
  if (q == Sel(text::Connect, lang)) return Quantity::kConnect;
  return Quantity::kOther;
}

// "IN 1/" before a source or fibre text; nothing on models without card numbers.
inline std::string InputCardPrefix(uint32_t model, uint8_t slot, LanguageType lang) {
  uint8_t n = getInputCardIndex(model, slot);
  return n != 0 ? Fill(Sel(text::InputCardLocation, lang), {Dec(n)}) : std::string();
}

}  // namespace pylora::monitor::rowtext
