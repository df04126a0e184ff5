// The alarm mail settings: per screen, with the temperature unit and the
// language of the mails, as the settings file and project documents hold them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::model {

using LanguageType = int64_t;
inline constexpr LanguageType English = 0, Chinese = 1, MaxLanguageType = 2;
inline constexpr int64_t DegreeCelsius = 0, Fahrenheit = 1;

struct EmailConfig {
  std::optional<std::vector<std::string>> AlarmEmails;  // never given: null
  bool Enable = false;
  int64_t IntervalTime = 0;        // minutes; -1 every 3 seconds
  int64_t AlarmCountLimit = 0;     // mails per error code and day; -1 no limit
  bool IsCustomTime = false;
  bool operator==(const EmailConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("alarmEmails", &EmailConfig::AlarmEmails), json::Field("enable", &EmailConfig::Enable),
                        json::Field("intervalTime", &EmailConfig::IntervalTime),
                        json::Field("alarmCountLimit", &EmailConfig::AlarmCountLimit),
                        json::Field("isCustomTime", &EmailConfig::IsCustomTime));
  }
};
PYLORA_JSON_CODEC(EmailConfig);

struct EmailAlarmConfig {
  std::map<std::string, EmailConfig> EmailAlarmConfigList;
  int64_t TemperatureType = DegreeCelsius;
  int64_t LanguageType = English;
  bool operator==(const EmailAlarmConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("emailAlarmConfigList", &EmailAlarmConfig::EmailAlarmConfigList),
                        json::Field("temperatureType", &EmailAlarmConfig::TemperatureType),
                        json::Field("languageType", &EmailAlarmConfig::LanguageType));
  }
};
PYLORA_JSON_CODEC(EmailAlarmConfig);

}  // namespace pylora::model
