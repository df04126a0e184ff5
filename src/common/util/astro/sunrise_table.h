// The sunrise and sunset table of a place over a range of dates, in the
// place's time zone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::astro {

// A calendar date; values outside the calendar roll over (month 13 is
// January of the next year, day 0 the last day of the month before).
struct Date {
  int64_t Year = 0;
  int64_t Month = 0;
  int64_t Day = 0;
  bool operator==(const Date&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Year", &Date::Year), json::Field("Month", &Date::Month),
                        json::Field("Day", &Date::Day));
  }
};

struct SunRiseDownCalculateParam {
  std::string Timezone;  // a time-zone database name
  double Longitude = 0;  // degrees, east positive
  double Latitude = 0;   // degrees, north positive
  double Height = 0;     // metres above the horizon
  Date StartDay;
  Date EndDay;
  bool operator==(const SunRiseDownCalculateParam&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("timezone", &SunRiseDownCalculateParam::Timezone),
                        json::Field("longitude", &SunRiseDownCalculateParam::Longitude),
                        json::Field("latitude", &SunRiseDownCalculateParam::Latitude),
                        json::Field("height", &SunRiseDownCalculateParam::Height),
                        json::Field("startDay", &SunRiseDownCalculateParam::StartDay),
                        json::Field("endDay", &SunRiseDownCalculateParam::EndDay));
  }
};

// One day of the table; times are "HH:MM" on the 24-hour clock.
struct SunRiseDownInfo {
  int64_t Year = 0;
  int64_t Month = 0;
  int64_t Day = 0;
  std::string SunRise;
  std::string SunDown;
  std::string Timezone;
  int64_t TimezoneOffset = 0;  // seconds east of UTC at the sunrise moment
  bool operator==(const SunRiseDownInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("year", &SunRiseDownInfo::Year), json::Field("month", &SunRiseDownInfo::Month),
                        json::Field("day", &SunRiseDownInfo::Day), json::Field("sunrise", &SunRiseDownInfo::SunRise),
                        json::Field("sunset", &SunRiseDownInfo::SunDown),
                        json::Field("timezone", &SunRiseDownInfo::Timezone),
                        json::Field("timezoneOffset", &SunRiseDownInfo::TimezoneOffset));
  }
};

// A table longer than this many days is cut there: one request must not
// exhaust memory.
inline constexpr int64_t kMaxSunTableDays = 100 * 366;

// One row per date from the earlier to the later of the two dates, both
// included. An empty or unknown zone gives UTC, named "UTC" in the rows. A
// day on which the sun does not set reads "00:00" twice; one on which it
// sets without rising reads "00:00" for the sunrise.
std::vector<SunRiseDownInfo> SunRiseDownTime(const SunRiseDownCalculateParam& param);

}  // namespace pylora::astro
